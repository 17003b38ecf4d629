// A full-screen start gives way to another run: to its lock alone (no window yet), and to its window,
// bringing forward what that saver shows in front (its enabled owned window, else the saver itself).
#include "harness.h"
#include "host/saver_host.h"

static const char* const HoldVariable = "GIVE_WAY_TEST_HOLD";
static const char* const DoneEventName = "Local\\VolantGiveWayTestDone";
static const char* const ReadyEventName = "Local\\VolantGiveWayTestReady";
static const char* const DialogTitle = "give-way test dialog";
static const char* const BystanderTitle = "give-way test bystander";

// What the other process holds: always the full-screen lock, as a running saver does.
enum HeldKind {
    LockOnly,          // the lock and no window: a run still being made
    SaverWindow,       // the saver window alone
    EnabledDialog,     // the saver window and a visible, enabled window it owns (the password dialog)
    DisabledDialog,    // ... an owned window that is disabled
    HiddenDialog,      // ... an owned window that is not visible
    OtherDesktopLock,  // only the lock of a saver on another desktop, and no window
};

static const char* const PlainClass = "GiveWayTestWindow";

static HWND MakeWindow(const char* className, const char* title, DWORD exStyle, DWORD style, HWND owner)
{
    WNDCLASSA windowClass = {};
    if (!GetClassInfoA(GetModuleHandleA(nullptr), PlainClass, &windowClass)) {
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = PlainClass;
        RegisterClassA(&windowClass);
    }
    return CreateWindowExA(exStyle, className, title, style, 100, 100, 300, 120, owner, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// Run in a second process by the case below (with HoldVariable naming the kind): holds the lock and the
// windows of its kind until the case signals the done event. Run on its own it only makes them.
TEST_CASE(other_process_holds_a_running_saver)
{
    char text[8] = "";
    bool holding = GetEnvironmentVariableA(HoldVariable, text, sizeof text) != 0;
    HeldKind kind = static_cast<HeldKind>(atoi(text));
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, DoneEventName);
    char lockName[SAVER_LOCK_NAME_CAPACITY];
    if (kind == OtherDesktopLock)
        lstrcpyA(lockName, SAVER_FULLSCREEN_LOCK ".another desktop");
    else
        FullScreenLockName(lockName, sizeof lockName);
    HANDLE lock = CreateMutexA(nullptr, TRUE, lockName);
    CHECK(lock != nullptr && GetLastError() != ERROR_ALREADY_EXISTS, "the lock was not taken (error %lu)",
          GetLastError());
    if (kind != LockOnly && kind != OtherDesktopLock) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = SAVER_CLASS_NAME;
        CHECK(RegisterClassA(&windowClass) != 0, "the saver class could not be registered");
        HWND saver = MakeWindow(SAVER_CLASS_NAME, SAVER_FULLSCREEN_TITLE, WS_EX_TOPMOST, WS_POPUP | WS_VISIBLE,
                                nullptr);
        CHECK(saver != nullptr, "the saver window was not made");
        if (kind != SaverWindow) {
            HWND dialog = MakeWindow(PlainClass, DialogTitle, WS_EX_TOPMOST,
                                     WS_POPUP | WS_CAPTION | (kind == HiddenDialog ? 0 : WS_VISIBLE), saver);
            CHECK(dialog != nullptr && GetWindow(dialog, GW_OWNER) == saver, "the owned window was not made");
            if (kind == DisabledDialog)
                EnableWindow(dialog, FALSE);
        }
    }
    if (holding) {
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ReadyEventName);
        CHECK(ready != nullptr, "the ready event is not there");
        if (ready != nullptr) {
            SetEvent(ready);
            CloseHandle(ready);
        }
        DWORD start = GetTickCount();
        while (MsgWaitForMultipleObjects(1, &done, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0 &&
               GetTickCount() - start < 60000)
            harness::PumpMessagesFor(0);
    }
    CloseHandle(lock);
    CloseHandle(done);
}

static DWORD WINAPI HoldInOtherProcess(LPVOID)
{
    return harness::RunSelf("--case other_process_holds_a_running_saver", 90000);
}

static bool LockIsHeld(void)
{
    char lockName[SAVER_LOCK_NAME_CAPACITY];
    FullScreenLockName(lockName, sizeof lockName);
    HANDLE lock = OpenMutexA(SYNCHRONIZE, FALSE, lockName);
    if (lock != nullptr)
        CloseHandle(lock);
    return lock != nullptr;
}

static HWND expectedForeground;

static bool ForegroundIsExpected(void)
{
    return GetForegroundWindow() == expectedForeground;
}

// The windows the start asked to bring forward.
static HWND broughtForward[4];
static int broughtForwardCount;
static BOOL(WINAPI* platformSetForegroundWindow)(HWND window);

static BOOL WINAPI RecordSetForegroundWindow(HWND window)
{
    if (broughtForwardCount < 4)
        broughtForward[broughtForwardCount] = window;
    ++broughtForwardCount;
    return platformSetForegroundWindow(window);
}

struct GiveWayRow {
    const char* name;
    HeldKind held;
    enum { Nothing, Saver, Dialog } front;  // what the start brings forward
    // Whether the platform's foreground is checked too. Under Wine 8, bringing forward a window whose
    // owned window is disabled or hidden hands the foreground on to the desktop a moment later, and a
    // process's windows brought forward after another process of the same kind went may end there too;
    // the password dialog, the case that matters, is checked for real, first.
    bool foregroundChecked;
};

static const GiveWayRow GiveWayRows[] = {
    { "the lock of a run that has no window yet", LockOnly, GiveWayRow::Nothing, true },
    { "a saver showing its password dialog", EnabledDialog, GiveWayRow::Dialog, true },
    { "a saver whose owned window is disabled", DisabledDialog, GiveWayRow::Saver, false },
    { "a saver whose owned window is hidden", HiddenDialog, GiveWayRow::Saver, false },
    { "a saver window alone", SaverWindow, GiveWayRow::Saver, false },
};

TEST_CASE(full_screen_start_gives_way_and_brings_the_front_window_forward)
{
    SaverState.instance = GetModuleHandleA(nullptr);
    platformSetForegroundWindow = reinterpret_cast<BOOL(WINAPI*)(HWND)>(
        harness::HookImport("USER32.dll", "SetForegroundWindow", reinterpret_cast<void*>(RecordSetForegroundWindow)));
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, DoneEventName);
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, ReadyEventName);
    HWND bystander = MakeWindow(PlainClass, BystanderTitle, 0, WS_POPUP | WS_CAPTION | WS_VISIBLE, nullptr);
    CHECK(bystander != nullptr, "the bystander window was not made");

    for (const GiveWayRow& row : GiveWayRows) {
        ResetEvent(done);
        char kind[8];
        snprintf(kind, sizeof kind, "%d", row.held);
        SetEnvironmentVariableA(HoldVariable, kind);
        HANDLE holder = CreateThread(nullptr, 0, HoldInOtherProcess, nullptr, 0, nullptr);
        // Set by the other process once its lock and windows are all in place.
        CHECK(WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0, "%s: the other process did not get ready", row.name);
        HWND saver = FindWindowA(SAVER_CLASS_NAME, SAVER_FULLSCREEN_TITLE);
        HWND dialog = FindWindowA(nullptr, DialogTitle);
        SetEnvironmentVariableA(HoldVariable, nullptr);
        CHECK(LockIsHeld(), "%s: the other process does not hold the lock", row.name);

        // The bystander holds the foreground, so that whatever the start brings forward shows.
        expectedForeground = bystander;
        SetForegroundWindow(bystander);
        CHECK(harness::PumpMessagesFor(5000, ForegroundIsExpected), "%s: the bystander did not get the foreground",
              row.name);

        broughtForwardCount = 0;
        int result = RunSaverWindow(nullptr);
        int asked = broughtForwardCount;
        CHECK(result == 0, "%s: RunSaverWindow returned %d", row.name, result);
        CHECK(SaverState.saverWindow == nullptr, "%s: a saver window was made", row.name);
        WNDCLASSA unused;
        CHECK(!GetClassInfoA(SaverState.instance, SAVER_CLASS_NAME, &unused), "%s: the class was registered", row.name);
        CHECK(GetModuleHandleA("PASSWORD.CPL") == nullptr, "%s: the password check was armed", row.name);

        HWND front = row.front == GiveWayRow::Dialog ? dialog : row.front == GiveWayRow::Saver ? saver : nullptr;
        if (front == nullptr) {
            CHECK(asked == 0, "%s: %d windows were brought forward, the first %p", row.name, asked,
                  static_cast<void*>(broughtForward[0]));
        } else {
            CHECK(asked == 1 && broughtForward[0] == front,
                  "%s: %d windows were brought forward, the first %p (saver %p, dialog %p), expected only %p", row.name,
                  asked, static_cast<void*>(broughtForward[0]), static_cast<void*>(saver), static_cast<void*>(dialog),
                  static_cast<void*>(front));
        }
        if (row.foregroundChecked) {
            expectedForeground = front != nullptr ? front : bystander;
            harness::PumpMessagesFor(5000, ForegroundIsExpected);
            // Settled: nothing else takes the front a moment later.
            harness::PumpMessagesFor(300);
            HWND foreground = GetForegroundWindow();
            CHECK(foreground == expectedForeground,
                  "%s: the foreground window is %p (saver %p, dialog %p, bystander %p), expected %p", row.name,
                  static_cast<void*>(foreground), static_cast<void*>(saver), static_cast<void*>(dialog),
                  static_cast<void*>(bystander), static_cast<void*>(expectedForeground));
        }

        // The front comes back here before the other process ends, so that its windows go while in the back.
        expectedForeground = bystander;
        SetForegroundWindow(bystander);
        harness::PumpMessagesFor(5000, ForegroundIsExpected);
        SetEvent(done);
        CHECK(WaitForSingleObject(holder, 30000) == WAIT_OBJECT_0, "%s: the other process did not end", row.name);
        DWORD holderResult = 0xFFFFFFFFu;
        GetExitCodeThread(holder, &holderResult);
        CHECK(holderResult == 0, "%s: the other process ended with %lu", row.name, holderResult);
        CloseHandle(holder);
    }
    DestroyWindow(bystander);
    CloseHandle(ready);
    CloseHandle(done);
}

static VOID CALLBACK CloseTheSaver(HWND, UINT, UINT_PTR, DWORD)
{
    if (SaverState.saverWindow != nullptr)
        PostMessageA(SaverState.saverWindow, WM_CLOSE, 0, 0);
}

// A saver on a desktop of its own (a Wine virtual desktop, say) holds a lock of that desktop's own.
TEST_CASE(a_lock_of_another_desktop_does_not_stop_the_run)
{
    SaverState.instance = GetModuleHandleA(nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, DoneEventName);
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, ReadyEventName);
    char kind[8];
    snprintf(kind, sizeof kind, "%d", OtherDesktopLock);
    SetEnvironmentVariableA(HoldVariable, kind);
    HANDLE holder = CreateThread(nullptr, 0, HoldInOtherProcess, nullptr, 0, nullptr);
    CHECK(WaitForSingleObject(ready, 30000) == WAIT_OBJECT_0, "the other process did not get ready");
    SetEnvironmentVariableA(HoldVariable, nullptr);

    UINT_PTR closer = SetTimer(nullptr, 0, 1000, CloseTheSaver);
    int result = RunSaverWindow(nullptr);
    KillTimer(nullptr, closer);
    CHECK(result == 0, "RunSaverWindow returned %d", result);
    CHECK(SaverState.saverWindow != nullptr, "the run gave way to the lock of another desktop");

    SetEvent(done);
    CHECK(WaitForSingleObject(holder, 30000) == WAIT_OBJECT_0, "the other process did not end");
    CloseHandle(holder);
    CloseHandle(ready);
    CloseHandle(done);
}
