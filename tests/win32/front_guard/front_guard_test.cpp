// The front guard armed in the process: what StartFrontGuard sets up, what an alert takes back (and what
// it leaves alone), the look's pace, the ticks after a take-back and their end, and what StopFrontGuard
// leaves behind. The platform calls the guard makes are recorded through this program's import table
// (the guard's look-ups of LockSetForegroundWindow and SetWinEventHook through GetProcAddress); what
// cannot be hooked is observed: the z-order, the foreground, the window's frame, the look's thread.
#include "harness.h"
#include "saver_fixture.h"

#include <cstdio>
#include <cstdlib>

using namespace saver_fixture;
using sequence::Call;
using sequence::Entry;
using sequence::Optional;

// Kept by hand: clang-format 14 takes a macro's braced body for a function body and spreads it over four lines.
// clang-format off
#define CALL(text) { 0, Call, 0, 0, 0, text }
#define MAYBE(text) { 0, Call | Optional, 0, 0, 0, text }
// clang-format on

static const char* const HoldVariable = "FRONT_GUARD_TEST_HOLD";
static const char* const ReadyEventName = "Local\\VolantFrontGuardTestReady";
static const char* const ShowEventName = "Local\\VolantFrontGuardTestShow";
static const char* const DoneEventName = "Local\\VolantFrontGuardTestDone";
static const char* const OtherClass = "FrontGuardTestOtherProgram";

// ---------------------------------------------------------------------------------------------------
// The recorders. Only platform calls are recorded in the sequence (the filter drops every message); the
// posts and sleeps of the look's thread, which must not touch the record, are counted apart.

static DWORD mainThread;
static HWND saverWindow;

static const char* NameOf(HWND window)
{
    if (window == nullptr)
        return "null";
    if (window == saverWindow)
        return "saver";
    return "other";
}

static bool RecordNoMessage(unsigned, HWND, UINT)
{
    return false;
}

// While set, each take-back starts the record again: what the ticks after the last one do is then the
// record (Wine may hand the foreground back to the other program's window once or twice meanwhile).
static bool restartAtTakeBack;
static int takeBacksRestarted;

static BOOL(WINAPI* realSetWindowPos)(HWND, HWND, int, int, int, int, UINT);
static BOOL WINAPI RecordSetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags)
{
    const ScreenArea& covered = SaverState.coveredArea;
    if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE) && after == HWND_NOTOPMOST) {
        if (restartAtTakeBack) {
            sequence::Clear();
            ++takeBacksRestarted;
        }
        sequence::RecordCall("SetWindowPos %s out of the topmost band", NameOf(window));
    } else if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) == (SWP_NOMOVE | SWP_NOSIZE) && after == HWND_TOPMOST)
        sequence::RecordCall("SetWindowPos %s into the topmost band", NameOf(window));
    else if (x == covered.left && y == covered.top && width == covered.width && height == covered.height)
        sequence::RecordCall("SetWindowPos %s over the covered area", NameOf(window));
    else
        sequence::RecordCall("SetWindowPos %s to %d,%d %dx%d flags %x", NameOf(window), x, y, width, height, flags);
    return realSetWindowPos(window, after, x, y, width, height, flags);
}

static BOOL(WINAPI* realShowWindow)(HWND, int);
static BOOL WINAPI RecordShowWindow(HWND window, int show)
{
    sequence::RecordCall("ShowWindow %s %d", NameOf(window), show);
    return realShowWindow(window, show);
}

static BOOL(WINAPI* realSetForegroundWindow)(HWND);
static BOOL WINAPI RecordSetForegroundWindow(HWND window)
{
    sequence::RecordCall("SetForegroundWindow %s", NameOf(window));
    return realSetForegroundWindow(window);
}

static HWND(WINAPI* realSetFocus)(HWND);
static HWND WINAPI RecordSetFocus(HWND window)
{
    sequence::RecordCall("SetFocus %s", NameOf(window));
    return realSetFocus(window);
}

static HHOOK keyboardHook, mouseHook;
static HHOOK(WINAPI* realSetWindowsHookEx)(int, HOOKPROC, HINSTANCE, DWORD);
// The guard's own keyboard hook, called by the case that hands it keys as the platform would.
static HOOKPROC keyboardHookProcedure;
static HHOOK WINAPI RecordSetWindowsHookEx(int kind, HOOKPROC procedure, HINSTANCE instance, DWORD thread)
{
    HHOOK hook = realSetWindowsHookEx(kind, procedure, instance, thread);
    if (kind == WH_KEYBOARD_LL) {
        keyboardHook = hook;
        keyboardHookProcedure = procedure;
    } else if (kind == WH_MOUSE_LL)
        mouseHook = hook;
    sequence::RecordCall("SetWindowsHookExA %s%s",
                         kind == WH_KEYBOARD_LL ? "keyboard"
                         : kind == WH_MOUSE_LL  ? "mouse"
                                                : "other",
                         hook != nullptr ? "" : " refused");
    return hook;
}

static BOOL(WINAPI* realUnhookWindowsHookEx)(HHOOK);
static BOOL WINAPI RecordUnhookWindowsHookEx(HHOOK hook)
{
    sequence::RecordCall("UnhookWindowsHookEx %s", hook == keyboardHook ? "keyboard"
                                                   : hook == mouseHook  ? "mouse"
                                                                        : "other");
    return realUnhookWindowsHookEx(hook);
}

// The thread timers by their ids, to tell the ticks (LookPeriodMs) from the key timer when one ends.
static UINT_PTR timerIds[16];
static UINT timerPeriods[16];
static UINT_PTR(WINAPI* realSetTimer)(HWND, UINT_PTR, UINT, TIMERPROC);
static UINT_PTR WINAPI RecordSetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC procedure)
{
    UINT_PTR made = realSetTimer(window, id, period, procedure);
    sequence::RecordCall("SetTimer %u", period);
    for (int i = 0; i < 16; ++i) {
        if (timerIds[i] == 0 || timerIds[i] == made) {
            timerIds[i] = made;
            timerPeriods[i] = period;
            break;
        }
    }
    return made;
}

static BOOL(WINAPI* realKillTimer)(HWND, UINT_PTR);
static BOOL WINAPI RecordKillTimer(HWND window, UINT_PTR id)
{
    UINT period = 0;
    for (int i = 0; i < 16; ++i)
        if (timerIds[i] == id)
            period = timerPeriods[i];
    sequence::RecordCall("KillTimer %u", period);
    return realKillTimer(window, id);
}

// The look's thread: its handle kept (the guard closes its own) to see it end.
static HANDLE lookThread;
static HANDLE(WINAPI* realCreateThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
static HANDLE WINAPI RecordCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                        LPVOID parameter, DWORD flags, LPDWORD id)
{
    HANDLE thread = realCreateThread(security, stack, start, parameter, flags, id);
    sequence::RecordCall("CreateThread");
    if (lookThread != nullptr)
        CloseHandle(lookThread);
    lookThread = nullptr;
    if (thread != nullptr)
        DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &lookThread, SYNCHRONIZE, FALSE, 0);
    return thread;
}

// What other threads than this one post and sleep: the look's thread.
static volatile LONG lookAlerts, fastSleeps, slowSleeps;
static BOOL(WINAPI* fixturePostMessage)(HWND, UINT, WPARAM, LPARAM);
static BOOL(WINAPI* platformPostMessage)(HWND, UINT, WPARAM, LPARAM);
static BOOL WINAPI CountPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (GetCurrentThreadId() == mainThread)
        return fixturePostMessage(window, message, wParam, lParam);
    if (message == SAVER_FRONT_ALERT)
        InterlockedIncrement(&lookAlerts);
    return platformPostMessage(window, message, wParam, lParam);
}

static void(WINAPI* realSleep)(DWORD);
static void WINAPI CountSleep(DWORD milliseconds)
{
    if (GetCurrentThreadId() != mainThread) {
        if (milliseconds == 15)
            InterlockedIncrement(&fastSleeps);
        else if (milliseconds == 200)
            InterlockedIncrement(&slowSleeps);
    }
    realSleep(milliseconds);
}

static LONG Read(volatile LONG& counter)
{
    return InterlockedCompareExchange(&counter, 0, 0);
}

// The guard looks these up at its start: recorders stand in for them.
static BOOL(WINAPI* platformLockForeground)(UINT);
static BOOL WINAPI RecordLockForeground(UINT code)
{
    sequence::RecordCall("LockSetForegroundWindow %s", code == LSFW_LOCK     ? "lock"
                                                       : code == LSFW_UNLOCK ? "unlock"
                                                                             : "?");
    return platformLockForeground != nullptr ? platformLockForeground(code) : TRUE;
}

static HWINEVENTHOOK(WINAPI* platformSetWinEventHook)(DWORD, DWORD, HMODULE, WINEVENTPROC, DWORD, DWORD, DWORD);
static HWINEVENTHOOK WINAPI RecordSetWinEventHook(DWORD first, DWORD last, HMODULE module, WINEVENTPROC procedure,
                                                  DWORD process, DWORD thread, DWORD flags)
{
    sequence::RecordCall("SetWinEventHook %lx-%lx", first, last);
    return platformSetWinEventHook(first, last, module, procedure, process, thread, flags);
}

static BOOL(WINAPI* platformUnhookWinEvent)(HWINEVENTHOOK);
static BOOL WINAPI RecordUnhookWinEvent(HWINEVENTHOOK hook)
{
    sequence::RecordCall("UnhookWinEvent");
    return platformUnhookWinEvent(hook);
}

static FARPROC(WINAPI* realGetProcAddress)(HMODULE, LPCSTR);
static FARPROC WINAPI RecordGetProcAddress(HMODULE module, LPCSTR name)
{
    FARPROC found = realGetProcAddress(module, name);
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0 || found == nullptr)
        return found;
    if (strcmp(name, "LockSetForegroundWindow") == 0) {
        platformLockForeground = reinterpret_cast<BOOL(WINAPI*)(UINT)>(found);
        return reinterpret_cast<FARPROC>(RecordLockForeground);
    }
    if (strcmp(name, "SetWinEventHook") == 0) {
        platformSetWinEventHook = reinterpret_cast<decltype(platformSetWinEventHook)>(found);
        return reinterpret_cast<FARPROC>(RecordSetWinEventHook);
    }
    if (strcmp(name, "UnhookWinEvent") == 0) {
        platformUnhookWinEvent = reinterpret_cast<decltype(platformUnhookWinEvent)>(found);
        return reinterpret_cast<FARPROC>(RecordUnhookWinEvent);
    }
    return found;
}

static void InstallRecorders()
{
    mainThread = GetCurrentThreadId();
    Install();
    sequence::SetFilter(RecordNoMessage);
    platformPostMessage = reinterpret_cast<BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM)>(
        GetProcAddress(GetModuleHandleA("user32.dll"), "PostMessageA"));
    harness::HookRoutine(fixturePostMessage, "user32.dll", "PostMessageA", CountPostMessage);
    // The painting's hidden cursor is none of the guard's: the platform's own again.
    harness::HookImport("user32.dll", "SetCursor",
                        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "SetCursor")));
    harness::HookRoutine(realSetWindowPos, "user32.dll", "SetWindowPos", RecordSetWindowPos);
    harness::HookRoutine(realShowWindow, "user32.dll", "ShowWindow", RecordShowWindow);
    harness::HookRoutine(realSetForegroundWindow, "user32.dll", "SetForegroundWindow", RecordSetForegroundWindow);
    harness::HookRoutine(realSetFocus, "user32.dll", "SetFocus", RecordSetFocus);
    harness::HookRoutine(realSetWindowsHookEx, "user32.dll", "SetWindowsHookExA", RecordSetWindowsHookEx);
    harness::HookRoutine(realUnhookWindowsHookEx, "user32.dll", "UnhookWindowsHookEx", RecordUnhookWindowsHookEx);
    harness::HookRoutine(realSetTimer, "user32.dll", "SetTimer", RecordSetTimer);
    harness::HookRoutine(realKillTimer, "user32.dll", "KillTimer", RecordKillTimer);
    harness::HookRoutine(realCreateThread, "kernel32.dll", "CreateThread", RecordCreateThread);
    harness::HookRoutine(realSleep, "kernel32.dll", "Sleep", CountSleep);
    harness::HookRoutine(realGetProcAddress, "kernel32.dll", "GetProcAddress", RecordGetProcAddress);
    CHECK(realSetWindowPos && realShowWindow && realSetForegroundWindow && realSetFocus && realSetWindowsHookEx &&
              realUnhookWindowsHookEx && realSetTimer && realKillTimer && realCreateThread && realSleep &&
              realGetProcAddress && fixturePostMessage,
          "a routine to hook is not imported by name");
}

// The armed check: never asked here, since nothing asks to close.
static BOOL WINAPI RefusingCheck(HWND)
{
    return FALSE;
}

// The settings dialog stays out with the drawing code; the run modes that would open it are never run
// here, yet the 64-bit link keeps their references (their unwind tables hold them): these stand in for it.
extern "C" INT_PTR WINAPI ScreenSaverConfigureDialog(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}
BOOL WINAPI RegisterConfigClasses(HINSTANCE)
{
    return FALSE;
}

// ---------------------------------------------------------------------------------------------------
// Helpers.

// Dispatches one message at a time until the predicate holds or the time is up, so that what comes
// after the awaited call stays queued.
static bool PumpUntil(DWORD milliseconds, bool (*until)())
{
    DWORD start = GetTickCount();
    for (;;) {
        if (until != nullptr && until())
            return true;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds)
            return until == nullptr;
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed < 10 ? milliseconds - elapsed : 10,
                                      QS_ALLINPUT);
        }
    }
}

static bool TicksStarted()
{
    return sequence::CountCalls("SetTimer 200") > 0;
}

static bool TicksEnded()
{
    return sequence::CountCalls("KillTimer 200") > 0;
}

static bool LookRanFast()
{
    return Read(fastSleeps) > 0;
}

static bool SaverIsForeground()
{
    return GetForegroundWindow() == saverWindow;
}

static bool OtherProgramAbove(HWND saver)
{
    for (HWND above = GetWindow(saver, GW_HWNDPREV); above != nullptr; above = GetWindow(above, GW_HWNDPREV)) {
        DWORD process = 0;
        GetWindowThreadProcessId(above, &process);
        if (IsWindowVisible(above) && process != GetCurrentProcessId())
            return true;
    }
    return false;
}

static bool ShowsWhole(HWND saver)
{
    RECT frame = {};
    GetWindowRect(saver, &frame);
    const ScreenArea& covered = SaverState.coveredArea;
    return IsWindowVisible(saver) && !IsIconic(saver) && !IsZoomed(saver) && frame.left == covered.left &&
           frame.top == covered.top && frame.right - frame.left == covered.width &&
           frame.bottom - frame.top == covered.height;
}

// The record's observations of the front after a look: the z-order, the foreground, the saver's frame.
static void ObserveFront(HWND saver)
{
    sequence::RecordCall(OtherProgramAbove(saver) ? "another program's window above"
                                                  : "nothing of another program above");
    sequence::RecordCall(SaverIsForeground() ? "the foreground is the saver's" : "the foreground is not the saver's");
    sequence::RecordCall(ShowsWhole(saver) ? "shown whole" : "not shown whole");
}

// A full-screen saver in front with the check armed, as RunSaverLoop has it before it starts the guard.
static HWND MakeArmedSaver()
{
    ResetSaverState();
    HWND saver = CreateFullScreen();
    saverWindow = saver;
    sequence::ForgetWindowNames();
    sequence::NameWindow(saver, "saver");
    SaverState.verifyPassword = RefusingCheck;
    realSetForegroundWindow(saver);
    CHECK(PumpUntil(5000, SaverIsForeground), "the saver did not get the foreground");
    return saver;
}

static void TakeDown(HWND saver)
{
    StopFrontGuard();
    SaverState.closeConfirmed = 1;
    DestroyAndDrain(saver);
    SaverState.verifyPassword = nullptr;
}

static const Entry StartSeq[] = {
    CALL("LockSetForegroundWindow lock"),
    CALL("SetWindowsHookExA keyboard"),
    CALL("SetWindowsHookExA mouse"),
    CALL("SetWinEventHook 3-3"),
    CALL("SetWinEventHook 8000-8004"),
    CALL("CreateThread"),
    { 0 },
};

// ---------------------------------------------------------------------------------------------------
// Not armed: nothing at all.

struct UnarmedRow {
    const char* name;
    bool preview;
    bool checkSet;
};

static const UnarmedRow UnarmedRows[] = {
    { "full screen, no check armed", false, false },
    { "a preview with a check set", true, true },
    { "a preview with no check", true, false },
};

static const Entry NothingSeq[] = { { 0 } };

TEST_CASE(unarmed_or_preview_guard_sets_no_hook_starts_no_look_posts_nothing)
{
    InstallRecorders();
    for (const UnarmedRow& row : UnarmedRows) {
        ResetSaverState();
        HWND holder = nullptr;
        HWND saver;
        if (row.preview) {
            holder = CreatePlainWindow();
            SaverState.isPreview = TRUE;
            saver = CreatePreview(holder);
        } else {
            saver = CreateFullScreen();
        }
        saverWindow = saver;
        SaverState.verifyPassword = row.checkSet ? RefusingCheck : nullptr;
        harness::PumpMessagesFor(100);
        sequence::Clear();
        LONG sleeps = Read(slowSleeps) + Read(fastSleeps);
        StartFrontGuard();
        SendMessageA(saver, SAVER_FRONT_ALERT, 0, 0);
        SendMessageA(saver, SAVER_FRONT_ALERT, SAVER_ALERT_RESTACK, 0);
        // Longer than two looks.
        PumpUntil(500, nullptr);
        StopFrontGuard();
        CHECK_SEQUENCE(NothingSeq, row.name);
        CHECK(Read(slowSleeps) + Read(fastSleeps) == sleeps && Read(lookAlerts) == 0,
              "%s: a look ran (%ld sleeps, %ld alerts)", row.name, Read(slowSleeps) + Read(fastSleeps) - sleeps,
              Read(lookAlerts));
        SaverState.verifyPassword = nullptr;
        DestroyAndDrain(saver);
        if (holder != nullptr)
            DestroyAndDrain(holder);
    }
}

// ---------------------------------------------------------------------------------------------------
// Armed, all well: the guard starts, looks, and takes nothing back.

static const Entry StopSeq[] = {
    CALL("UnhookWindowsHookEx keyboard"),
    CALL("UnhookWindowsHookEx mouse"),
    CALL("UnhookWinEvent"),
    CALL("UnhookWinEvent"),
    CALL("LockSetForegroundWindow unlock"),
    { 0 },
};

static const Entry AllWellSeq[] = {
    CALL("nothing of another program above"),
    CALL("the foreground is the saver's"),
    CALL("shown whole"),
    { 0 },
};

TEST_CASE(armed_saver_in_front_takes_nothing_back)
{
    InstallRecorders();
    HWND saver = MakeArmedSaver();
    sequence::Clear();
    StartFrontGuard();
    CHECK_SEQUENCE(StartSeq, "the start");

    sequence::Clear();
    SendMessageA(saver, SAVER_FRONT_ALERT, 0, 0);
    // Two looks and more at the slow pace.
    PumpUntil(700, nullptr);
    ObserveFront(saver);
    CHECK_SEQUENCE(AllWellSeq, "all well");
    CHECK(Read(slowSleeps) >= 2 && Read(fastSleeps) == 0, "the look slept %ld times slow, %ld fast", Read(slowSleeps),
          Read(fastSleeps));
    CHECK(Read(lookAlerts) == 0, "the look posted %ld alerts", Read(lookAlerts));

    sequence::Clear();
    StopFrontGuard();
    CHECK_SEQUENCE(StopSeq, "the stop");
    SaverState.closeConfirmed = 1;
    DestroyAndDrain(saver);
}

// ---------------------------------------------------------------------------------------------------
// Another program's window above the saver, or holding the foreground: taken back.

enum OtherKind {
    AboveTheSaver,      // a topmost window shown without activation, above the saver
    HoldingForeground,  // a window of the normal band, under the saver, given the foreground
    PassingWindow,      // when told, a second window made hidden and destroyed at once, as helper windows are
};

// Run in a second process by the case below (with HoldVariable naming the kind): makes its window
// hidden, says it is ready, shows it as its kind says when told, and keeps it until the case is done.
// Run on its own it only makes the window.
// The tick count of a system up between 24.9 and 49.7 days (past 2^31 ms), as the guard reads it.
static DWORD(WINAPI* platformGetTickCount)();
static DWORD WINAPI TickCountPastHalfItsSpan()
{
    return platformGetTickCount() + 0x90000000u;
}

TEST_CASE(look_starts_at_its_quiet_pace_whatever_the_tick_count)
{
    InstallRecorders();
    harness::HookRoutine(platformGetTickCount, "kernel32.dll", "GetTickCount", TickCountPastHalfItsSpan);
    HWND saver = MakeArmedSaver();
    StartFrontGuard();
    PumpUntil(700, nullptr);
    CHECK(Read(slowSleeps) >= 2 && Read(fastSleeps) == 0, "the look slept %ld times slow, %ld fast", Read(slowSleeps),
          Read(fastSleeps));
    StopFrontGuard();
    SaverState.closeConfirmed = 1;
    DestroyAndDrain(saver);
}

// The keys the hold hands over, by the posts that carry them, each with how many times the hand-over's
// timer (KeyLookPeriodMs, 20 ms) had been set by then: a key that waited to be put in order had one.
static int keyDownsPosted, keyUpsPosted, timersBeforeKeyDown = -1, timersBeforeKeyUp = -1;
static BOOL(WINAPI* realPostMessageW)(HWND, UINT, WPARAM, LPARAM);
static BOOL WINAPI RecordPostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window == saverWindow && wParam == VK_SHIFT && message == WM_KEYDOWN && keyDownsPosted++ == 0)
        timersBeforeKeyDown = sequence::CountCalls("SetTimer 20");
    if (window == saverWindow && wParam == VK_SHIFT && message == WM_KEYUP && keyUpsPosted++ == 0)
        timersBeforeKeyUp = sequence::CountCalls("SetTimer 20");
    return realPostMessageW(window, message, wParam, lParam);
}

static bool ShiftUpHandedOver()
{
    return keyUpsPosted > 0;
}

// A key as the platform hands it to the guard's keyboard hook: the case calls the guard's own procedure
// with it. Wine 8 passes a key that SendInput made to the hook of this program; under Wine 10 no such key
// came to it, sent by this program or by a child of it (seen, not looked into further: the stand-ins'
// test types into a saver process's hook with SendInput under Wine 10 too), while keys typed through the
// X server do, which the end-to-end tests of the hold type.
static void HandToTheHook(WORD key, bool up)
{
    KBDLLHOOKSTRUCT event = {};
    event.vkCode = key;
    event.flags = up ? LLKHF_UP : 0;
    event.time = GetTickCount();
    keyboardHookProcedure(HC_ACTION, up ? WM_KEYUP : WM_KEYDOWN, reinterpret_cast<LPARAM>(&event));
}

// The key that wakes the saver is handed over at once, before any wait for keys to be put in order; its
// letting go waits for the hand-over's timer as every other key does.
TEST_CASE(key_that_wakes_the_saver_goes_at_once)
{
    InstallRecorders();
    harness::HookRoutine(realPostMessageW, "user32.dll", "PostMessageW", RecordPostMessageW);
    HWND saver = MakeArmedSaver();
    StartFrontGuard();
    CHECK(keyboardHookProcedure != nullptr, "the guard set no keyboard hook");
    if (keyboardHookProcedure != nullptr) {
        sequence::Clear();
        HandToTheHook(VK_SHIFT, false);
        CHECK(keyDownsPosted == 1 && timersBeforeKeyDown == 0,
              "the Shift pressed was handed over %d times, after %d hand-over timers", keyDownsPosted,
              timersBeforeKeyDown);
        PumpUntil(300, nullptr);
        HandToTheHook(VK_SHIFT, true);
        CHECK(PumpUntil(5000, ShiftUpHandedOver), "the Shift let go was never handed over");
        CHECK(timersBeforeKeyUp >= 1, "the Shift let go was handed over without waiting (%d timers)",
              timersBeforeKeyUp);
    }
    TakeDown(saver);
}

TEST_CASE(other_program_shows_a_window)
{
    char text[8] = "";
    bool holding = GetEnvironmentVariableA(HoldVariable, text, sizeof text) != 0;
    OtherKind kind = static_cast<OtherKind>(atoi(text));
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = OtherClass;
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(kind == AboveTheSaver ? WS_EX_TOPMOST : 0, OtherClass, "front-guard test other",
                                  WS_POPUP, 100, 100, 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    CHECK(window != nullptr, "the other program's window was not made");
    if (holding) {
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ReadyEventName);
        HANDLE show = OpenEventA(SYNCHRONIZE, FALSE, ShowEventName);
        HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, DoneEventName);
        CHECK(ready != nullptr && show != nullptr && done != nullptr, "the test's events are not there");
        SetEvent(ready);
        DWORD start = GetTickCount();
        while (MsgWaitForMultipleObjects(1, &show, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0 &&
               GetTickCount() - start < 60000)
            harness::PumpMessagesFor(0);
        if (kind == PassingWindow) {
            HWND passing = CreateWindowExA(0, OtherClass, "front-guard test passing", WS_POPUP, 100, 100, 300, 200,
                                           nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
            CHECK(passing != nullptr, "the passing window was not made");
            DestroyWindow(passing);
            SetEvent(ready);
        } else if (kind == AboveTheSaver) {
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        } else {
            // Shown without activation first, so that the foreground changes hands once.
            SetWindowPos(window, nullptr, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            SetForegroundWindow(window);
        }
        while (MsgWaitForMultipleObjects(1, &done, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0 &&
               GetTickCount() - start < 60000)
            harness::PumpMessagesFor(0);
        CloseHandle(ready);
        CloseHandle(show);
        CloseHandle(done);
    }
    DestroyWindow(window);
}

static DWORD WINAPI RunOtherProgram(LPVOID)
{
    return harness::RunSelf("--case other_program_shows_a_window", 90000);
}

// The take-back: the saver out of the topmost band and back in, the foreground asked again and locked
// when it was lost, then the ticks; afterwards nothing of the other program stands above the saver.
static const Entry TakeBackAboveSeq[] = {
    CALL("SetWindowPos saver out of the topmost band"),
    CALL("SetWindowPos saver into the topmost band"),
    // Wine may hand the foreground to a window it maps, activated or not.
    MAYBE("SetForegroundWindow saver"),
    MAYBE("LockSetForegroundWindow lock"),
    CALL("SetTimer 200"),
    CALL("nothing of another program above"),
    CALL("the foreground is the saver's"),
    CALL("shown whole"),
    { 0 },
};
static const Entry TakeBackForegroundSeq[] = {
    CALL("SetWindowPos saver out of the topmost band"),
    CALL("SetWindowPos saver into the topmost band"),
    CALL("SetForegroundWindow saver"),
    CALL("LockSetForegroundWindow lock"),
    CALL("SetTimer 200"),
    CALL("nothing of another program above"),
    CALL("the foreground is the saver's"),
    CALL("shown whole"),
    { 0 },
};

// The ticks after the last take-back: all well now, each gives the focus away and back, ten times, then
// they end; the look ran fast meanwhile.
// clang-format off
#define RENEW CALL("SetFocus null"), CALL("SetFocus saver")
// clang-format on
static const Entry TicksSeq[] = {
    // A later take-back, where the other program's window got the foreground again.
    MAYBE("SetWindowPos saver out of the topmost band"),
    MAYBE("SetWindowPos saver into the topmost band"),
    MAYBE("SetForegroundWindow saver"),
    MAYBE("LockSetForegroundWindow lock"),
    RENEW,
    RENEW,
    RENEW,
    RENEW,
    RENEW,
    RENEW,
    RENEW,
    RENEW,
    RENEW,
    RENEW,
    CALL("KillTimer 200"),
    CALL("the look ran fast"),
    CALL("no call after the ticks ended"),
    { 0 },
};

struct OtherRow {
    const char* name;
    OtherKind kind;
    const Entry* takeBack;
};

static const OtherRow OtherRows[] = {
    { "another program's window above the saver", AboveTheSaver, TakeBackAboveSeq },
    { "another program holding the foreground", HoldingForeground, TakeBackForegroundSeq },
};

// Each row in a process of its own, so that no fast look or tick of one is left for the next.
static void PutBackUnder(const OtherRow& row)
{
    InstallRecorders();
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, ReadyEventName);
    HANDLE show = CreateEventA(nullptr, TRUE, FALSE, ShowEventName);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, DoneEventName);
    {
        char kind[8];
        snprintf(kind, sizeof kind, "%d", row.kind);
        SetEnvironmentVariableA(HoldVariable, kind);
        HANDLE other = CreateThread(nullptr, 0, RunOtherProgram, nullptr, 0, nullptr);
        CHECK(WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0, "%s: the other program did not get ready", row.name);
        SetEnvironmentVariableA(HoldVariable, nullptr);

        HWND saver = MakeArmedSaver();
        StartFrontGuard();
        PumpUntil(300, nullptr);
        sequence::Clear();
        LONG fastBefore = Read(fastSleeps);
        SetEvent(show);
        CHECK(PumpUntil(5000, TicksStarted), "%s: the front was not taken back", row.name);
        ObserveFront(saver);
        CHECK_SEQUENCE(row.takeBack, row.name);
        CHECK(fastBefore == 0, "%s: the look ran fast before any take-back", row.name);

        sequence::Clear();
        restartAtTakeBack = true;
        CHECK(PumpUntil(15000, TicksEnded), "%s: the ticks did not end", row.name);
        if (Read(fastSleeps) > 0)
            sequence::RecordCall("the look ran fast");
        int count = sequence::Count();
        PumpUntil(600, nullptr);
        if (sequence::Count() == count)
            sequence::RecordCall("no call after the ticks ended");
        restartAtTakeBack = false;
        CHECK_SEQUENCE(TicksSeq, row.name);
        printf("  %s: %d further take-backs while the ticks ran\n", row.name, takeBacksRestarted);

        TakeDown(saver);
        SetEvent(done);
        CHECK(WaitForSingleObject(other, 30000) == WAIT_OBJECT_0, "%s: the other program did not end", row.name);
        DWORD result = 0xFFFFFFFFu;
        GetExitCodeThread(other, &result);
        CHECK(result == 0, "%s: the other program ended with %lu", row.name, result);
        CloseHandle(other);
    }
    CloseHandle(ready);
    CloseHandle(show);
    CloseHandle(done);
}

TEST_CASE(another_programs_window_above_the_saver_is_put_back_under)
{
    PutBackUnder(OtherRows[0]);
}

TEST_CASE(another_program_holding_the_foreground_gives_it_back)
{
    PutBackUnder(OtherRows[1]);
}

static HANDLE passedEvent;
static bool WindowPassed()
{
    return WaitForSingleObject(passedEvent, 0) == WAIT_OBJECT_0;
}

// Where the platform tells of another program's window made (Wine 10), the look runs fast only while
// that window is there hidden: one made and destroyed at once leaves it quiet again at its next wake,
// not three seconds later. Where it tells of none (Wine 8) the look stays quiet throughout.
TEST_CASE(a_window_made_and_gone_leaves_the_look_at_its_quiet_pace)
{
    InstallRecorders();
    passedEvent = CreateEventA(nullptr, FALSE, FALSE, ReadyEventName);
    HANDLE show = CreateEventA(nullptr, TRUE, FALSE, ShowEventName);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, DoneEventName);
    char kind[8];
    snprintf(kind, sizeof kind, "%d", PassingWindow);
    SetEnvironmentVariableA(HoldVariable, kind);
    HANDLE other = CreateThread(nullptr, 0, RunOtherProgram, nullptr, 0, nullptr);
    CHECK(WaitForSingleObject(passedEvent, 30000) == WAIT_OBJECT_0, "the other program did not get ready");
    SetEnvironmentVariableA(HoldVariable, nullptr);

    HWND saver = MakeArmedSaver();
    StartFrontGuard();
    PumpUntil(300, nullptr);
    CHECK(Read(fastSleeps) == 0, "the look ran fast before any window was made");
    SetEvent(show);
    CHECK(PumpUntil(10000, WindowPassed), "the other program did not make its passing window");
    // The event comes in the pump; the look then wakes from its slow sleep at most a period later.
    PumpUntil(1000, nullptr);
    LONG fastFirst = Read(fastSleeps);
    PumpUntil(1000, nullptr);
    LONG fastThen = Read(fastSleeps) - fastFirst;
    printf("  fast sleeps of the look: %ld in the second after the window was made and gone, %ld in the next\n",
           fastFirst, fastThen);
    CHECK(fastThen == 0, "the look still ran fast a second after the window was gone (%ld fast sleeps)", fastThen);
    CHECK(Read(slowSleeps) > 0, "the look did not sleep its quiet period");

    TakeDown(saver);
    SetEvent(done);
    CHECK(WaitForSingleObject(other, 30000) == WAIT_OBJECT_0, "the other program did not end");
    DWORD result = 0xFFFFFFFFu;
    GetExitCodeThread(other, &result);
    CHECK(result == 0, "the other program ended with %lu", result);
    CloseHandle(other);
    CloseHandle(passedEvent);
    CloseHandle(show);
    CloseHandle(done);
}

// ---------------------------------------------------------------------------------------------------
// The saver hidden, minimised, moved or sized by someone else: the look finds it and shows it whole.

enum Uncovering { Hide, Minimise, Move, Size };

struct UncoverRow {
    const char* name;
    Uncovering action;
    const Entry* expected;
    // Only the look tells of a move or a size; a hidden or minimised saver also tells of itself.
    bool foundByLook;
};

static const Entry ShownAgainSeq[] = {
    CALL("ShowWindow saver 4"),
    CALL("SetWindowPos saver over the covered area"),
    CALL("SetWindowPos saver out of the topmost band"),
    CALL("SetWindowPos saver into the topmost band"),
    MAYBE("SetForegroundWindow saver"),
    MAYBE("LockSetForegroundWindow lock"),
    CALL("SetTimer 200"),
    CALL("nothing of another program above"),
    MAYBE("the foreground is the saver's"),
    CALL("shown whole"),
    { 0 },
};
static const Entry PlacedAgainSeq[] = {
    CALL("SetWindowPos saver over the covered area"),
    CALL("SetWindowPos saver out of the topmost band"),
    CALL("SetWindowPos saver into the topmost band"),
    CALL("SetTimer 200"),
    CALL("nothing of another program above"),
    CALL("the foreground is the saver's"),
    CALL("shown whole"),
    { 0 },
};

static const UncoverRow UncoverRows[] = {
    { "hidden", Hide, ShownAgainSeq, false },
    { "minimised", Minimise, ShownAgainSeq, false },
    { "moved", Move, PlacedAgainSeq, true },
    { "made smaller", Size, PlacedAgainSeq, true },
};

TEST_CASE(saver_hidden_minimised_or_moved_is_shown_whole_again)
{
    InstallRecorders();
    for (const UncoverRow& row : UncoverRows) {
        HWND saver = MakeArmedSaver();
        StartFrontGuard();
        PumpUntil(300, nullptr);
        // Done as another program's call would be, past the lock's refusals (which have tests of their own):
        // the lock is lifted for that moment.
        SaverState.closeConfirmed = 1;
        const ScreenArea& covered = SaverState.coveredArea;
        switch (row.action) {
        case Hide:
            realShowWindow(saver, SW_HIDE);
            break;
        case Minimise:
            realShowWindow(saver, SW_MINIMIZE);
            break;
        case Move:
            realSetWindowPos(saver, nullptr, covered.left + 40, covered.top + 30, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        case Size:
            realSetWindowPos(saver, nullptr, 0, 0, covered.width / 2, covered.height / 2,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        }
        SaverState.closeConfirmed = 0;
        CHECK(!ShowsWhole(saver), "%s: the saver still shows whole", row.name);
        sequence::Clear();
        CHECK(PumpUntil(5000, TicksStarted), "%s: the saver was not shown whole again", row.name);
        ObserveFront(saver);
        CHECK_SEQUENCE(row.expected, row.name);
        CHECK(!row.foundByLook || Read(lookAlerts) > 0, "%s: the look did not find it", row.name);
        InterlockedExchange(&lookAlerts, 0);
        TakeDown(saver);
    }
}

// ---------------------------------------------------------------------------------------------------
// StopFrontGuard: the hooks go, the ticks end, the look's thread ends and posts nothing after.

static const Entry RestackSeq[] = {
    CALL("SetWindowPos saver out of the topmost band"),
    CALL("SetWindowPos saver into the topmost band"),
    CALL("SetTimer 200"),
    { 0 },
};

static const Entry StopWithTicksSeq[] = {
    CALL("UnhookWindowsHookEx keyboard"),
    CALL("UnhookWindowsHookEx mouse"),
    CALL("UnhookWinEvent"),
    CALL("UnhookWinEvent"),
    CALL("KillTimer 200"),
    CALL("LockSetForegroundWindow unlock"),
    CALL("the look's thread ended"),
    CALL("nothing posted, nothing called after"),
    { 0 },
};

TEST_CASE(stopped_guard_leaves_no_hook_no_ticks_no_look)
{
    InstallRecorders();
    HWND saver = MakeArmedSaver();
    StartFrontGuard();
    PumpUntil(300, nullptr);
    sequence::Clear();
    // A restack asked takes the front back although all is well: the ticks run and the look runs fast.
    SendMessageA(saver, SAVER_FRONT_ALERT, SAVER_ALERT_RESTACK, 0);
    CHECK_SEQUENCE(RestackSeq, "the restack");
    // The look wakes from its slow sleep within its period, then sleeps the fast one.
    CHECK(PumpUntil(2000, LookRanFast), "the look did not run fast after the take-back");

    sequence::Clear();
    StopFrontGuard();
    HANDLE thread = lookThread;
    if (thread != nullptr && WaitForSingleObject(thread, 2000) == WAIT_OBJECT_0)
        sequence::RecordCall("the look's thread ended");
    LONG alerts = Read(lookAlerts);
    LONG sleeps = Read(fastSleeps) + Read(slowSleeps);
    int count = sequence::Count();
    // Longer than the ticks' period and the look's.
    PumpUntil(600, nullptr);
    if (sequence::Count() == count && Read(lookAlerts) == alerts && Read(fastSleeps) + Read(slowSleeps) == sleeps &&
        TakePosted(nullptr, SAVER_FRONT_ALERT) == 0)
        sequence::RecordCall("nothing posted, nothing called after");
    CHECK_SEQUENCE(StopWithTicksSeq, "the stop");
    SaverState.closeConfirmed = 1;
    DestroyAndDrain(saver);
}
