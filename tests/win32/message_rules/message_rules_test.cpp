// The saver window's message rules: what SaverClassProc and SaverDefaultProc do with each message in each state.
#include "harness.h"
#include "saver_fixture.h"

using namespace saver_fixture;

// Where the cursor rests when a window is created: the reference point of the mouse-movement rule.
static const POINT Reference = { 200, 200 };

// ---------------------------------------------------------------------------------------------------
// The message table: one message sent to a fresh window in a given state, and what became of it.

enum State {
    FullScreen,      // running, no password check armed
    Armed,           // running, a check armed that answers 7
    Preview,         // a child of a holder window; a check armed, which a preview must ignore
    OrphanPreview,   // a preview window with no parent
    Checking,        // a password request under way (no check armed)
    Confirmed,       // the close has been confirmed
};

static const char* StateName(State state)
{
    switch (state) {
    case FullScreen: return "full screen";
    case Armed: return "armed";
    case Preview: return "preview";
    case OrphanPreview: return "orphan preview";
    case Checking: return "checking";
    case Confirmed: return "confirmed";
    }
    return "?";
}

// The message's way through the path.
enum Route {
    ClassAnswers,   // SaverClassProc answers; neither the drawing code nor the default procedure sees it
    ClassDefaults,  // SaverClassProc hands it to the default procedure; the drawing code does not see it
    LastAnswers,    // passed on to the drawing code; SaverDefaultProc answers without the default procedure
    LastDefaults,   // passed on to the drawing code; ends in the default procedure
};

static const char* RouteName(Route route)
{
    switch (route) {
    case ClassAnswers: return "class answers";
    case ClassDefaults: return "class defaults";
    case LastAnswers: return "passed, answered";
    case LastDefaults: return "passed, default";
    }
    return "?";
}

struct MessageRow {
    State state;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    Route route;
    LRESULT result;  // for the two answering routes; a default route must return the default's answer
    int closes;      // WM_CLOSE messages posted to the window
    int hides;       // SetCursor(nullptr) calls
    int checks;      // calls of the armed check
    bool remains;    // the window still exists afterwards
    int forwarded;   // the message posted to the holder with the holder as wParam and lParam unchanged
};

struct Outcome {
    Route route;
    LRESULT result;
    LRESULT defaultResult;
    int closes, hides, checks;
    bool remains;
    int forwarded, strays;  // help messages posted as the rule says, and any others
    bool titleKept;         // a remaining window still has its title
    bool quitPosted;        // a destroyed window posted the quit message with 0
};

static int checkCalls;
static HWND checkWindow;

static BOOL WINAPI AnswerSeven(HWND window)
{
    ++checkCalls;
    checkWindow = window;
    return 7;
}

// The windows the rows share: states that differ only in SaverState fields use the same window, since
// making and taking down a full-screen window costs Wine a second or two. A row that ends its window
// makes the next one create a new one.
static HWND fullScreenWindow, previewWindow, holderWindow, orphanWindow;

static HWND WindowFor(State state, HWND* holder)
{
    *holder = nullptr;
    switch (state) {
    case Preview:
        if (holderWindow == nullptr)
            holderWindow = CreatePlainWindow();
        if (previewWindow == nullptr)
            previewWindow = CreatePreview(holderWindow);
        *holder = holderWindow;
        return previewWindow;
    case OrphanPreview:
        if (orphanWindow == nullptr)
            orphanWindow = CreatePreview(nullptr);
        return orphanWindow;
    default:
        if (fullScreenWindow == nullptr)
            fullScreenWindow = CreateFullScreen();
        return fullScreenWindow;
    }
}

static void ForgetWindow(HWND window)
{
    HWND* cached[] = { &fullScreenWindow, &previewWindow, &orphanWindow };
    for (HWND* entry : cached) {
        if (*entry == window)
            *entry = nullptr;
    }
}

static HWND OpenWindowIn(State state, HWND* holder)
{
    ResetSaverState();
    SetCursorPos(Reference.x, Reference.y);
    SaverState.isPreview = state == Preview || state == OrphanPreview;
    HWND window = WindowFor(state, holder);
    SaverState.lastCursor = Reference;
    if (state == Armed || state == Preview)
        SaverState.verifyPassword = AnswerSeven;
    if (state == Checking)
        SaverState.checkingPassword = TRUE;
    if (state == Confirmed)
        SaverState.closeConfirmed = 1;
    return window;
}

static bool IsHelpMessage(UINT message)
{
    return message == WM_HELP || message == WM_CONTEXTMENU;
}

// The forwarding rule is a call to the holder with the holder as wParam and lParam unchanged: WM_HELP
// sent with SendMessageTimeoutA and SMTO_ABORTIFHUNG (its lParam is a pointer, which the platform refuses
// to post: ERROR_MESSAGE_SYNC_ONLY), WM_CONTEXTMENU posted. The calls are counted; any other help
// message, in either log or in the queue, is a stray.
static void CountHelpMessages(const MessageRow& row, HWND holder, Outcome* outcome)
{
    const Log* const callLogs[] = { &postCalls, &sendTimeoutCalls };
    for (const Log* calls : callLogs) {
        bool sent = calls == &sendTimeoutCalls;
        for (int i = 0; i < calls->count; ++i) {
            const Seen& call = calls->entries[i];
            if (!IsHelpMessage(call.message))
                continue;
            bool rightWay = sent ? call.message == WM_HELP && (call.result & SMTO_ABORTIFHUNG) != 0
                                 : call.message == WM_CONTEXTMENU;
            bool asRuled = rightWay && holder != nullptr && call.window == holder && call.message == row.message &&
                           call.wParam == reinterpret_cast<WPARAM>(holder) && call.lParam == row.lParam;
            if (asRuled)
                ++outcome->forwarded;
            else
                ++outcome->strays;
        }
    }
    static const UINT helpMessages[] = { WM_HELP, WM_CONTEXTMENU };
    for (UINT kind : helpMessages) {
        MSG posted;
        for (int i = 0; i < 100 && PeekMessageA(&posted, nullptr, kind, kind, PM_REMOVE); ++i) {
            if (posted.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(posted.wParam));
                break;
            }
            bool asRuled = holder != nullptr && posted.hwnd == holder && posted.message == row.message &&
                           posted.wParam == reinterpret_cast<WPARAM>(holder) && posted.lParam == row.lParam;
            if (!asRuled)
                ++outcome->strays;
        }
    }
}

static Outcome Observe(const MessageRow& row)
{
    HWND holder;
    HWND window = OpenWindowIn(row.state, &holder);
    char title[64];
    GetWindowTextA(window, title, sizeof title);
    checkCalls = 0;
    checkWindow = nullptr;
    ClearLogs();

    Outcome outcome = {};
    outcome.result = SendMessageA(window, row.message, row.wParam, row.lParam);
    outcome.hides = cursorHides;
    outcome.checks = checkCalls;
    const Seen* passed = Find(drawingCode, window, row.message, row.wParam);
    const Seen* defaulted = Find(defaultProc, window, row.message, row.wParam);
    if (passed)
        outcome.route = defaulted ? LastDefaults : LastAnswers;
    else
        outcome.route = defaulted ? ClassDefaults : ClassAnswers;
    outcome.defaultResult = defaulted ? defaulted->result : 0;
    if (checkCalls > 0 && checkWindow != window)
        outcome.checks = -1;  // the check must be asked about this window

    outcome.remains = IsWindow(window) != FALSE;
    if (outcome.remains) {
        char now[64];
        GetWindowTextA(window, now, sizeof now);
        outcome.titleKept = strcmp(now, title) == 0;
    } else {
        ForgetWindow(window);
        WPARAM code = 1;
        outcome.quitPosted = TakeQuit(&code) && code == 0;
    }
    outcome.closes = TakePosted(outcome.remains ? window : nullptr, WM_CLOSE);
    CountHelpMessages(row, holder, &outcome);
    DestroyAndDrain(nullptr);
    return outcome;
}

static bool Matches(const MessageRow& row, const Outcome& seen)
{
    bool answering = row.route == ClassAnswers || row.route == LastAnswers;
    LRESULT expected = answering ? row.result : seen.defaultResult;
    return seen.route == row.route && seen.result == expected && seen.closes == row.closes &&
           seen.hides == row.hides && seen.checks == row.checks && seen.remains == row.remains &&
           seen.forwarded == row.forwarded && seen.strays == 0 &&
           (row.remains ? seen.titleKept : seen.quitPosted);
}

static void PrintRow(const char* mark, const MessageRow& row, const Outcome* seen)
{
    bool answering = row.route == ClassAnswers || row.route == LastAnswers;
    if (seen == nullptr) {
        char result[24];
        if (answering)
            wsprintfA(result, "%ld", static_cast<long>(row.result));
        else
            lstrcpyA(result, "default's");
        printf("  %-2s %-14s %-14s %-6lx %-17s %-10s %6d %5d %6d %7s %9d\n", mark, StateName(row.state),
               MessageName(row.message), static_cast<unsigned long>(row.wParam), RouteName(row.route), result,
               row.closes, row.hides, row.checks, row.remains ? "yes" : "no", row.forwarded);
        return;
    }
    char result[40];
    wsprintfA(result, "%ld/%ld", static_cast<long>(seen->result), static_cast<long>(seen->defaultResult));
    printf("  %-2s %-14s %-14s %-6s %-17s %-10s %6d %5d %6d %7s %9d  strays %d, %s\n", mark, "", "seen:", "",
           RouteName(seen->route), result, seen->closes, seen->hides, seen->checks, seen->remains ? "yes" : "no",
           seen->forwarded, seen->strays,
           seen->remains ? (seen->titleKept ? "title kept" : "TITLE CHANGED")
                         : (seen->quitPosted ? "quit 0 posted" : "NO QUIT 0"));
}

static void RunMessageTable(const MessageRow* rows, int count)
{
    Install();
    static Outcome seen[128];
    int mismatches = 0;
    for (int i = 0; i < count; ++i) {
        seen[i] = Observe(rows[i]);
        if (!Matches(rows[i], seen[i]))
            ++mismatches;
    }
    if (mismatches == 0)
        return;
    printf("  %-2s %-14s %-14s %-6s %-17s %-10s %6s %5s %6s %7s %9s\n", "", "state", "message", "wParam", "route",
           "result", "closes", "hides", "checks", "remains", "forwarded");
    for (int i = 0; i < count; ++i) {
        bool same = Matches(rows[i], seen[i]);
        PrintRow(same ? "" : "!!", rows[i], nullptr);
        if (!same)
            PrintRow("", rows[i], &seen[i]);
    }
    CHECK(mismatches == 0, "%d of %d rows differ from the table (seen result/default's result above)", mismatches,
          count);
}

static const LPARAM ClientPoint = MAKELPARAM(10, 10);
static const LPARAM ClientHit = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
static const LPARAM ScreenPoint = MAKELPARAM(50, 100);
static const LPARAM NewTitle = reinterpret_cast<LPARAM>("Changed");

TEST_CASE(messages_by_state)
{
    static const MessageRow rows[] = {
        // state       message         wParam      lParam       route          result closes hides checks remains fwd
        { FullScreen, WM_SETTEXT,     0,          NewTitle,    ClassAnswers,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_SETTEXT,     0,          NewTitle,    ClassAnswers,  0,     0,     0,    0,     true,   0 },

        { FullScreen, WM_PAINT,       0,          0,           LastDefaults,  0,     0,     1,    0,     true,   0 },
        { Preview,    WM_PAINT,       0,          0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_PAINT,       0,          0,           LastDefaults,  0,     0,     1,    0,     true,   0 },
        { Confirmed,  WM_PAINT,       0,          0,           ClassDefaults, 0,     0,     0,    0,     true,   0 },

        { FullScreen, WM_TIMER,       1,          0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_TIMER,       1,          0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_TIMER,       1,          0,           ClassAnswers,  0,     0,     0,    0,     true,   0 },

        // Keys and buttons ask to close in full screen only; the cursor has not moved, so the movement does not.
        { FullScreen, WM_KEYDOWN,     'A',        0,           LastDefaults,  0,     1,     0,    0,     true,   0 },
        { FullScreen, WM_SYSKEYDOWN,  'A',        0,           LastDefaults,  0,     1,     0,    0,     true,   0 },
        { FullScreen, WM_MOUSEMOVE,   0,          ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { FullScreen, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint, LastDefaults,  0,     1,     0,    0,     true,   0 },
        { FullScreen, WM_RBUTTONDOWN, MK_RBUTTON, ClientPoint, LastDefaults,  0,     1,     0,    0,     true,   0 },
        { FullScreen, WM_MBUTTONDOWN, MK_MBUTTON, ClientPoint, LastDefaults,  0,     1,     0,    0,     true,   0 },
        { Preview,    WM_KEYDOWN,     'A',        0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_SYSKEYDOWN,  'A',        0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_MOUSEMOVE,   0,          ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_RBUTTONDOWN, MK_RBUTTON, ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_MBUTTONDOWN, MK_MBUTTON, ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_KEYDOWN,     'A',        0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_SYSKEYDOWN,  'A',        0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_MOUSEMOVE,   0,          ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_RBUTTONDOWN, MK_RBUTTON, ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_MBUTTONDOWN, MK_MBUTTON, ClientPoint, LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_KEYDOWN,     'A',        0,           ClassDefaults, 0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_SYSKEYDOWN,  'A',        0,           ClassDefaults, 0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_MOUSEMOVE,   0,          ClientPoint, ClassDefaults, 0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint, ClassDefaults, 0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_RBUTTONDOWN, MK_RBUTTON, ClientPoint, ClassDefaults, 0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_MBUTTONDOWN, MK_MBUTTON, ClientPoint, ClassDefaults, 0,     0,     0,    0,     true,   0 },

        { FullScreen, WM_SETCURSOR,   0,          ClientHit,   LastAnswers,   1,     0,     1,    0,     true,   0 },
        { Checking,   WM_SETCURSOR,   0,          ClientHit,   LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_SETCURSOR,   0,          ClientHit,   LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_SETCURSOR,   0,          ClientHit,   LastDefaults,  0,     0,     0,    0,     true,   0 },

        { FullScreen, WM_SHOWWINDOW,  TRUE,       0,           LastDefaults,  0,     0,     1,    0,     true,   0 },
        { FullScreen, WM_SHOWWINDOW,  FALSE,      0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Checking,   WM_SHOWWINDOW,  TRUE,       0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Preview,    WM_SHOWWINDOW,  TRUE,       0,           LastDefaults,  0,     0,     0,    0,     true,   0 },

        { FullScreen, WM_APP,         0,          0,           LastAnswers,   1,     0,     0,    0,     true,   0 },
        { Armed,      WM_APP,         0,          0,           LastAnswers,   7,     0,     0,    1,     true,   0 },
        { Checking,   WM_APP,         0,          0,           LastAnswers,   1,     0,     0,    0,     true,   0 },
        { Preview,    WM_APP,         0,          0,           LastDefaults,  0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_APP,         0,          0,           LastDefaults,  0,     0,     0,    0,     true,   0 },

        // With no check armed a close proceeds at once; while a request is under way it is refused.
        { FullScreen, WM_CLOSE,       0,          0,           LastDefaults,  0,     0,     0,    0,     false,  0 },
        { Preview,    WM_CLOSE,       0,          0,           LastDefaults,  0,     0,     0,    0,     false,  0 },
        { Checking,   WM_CLOSE,       0,          0,           LastAnswers,   0,     0,     0,    0,     true,   0 },
        { Confirmed,  WM_CLOSE,       0,          0,           LastDefaults,  0,     0,     0,    0,     false,  0 },
    };
    RunMessageTable(rows, sizeof rows / sizeof rows[0]);
}

// Wine's default procedure shows its About box for SC_SCREENSAVE + 1, so the low bits used here are 0xF.
static const WPARAM ScreenSaveLowBitsSet = SC_SCREENSAVE | 0x000F;

TEST_CASE(system_commands)
{
    static const MessageRow rows[] = {
        // state       message        wParam                lParam route         result closes hides checks remains fwd
        { FullScreen, WM_SYSCOMMAND, SC_SCREENSAVE,        0,     ClassAnswers, 0,     0,     0,    0,     true,   0 },
        { FullScreen, WM_SYSCOMMAND, SC_NEXTWINDOW,        0,     ClassAnswers, 0,     0,     0,    0,     true,   0 },
        { FullScreen, WM_SYSCOMMAND, SC_PREVWINDOW,        0,     ClassAnswers, 0,     0,     0,    0,     true,   0 },
        { FullScreen, WM_SYSCOMMAND, ScreenSaveLowBitsSet, 0,     LastDefaults, 0,     0,     0,    0,     true,   0 },
        // The default procedure turns SC_CLOSE into WM_CLOSE, which with no check armed ends the window.
        { FullScreen, WM_SYSCOMMAND, SC_CLOSE,             0,     LastDefaults, 0,     0,     0,    0,     false,  0 },
        { Preview,    WM_SYSCOMMAND, SC_SCREENSAVE,        0,     LastDefaults, 0,     0,     0,    0,     true,   0 },
        { Preview,    WM_SYSCOMMAND, SC_NEXTWINDOW,        0,     LastDefaults, 0,     0,     0,    0,     true,   0 },
    };
    RunMessageTable(rows, sizeof rows / sizeof rows[0]);
}

TEST_CASE(help_requests_of_the_preview_go_to_its_parent)
{
    static const MessageRow rows[] = {
        // state          message         wParam lParam       route         result closes hides checks remains fwd
        { Preview,       WM_HELP,        0,     ScreenPoint, ClassAnswers, 1,     0,     0,    0,     true,   1 },
        { Preview,       WM_CONTEXTMENU, 0,     ScreenPoint, ClassAnswers, 1,     0,     0,    0,     true,   1 },
        { OrphanPreview, WM_HELP,        0,     ScreenPoint, ClassAnswers, 1,     0,     0,    0,     true,   0 },
        { OrphanPreview, WM_CONTEXTMENU, 0,     ScreenPoint, ClassAnswers, 1,     0,     0,    0,     true,   0 },
        { FullScreen,    WM_HELP,        0,     ScreenPoint, LastDefaults, 0,     0,     0,    0,     true,   0 },
        { FullScreen,    WM_CONTEXTMENU, 0,     ScreenPoint, LastDefaults, 0,     0,     0,    0,     true,   0 },
    };
    RunMessageTable(rows, sizeof rows / sizeof rows[0]);
}

// ---------------------------------------------------------------------------------------------------
// The mouse-movement rule, with the real cursor.

struct CursorStep {
    const char* what;
    bool fromReference;  // cursor and reference point back at the reference first
    int dx, dy;          // where the cursor is moved, from the reference
    LPARAM lParam;       // the message's coordinates, which the rule must not use
    int closes;
    int lastDx, lastDy;  // the reference point afterwards, from the original reference
};

static const LPARAM AtReference = MAKELPARAM(200, 200);

TEST_CASE(cursor_movement_beyond_four_pixels_asks_to_close)
{
    static const CursorStep steps[] = {
        { "4 right: at the threshold",            true,   4,  0, AtReference,          0,  0,  0 },
        { "4 down",                               true,   0,  4, AtReference,          0,  0,  0 },
        { "2 right, 2 down",                      true,   2,  2, AtReference,          0,  0,  0 },
        { "5 right",                              true,   5,  0, AtReference,          1,  5,  0 },
        { "3 right, 2 down",                      true,   3,  2, AtReference,          1,  3,  2 },
        { "3 left, 2 up",                         true,  -3, -2, AtReference,          1, -3, -2 },
        { "3 right ...",                          true,   3,  0, AtReference,          0,  0,  0 },
        { "... then 3 left",                      false,  0,  0, AtReference,          0,  0,  0 },
        { "4 right ...",                          true,   4,  0, AtReference,          0,  0,  0 },
        { "... then 1 more: small moves add up",  false,  5,  0, AtReference,          1,  5,  0 },
        { "still, but lParam elsewhere",          true,   0,  0, MAKELPARAM(400, 300), 0,  0,  0 },
    };
    const int count = sizeof steps / sizeof steps[0];
    Install();
    SetCursorPos(Reference.x, Reference.y);
    HWND window = CreateFullScreen();
    CHECK(SaverState.lastCursor.x == Reference.x && SaverState.lastCursor.y == Reference.y,
          "the reference point after creation is (%ld, %ld), expected (%ld, %ld)", SaverState.lastCursor.x,
          SaverState.lastCursor.y, Reference.x, Reference.y);
    // Whatever the window's appearance queued (Wine's first WM_MOUSEMOVE among it) is not dispatched.
    TakePosted(window, WM_CLOSE);

    struct StepSeen { int closes; POINT last; } seen[count];
    bool same[count];
    int mismatches = 0;
    for (int i = 0; i < count; ++i) {
        const CursorStep& step = steps[i];
        if (step.fromReference) {
            SetCursorPos(Reference.x, Reference.y);
            SaverState.lastCursor = Reference;
        }
        SetCursorPos(Reference.x + step.dx, Reference.y + step.dy);
        SendMessageA(window, WM_MOUSEMOVE, 0, step.lParam);
        seen[i].closes = TakePosted(window, WM_CLOSE);
        seen[i].last = SaverState.lastCursor;
        same[i] = seen[i].closes == step.closes && seen[i].last.x == Reference.x + step.lastDx &&
                  seen[i].last.y == Reference.y + step.lastDy;
        if (!same[i])
            ++mismatches;
    }
    if (mismatches > 0) {
        printf("     %-38s %-9s %-8s %-13s | %-12s %s\n", "step", "cursor", "closes", "reference",
               "seen closes", "reference");
        for (int i = 0; i < count; ++i) {
            const CursorStep& step = steps[i];
            printf("  %-2s %-38s (%+d,%+d)  %-8d (%ld,%ld)     | %-12d (%ld,%ld)\n", same[i] ? "" : "!!", step.what,
                   step.dx, step.dy, step.closes, Reference.x + step.lastDx, Reference.y + step.lastDy,
                   seen[i].closes, seen[i].last.x, seen[i].last.y);
        }
    }
    CHECK(mismatches == 0, "%d of %d cursor steps differ from the table", mismatches, count);
    DestroyAndDrain(window);
}

// ---------------------------------------------------------------------------------------------------
// The input method: detached from the window at creation, given back at destruction.

typedef HIMC (WINAPI *GetContextFunction)(HWND);
typedef BOOL (WINAPI *ReleaseContextFunction)(HWND, HIMC);
typedef HMODULE (WINAPI *GetModuleHandleFunction)(LPCSTR);
typedef FARPROC (WINAPI *GetProcAddressFunction)(HMODULE, LPCSTR);

static GetModuleHandleFunction realGetModuleHandle;
static GetProcAddressFunction realGetProcAddress;
static AssociateContextProc realAssociate;
static bool hideInputMethodLibrary;     // GetModuleHandleA answers null for IMM32.DLL
static bool reportNoPreviousContext;    // the associate call answers null
static GetContextFunction getContext;
static ReleaseContextFunction releaseContext;

struct AssociateCall {
    HWND window;
    HIMC context;
};
static AssociateCall associateCalls[8];
static int associateCount;

static HIMC ContextOf(HWND window)
{
    HIMC context = getContext(window);
    if (context != nullptr)
        releaseContext(window, context);
    return context;
}

static HIMC WINAPI RecordingAssociate(HWND window, HIMC context)
{
    if (associateCount < 8) {
        associateCalls[associateCount].window = window;
        associateCalls[associateCount].context = context;
    }
    ++associateCount;
    HIMC previous = realAssociate(window, context);
    return reportNoPreviousContext ? nullptr : previous;
}

static HMODULE WINAPI FilteringGetModuleHandle(LPCSTR name)
{
    if (hideInputMethodLibrary && name != nullptr && lstrcmpiA(name, "IMM32.DLL") == 0)
        return nullptr;
    return realGetModuleHandle(name);
}

static FARPROC WINAPI WrappingGetProcAddress(HMODULE module, LPCSTR name)
{
    FARPROC found = realGetProcAddress(module, name);
    if (found != nullptr && HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
        strcmp(name, "ImmAssociateContext") == 0) {
        realAssociate = reinterpret_cast<AssociateContextProc>(found);
        return reinterpret_cast<FARPROC>(RecordingAssociate);
    }
    return found;
}

// Seen by the drawing code on WM_DESTROY, after SaverClassProc's part.
static HIMC contextAtDestroy;
static bool quitPostedBeforeDrawingCode;
static bool destroySeen;

static void LookAtDestroy(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message != WM_DESTROY)
        return;
    destroySeen = true;
    contextAtDestroy = ContextOf(window);
    MSG quit;
    quitPostedBeforeDrawingCode = PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

struct InputMethodRow {
    const char* what;
    bool libraryHidden;
    bool noPreviousContext;
    bool detachedAtCreation;  // the window has no context while it exists
    bool restoredAtDestruction;
};

static const InputMethodRow InputMethodRows[] = {
    // what                                   hidden  no previous  detached  restored
    { "IMM32 present",                        false,  false,       true,     true },
    { "no previous context to give back",     false,  true,        true,     false },
    { "IMM32 not in the process",             true,   false,       false,    false },
};

static void RunInputMethodRow(const InputMethodRow& row)
{
    hideInputMethodLibrary = row.libraryHidden;
    reportNoPreviousContext = row.noPreviousContext;
    associateCount = 0;
    destroySeen = quitPostedBeforeDrawingCode = false;
    contextAtDestroy = nullptr;
    ResetSaverState();

    // What a window of this thread is given by default, to compare with.
    HWND plain = CreatePlainWindow();
    HIMC usual = ContextOf(plain);
    CHECK(usual != nullptr, "%s: Wine gave a plain window no input context", row.what);

    HWND window = CreateFullScreen();
    HIMC whileAlive = ContextOf(window);
    if (row.detachedAtCreation) {
        CHECK(associateCount >= 1 && associateCalls[0].window == window && associateCalls[0].context == nullptr,
              "%s: no ImmAssociateContext(window, null) at creation (%d calls)", row.what, associateCount);
        CHECK(whileAlive == nullptr, "%s: the window still has the input context %p", row.what, whileAlive);
    } else {
        CHECK(whileAlive == usual, "%s: the window's context %p is not the usual %p", row.what, whileAlive, usual);
    }
    CHECK(SaverState.savedImeContext == (row.restoredAtDestruction ? usual : nullptr),
          "%s: savedImeContext is %p (usual context %p)", row.what, SaverState.savedImeContext, usual);
    CHECK(associateCount == (row.detachedAtCreation ? 1 : 0), "%s: %d associate calls at creation", row.what,
          associateCount);

    DestroyWindow(window);
    CHECK(destroySeen, "%s: the drawing code did not see WM_DESTROY", row.what);
    int expectedCalls = (row.detachedAtCreation ? 1 : 0) + (row.restoredAtDestruction ? 1 : 0);
    CHECK(associateCount == expectedCalls, "%s: %d associate calls in all, expected %d", row.what, associateCount,
          expectedCalls);
    if (row.restoredAtDestruction) {
        CHECK(associateCount >= 2 && associateCalls[1].window == window && associateCalls[1].context == usual,
              "%s: the saved context was not given back to the window", row.what);
        CHECK(contextAtDestroy == usual, "%s: at WM_DESTROY the drawing code saw the context %p, expected %p",
              row.what, contextAtDestroy, usual);
    }
    CHECK(quitPostedBeforeDrawingCode, "%s: the quit message was not posted before the drawing code's WM_DESTROY",
          row.what);
    WPARAM code = 1;
    CHECK(TakeQuit(&code) && code == 0, "%s: no quit message with 0 after destruction", row.what);
    DestroyAndDrain(plain);
}

TEST_CASE(input_context_detached_while_the_window_exists)
{
    // Wine loads IMM32.DLL into every process with user32; the test asks for it all the same, as a
    // program that uses an input method would. The last row hides it from the host through GetModuleHandleA.
    HMODULE imm = LoadLibraryA("imm32.dll");
    CHECK(imm != nullptr, "IMM32.DLL did not load");
    if (imm == nullptr)
        return;
    getContext = reinterpret_cast<GetContextFunction>(GetProcAddress(imm, "ImmGetContext"));
    releaseContext = reinterpret_cast<ReleaseContextFunction>(GetProcAddress(imm, "ImmReleaseContext"));

    Install();
    realGetModuleHandle = reinterpret_cast<GetModuleHandleFunction>(harness::HookImport(
        "kernel32.dll", "GetModuleHandleA", reinterpret_cast<void*>(FilteringGetModuleHandle)));
    realGetProcAddress = reinterpret_cast<GetProcAddressFunction>(harness::HookImport(
        "kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(WrappingGetProcAddress)));
    onDrawingCode = LookAtDestroy;
    for (const InputMethodRow& row : InputMethodRows)
        RunInputMethodRow(row);
}
