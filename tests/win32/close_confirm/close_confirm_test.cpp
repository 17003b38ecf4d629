// The close decision: ConfirmClose with a test-installed check, the 200 ms throttle, the dropped timer ticks.
#include "harness.h"
#include "saver_fixture.h"

using namespace saver_fixture;
using sequence::Entry;
using sequence::Call;
using sequence::Default;
using sequence::Sent;
using sequence::WParam;
using sequence::LParam;

static const POINT Reference = { 200, 200 };

// GetTickCount as the host sees it: the test sets the time, and the check moves it on to the tick at
// which it answers, as a real check that shows a dialog would.
static DWORD fakeNow;
static int tickReads;

static DWORD WINAPI FakeTickCount(void)
{
    ++tickReads;
    return fakeNow;
}

// The password check the tests install in SaverState.verifyPassword.
static BOOL checkAnswer;
static DWORD answerAt;
static int checkCalls;
static HWND checkWindow;
static BOOL checkingDuringCheck;
static void (*duringCheck)(HWND window);
static HWND checkWindowExpected;

// The messages of the close decision; the platform's own messages of a window's end are left out.
static bool IsCloseMessage(unsigned, HWND, UINT message)
{
    return message == WM_CLOSE || message == SAVER_PASSWORD_REQUEST || message == WM_KEYDOWN || message == WM_DESTROY;
}

// The sequences of a close.
// Kept by hand: clang-format 14 takes a macro's braced body for a function body and spreads it over four lines.
// clang-format off
#define SENT_CLOSE       { WM_CLOSE, Sent | WParam | LParam, 0, 0, 0, "saver" }
#define SENT_REQUEST     { SAVER_PASSWORD_REQUEST, Sent | WParam | LParam, 0, 0, 0, "saver" }
#define CHECK_ASKED      { 0, Call, 0, 0, 0, "check saver" }
#define CURSOR_HIDDEN    { 0, Call, 0, 0, 0, "SetCursor null" }
#define WINDOW_ENDS      { WM_DESTROY, Sent, 0, 0, 0, "saver" }, { WM_DESTROY, Default, 0, 0, 0, "saver" }, \
                         { WM_CLOSE, Default, 0, 0, 0, "saver" }
// clang-format on
static const Entry RequestAnswered[] = { SENT_REQUEST, CHECK_ASKED, { 0 } };
static const Entry RequestRefused[] = { SENT_REQUEST, CHECK_ASKED, CURSOR_HIDDEN, { 0 } };
static const Entry CloseAnswered[] = { SENT_CLOSE, SENT_REQUEST, CHECK_ASKED, WINDOW_ENDS, { 0 } };
static const Entry CloseRefused[] = { SENT_CLOSE, SENT_REQUEST, CHECK_ASKED, CURSOR_HIDDEN, { 0 } };
static const Entry CloseThrottled[] = { SENT_CLOSE, { 0 } };
static const Entry CloseUnasked[] = { SENT_CLOSE, WINDOW_ENDS, { 0 } };
static const Entry NothingAsked[] = { { 0 } };
// From inside the check, a further close that goes no further than ConfirmClose and a key press that
// ends in the default procedure; then the outer close, answered 1, goes ahead.
static const Entry CloseInsideTheCheck[] = {
    SENT_CLOSE,
    SENT_REQUEST,
    CHECK_ASKED,
    SENT_CLOSE,
    { WM_KEYDOWN, Sent | WParam, 'A', 0, 0, "saver" },
    { WM_KEYDOWN, Default | WParam, 'A', 0, 0, "saver" },
    WINDOW_ENDS,
    { 0 },
};

static BOOL WINAPI TestCheck(HWND window)
{
    ++checkCalls;
    checkWindow = window;
    sequence::RecordCall("check %s", window == checkWindowExpected ? "saver" : "another window");
    checkingDuringCheck = SaverState.checkingPassword;
    if (duringCheck != nullptr)
        duringCheck(window);
    fakeNow = answerAt;
    return checkAnswer;
}

static void Start()
{
    Install();
    harness::HookImport("kernel32.dll", "GetTickCount", reinterpret_cast<void*>(FakeTickCount));
    sequence::SetFilter(IsCloseMessage);
}

// A full-screen saver window with the check armed; the cursor rests at the reference point.
static HWND OpenArmedWindow(BOOL answer, DWORD now, DWORD answeredAt)
{
    ResetSaverState();
    SetCursorPos(Reference.x, Reference.y);
    HWND window = CreateFullScreen();
    sequence::NameWindow(window, "saver");
    checkWindowExpected = window;
    SaverState.verifyPassword = TestCheck;
    checkAnswer = answer;
    fakeNow = now;
    answerAt = answeredAt;
    checkCalls = 0;
    checkWindow = nullptr;
    tickReads = 0;
    sequence::Clear();
    return window;
}

// The password request that went through the drawing code, as ConfirmClose sends it.
static bool RequestSent(HWND window)
{
    const Entry* request = sequence::Find(Sent, window, SAVER_PASSWORD_REQUEST, 0);
    return request != nullptr && request->lParam == 0;
}

TEST_CASE(the_check_answer_decides_and_is_kept_unchanged)
{
    static const BOOL answers[] = { 0, 1, 7 };
    Start();
    for (BOOL answer : answers) {
        bool refused = answer == 0;

        // ConfirmClose itself: the answer is stored and returned unchanged.
        HWND window = OpenArmedWindow(answer, 5000, 5040);
        BOOL decision = ConfirmClose(window);
        CHECK(decision == answer, "answer %d: ConfirmClose returned %d", answer, decision);
        CHECK(SaverState.closeConfirmed == answer, "answer %d: closeConfirmed is %d", answer,
              SaverState.closeConfirmed);
        CHECK(checkCalls == 1 && checkWindow == window, "answer %d: %d check calls, window %p (saver %p)", answer,
              checkCalls, checkWindow, window);
        CHECK(checkingDuringCheck && !SaverState.checkingPassword,
              "answer %d: checkingPassword was %d during the check and is %d after", answer, checkingDuringCheck,
              SaverState.checkingPassword);
        CHECK(RequestSent(window), "answer %d: no password request (0, 0) reached the drawing code", answer);
        CHECK(SaverState.lastCheckTick == 5040, "answer %d: lastCheckTick %lu, expected the tick after the answer",
              answer, SaverState.lastCheckTick);
        CHECK_SEQUENCE(refused ? RequestRefused : RequestAnswered, refused ? "refused" : "answered");
        CHECK(IsWindow(window), "answer %d: ConfirmClose alone destroyed the window", answer);

        // The same answer through WM_CLOSE, with the cursor moved since the reference point was taken.
        SaverState.closeConfirmed = 0;
        SaverState.lastCheckTick = NoPasswordRequestYet;
        fakeNow = 6000;
        answerAt = 6010;
        checkCalls = 0;
        sequence::Clear();
        SetCursorPos(Reference.x + 40, Reference.y + 30);
        LRESULT result = SendMessageA(window, WM_CLOSE, 0, 0);
        CHECK(result == 0, "answer %d: WM_CLOSE answered %ld", answer, static_cast<long>(result));
        CHECK(checkCalls == 1, "answer %d: %d check calls for WM_CLOSE", answer, checkCalls);
        CHECK(SaverState.closeConfirmed == answer, "answer %d: closeConfirmed is %d after WM_CLOSE", answer,
              SaverState.closeConfirmed);
        CHECK(SaverState.lastCheckTick == 6010, "answer %d: lastCheckTick %lu after WM_CLOSE", answer,
              SaverState.lastCheckTick);
        CHECK_SEQUENCE(refused ? CloseRefused : CloseAnswered, refused ? "WM_CLOSE, refused" : "WM_CLOSE, answered");
        bool defaulted = sequence::Find(Default, window, WM_CLOSE, 0) != nullptr;
        if (refused) {
            CHECK(IsWindow(window) && !defaulted, "refused: the window is gone or WM_CLOSE reached the default");
            CHECK(SaverState.lastCursor.x == Reference.x + 40 && SaverState.lastCursor.y == Reference.y + 30,
                  "refused: the reference point is (%ld, %ld), not the cursor's position", SaverState.lastCursor.x,
                  SaverState.lastCursor.y);
        } else {
            CHECK(!IsWindow(window) && defaulted, "answer %d: the window was not destroyed by the default", answer);
            WPARAM code = 1;
            CHECK(TakeQuit(&code) && code == 0, "answer %d: no quit message with 0", answer);
        }
        DestroyAndDrain(window);
    }
}

// A refused request is followed by a second one: the throttle counts from the end of the first.
struct ThrottleRow {
    const char* what;
    DWORD firstAt, firstAnsweredAt;
    DWORD secondAt;
    bool secondAsks;
};

TEST_CASE(a_request_within_200_ms_of_the_last_answer_is_refused_unasked)
{
    static const ThrottleRow rows[] = {
        // what                                        first at     answered at  second at  asks
        { "199 ms after the answer", 900, 1000, 1199, false },
        { "200 ms after the answer", 900, 1000, 1200, true },
        { "196 ms, across the wrap", 0xFFFFFF00u, 0xFFFFFFA0u, 100, false },
        { "200 ms, across the wrap", 0xFFFFFF00u, 0xFFFFFFA0u, 104, true },
        // An answer at the last tick before the wrap reads as "no request yet": the next one is not held back.
        { "51 ms after an answer at tick 4294967295", 0xFFFFFF00u, 0xFFFFFFFFu, 50, true },
    };
    Start();
    HWND window = OpenArmedWindow(0, 0, 0);
    for (const ThrottleRow& row : rows) {
        SaverState.lastCheckTick = NoPasswordRequestYet;
        checkCalls = 0;
        fakeNow = row.firstAt;
        answerAt = row.firstAnsweredAt;
        // The first request after start asks, whatever the tick count.
        SendMessageA(window, WM_CLOSE, 0, 0);
        CHECK(checkCalls == 1, "%s: the first request made %d check calls", row.what, checkCalls);
        CHECK(SaverState.lastCheckTick == row.firstAnsweredAt, "%s: lastCheckTick %lu after the first answer", row.what,
              SaverState.lastCheckTick);

        // A pending tick shows whether the second request got as far as dropping the timer ticks.
        PostMessageA(window, WM_TIMER, 1, 0);
        fakeNow = row.secondAt;
        answerAt = row.secondAt + 10;
        sequence::Clear();
        LRESULT result = SendMessageA(window, WM_CLOSE, 0, 0);
        int ticksLeft = TakePosted(window, WM_TIMER);
        CHECK(result == 0 && IsWindow(window), "%s: the second request answered %ld or ended the window", row.what,
              static_cast<long>(result));
        if (row.secondAsks) {
            CHECK(checkCalls == 2 && RequestSent(window), "%s: the second request was not asked (%d calls)", row.what,
                  checkCalls);
            CHECK(SaverState.lastCheckTick == row.secondAt + 10, "%s: lastCheckTick %lu after the second answer",
                  row.what, SaverState.lastCheckTick);
            CHECK(ticksLeft == 0, "%s: the pending timer tick was not dropped", row.what);
            CHECK_SEQUENCE(CloseRefused, row.what);
        } else {
            CHECK(checkCalls == 1 && !RequestSent(window), "%s: the throttled request was asked (%d calls)", row.what,
                  checkCalls);
            CHECK(SaverState.lastCheckTick == row.firstAnsweredAt, "%s: a throttled request moved lastCheckTick to %lu",
                  row.what, SaverState.lastCheckTick);
            CHECK(ticksLeft == 1, "%s: a throttled request dropped timer ticks (%d left)", row.what, ticksLeft);
            CHECK_SEQUENCE(CloseThrottled, row.what);
        }
    }
    DestroyAndDrain(window);
}

// From inside the check: a further close and a key press, as the check's own dialog loop could deliver them.
static LRESULT nestedCloseResult;
static DWORD lastCheckTickDuringCheck;

static void CloseAndPressAKey(HWND window)
{
    nestedCloseResult = SendMessageA(window, WM_CLOSE, 0, 0);
    SendMessageA(window, WM_KEYDOWN, 'A', 0);
    lastCheckTickDuringCheck = SaverState.lastCheckTick;
}

TEST_CASE(a_close_from_inside_the_check_is_refused_without_asking_again)
{
    Start();
    HWND window = OpenArmedWindow(1, 3000, 3500);
    duringCheck = CloseAndPressAKey;
    nestedCloseResult = -1;
    SendMessageA(window, WM_CLOSE, 0, 0);

    CHECK_EQ(nestedCloseResult, 0);
    CHECK_EQ(checkCalls, 1);
    CHECK(lastCheckTickDuringCheck == NoPasswordRequestYet, "the nested request set lastCheckTick to %lu",
          lastCheckTickDuringCheck);
    // Both closes reached the drawing code; the nested one went no further than ConfirmClose.
    CHECK_SEQUENCE(CloseInsideTheCheck, "a close and a key from inside the check");
    // The key press during the request posted no close; the outer request, answered 1, went ahead.
    CHECK_EQ(TakePosted(nullptr, WM_CLOSE), 0);
    CHECK_EQ(SaverState.closeConfirmed, 1);
    CHECK_EQ(SaverState.lastCheckTick, 3500);
    CHECK(!IsWindow(window), "the window outlived a confirmed close");
    DestroyAndDrain(window);
}

// The check reads what is left of the saver's pending timer ticks when it is asked.
static int ticksAtCheck;
static WPARAM tickLeftAtCheck;

static void TakeSaverTicks(HWND window)
{
    MSG tick;
    while (ticksAtCheck < 10 && PeekMessageA(&tick, window, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        tickLeftAtCheck = tick.wParam;
        ++ticksAtCheck;
    }
}

TEST_CASE(two_timer_ticks_of_the_saver_are_dropped_before_the_check)
{
    Start();
    HWND window = OpenArmedWindow(0, 8000, 8100);
    HWND other = CreatePlainWindow();
    // The other window's ticks come first in the queue, so that dropping any window's ticks would show.
    PostMessageA(other, WM_TIMER, 1, 0);
    PostMessageA(other, WM_TIMER, 2, 0);
    for (WPARAM id = 1; id <= 3; ++id)
        PostMessageA(window, WM_TIMER, id, 0);
    duringCheck = TakeSaverTicks;

    SendMessageA(window, WM_CLOSE, 0, 0);
    CHECK_EQ(checkCalls, 1);
    CHECK_EQ(ticksAtCheck, 1);
    CHECK_EQ(tickLeftAtCheck, 3);  // the two oldest went
    CHECK_EQ(TakePosted(other, WM_TIMER), 2);
    DestroyAndDrain(window);
    DestroyAndDrain(other);
}

TEST_CASE(with_no_check_armed_the_first_close_proceeds_at_once)
{
    Start();
    ResetSaverState();
    HWND window = CreateFullScreen();
    sequence::NameWindow(window, "saver");
    tickReads = 0;
    sequence::Clear();
    PostMessageA(window, WM_TIMER, 1, 0);
    PostMessageA(window, WM_TIMER, 2, 0);

    CHECK_EQ(ConfirmClose(window), 1);
    CHECK_EQ(SaverState.closeConfirmed, 1);
    CHECK_EQ(tickReads, 0);
    CHECK_SEQUENCE(NothingAsked, "ConfirmClose with no check armed");
    CHECK_EQ(TakePosted(window, WM_TIMER), 2);
    CHECK_EQ(SaverState.lastCheckTick, NoPasswordRequestYet);

    SaverState.closeConfirmed = 0;
    LRESULT result = SendMessageA(window, WM_CLOSE, 0, 0);
    CHECK_EQ(result, 0);
    CHECK(!IsWindow(window), "the first close did not end the window");
    CHECK_SEQUENCE(CloseUnasked, "WM_CLOSE with no check armed");
    CHECK_EQ(tickReads, 0);
    WPARAM code = 1;
    CHECK(TakeQuit(&code) && code == 0, "no quit message with 0");
    DestroyAndDrain(window);
}
