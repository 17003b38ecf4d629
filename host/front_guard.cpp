// The armed saver's hold on the front: while the password check is armed, the saver (or the password
// box it shows) stays the foreground window and the top of the topmost band against every other program.
#include "saver_host.h"

// A window put above the saver goes back under it within this, the period of the look for one; the
// ticks after a take-back come as often.
static const UINT FrontWatchPeriodMs = 200;
// Ticks after a take-back on which the keyboard focus is given again (see RenewFocus): two seconds.
static const UINT RefocusTicks = 10;

typedef BOOL(WINAPI* LockForegroundProc)(UINT lockCode);

static struct {
    BOOL armed;
    // The thread timer of the ticks after an alert; none while all is well.
    UINT_PTR watch;
    UINT refocusTicksLeft;
    // Looked up: systems before Windows 2000 lack it, and the module runs there without the lock.
    LockForegroundProc lockForeground;
    // Counts the guard's starts and ends: a look's thread ends at its first wake after the start it
    // belongs to. Without that thread the timer runs all the time and looks itself.
    volatile LONG generation;
    BOOL lookRunning;
} FrontGuard = { FALSE, 0, 0, nullptr, 0, FALSE };

static BOOL IsOtherProgramsWindow(HWND window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process != GetCurrentProcessId();
}

// A foreground window of nobody's (the keys then reach no one) counts as another program's.
static BOOL OtherProgramHasForeground(void)
{
    HWND foreground = GetForegroundWindow();
    return foreground == nullptr || IsOtherProgramsWindow(foreground);
}

// Anything of another program over the saver covers the locked screen, under the box or over it.
static BOOL OtherProgramIsAbove(HWND saver)
{
    for (HWND above = GetWindow(saver, GW_HWNDPREV); above != nullptr; above = GetWindow(above, GW_HWNDPREV)) {
        if (IsWindowVisible(above) && IsOtherProgramsWindow(above))
            return TRUE;
    }
    return FALSE;
}

static void LockForeground(UINT lockCode)
{
    if (FrontGuard.lockForeground != nullptr)
        FrontGuard.lockForeground(lockCode);
}

// Activating the front window also asks for the X input focus under Wine: its X11 driver gives the focus
// itself to a window that no window manager looks after, as soon as that window gets the Win32 focus.
static void TakeFrontBack(HWND saver, HWND front, BOOL foregroundLost)
{
    // The saver first, then the box over it: both are topmost, and the box must stay on top.
    SetWindowPos(saver, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (front != saver)
        SetWindowPos(front, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (foregroundLost) {
        SetForegroundWindow(front);
        // The lock holds only while its caller has the foreground: it is asked again each time.
        LockForeground(LSFW_LOCK);
    }
    FrontGuard.refocusTicksLeft = RefocusTicks;
}

// Wine's X11 driver gives an unmanaged window the X input focus again when the window is mapped, which
// its program does a while after activating it: after a take-back the other program's window can take
// the X focus once more while the Win32 foreground stays here, and the keys then reach nobody. Giving
// the Win32 focus away and back makes the driver ask the X server for the focus again.
static void RenewFocus(HWND front)
{
    // A focus left in a window that is not the front one (a box being taken down) is not brought back.
    HWND focus = GetFocus();
    if (focus == nullptr || GetAncestor(focus, GA_ROOT) != front)
        focus = front;
    SetFocus(nullptr);
    SetFocus(focus);
}

static void EndTicks(void)
{
    if (FrontGuard.watch == 0)
        return;
    KillTimer(nullptr, FrontGuard.watch);
    FrontGuard.watch = 0;
}

// One look at the front; FALSE once there is nothing left to do (all well, the focus renewed enough).
static BOOL KeepFront(void)
{
    HWND saver = SaverState.saverWindow;
    if (SaverState.closeConfirmed || !IsWindow(saver))
        return FALSE;
    BOOL foregroundLost = OtherProgramHasForeground();
    if (foregroundLost || OtherProgramIsAbove(saver)) {
        TakeFrontBack(saver, FrontWindowOf(saver), foregroundLost);
        return TRUE;
    }
    if (FrontGuard.refocusTicksLeft == 0)
        return FALSE;
    --FrontGuard.refocusTicksLeft;
    RenewFocus(FrontWindowOf(saver));
    return TRUE;
}

// A thread timer: it also runs while the password box's own message loop does.
static VOID CALLBACK WatchFront(HWND, UINT, UINT_PTR, DWORD)
{
    if (!KeepFront() && FrontGuard.lookRunning)
        EndTicks();
}

// Between alerts the saver's thread does nothing for the front: a lost activation comes to it as a
// message (WM_ACTIVATEAPP), and only a window put above it without the activation, of which the
// platform says nothing, is looked for, here. A plain sleep costs Wine no server round trip, where
// the wake of a timer costs several.
static DWORD WINAPI LookAbove(LPVOID start)
{
    for (;;) {
        Sleep(FrontWatchPeriodMs);
        if (FrontGuard.generation != reinterpret_cast<LONG_PTR>(start))
            return 0;
        HWND saver = SaverState.saverWindow;
        if (OtherProgramIsAbove(saver))
            PostMessageA(saver, SAVER_FRONT_ALERT, 0, 0);
    }
}

void NoticeFrontLost(void)
{
    if (!FrontGuard.armed)
        return;
    if (KeepFront() && FrontGuard.watch == 0)
        FrontGuard.watch = SetTimer(nullptr, 0, FrontWatchPeriodMs, WatchFront);
}

void StartFrontGuard(void)
{
    if (SaverState.isPreview || SaverState.verifyPassword == nullptr)
        return;
    HMODULE user = GetModuleHandleA("USER32.DLL");
    if (user != nullptr)
        FrontGuard.lockForeground = reinterpret_cast<LockForegroundProc>(
            GetProcAddress(user, "LockSetForegroundWindow"));
    LockForeground(LSFW_LOCK);
    FrontGuard.refocusTicksLeft = 0;
    FrontGuard.armed = TRUE;
    // Not waited for when the guard ends (that would hold the saver's end up to a period): it only
    // passes window handles, which are safe to pass after their window has gone.
    LONG_PTR start = InterlockedIncrement(&FrontGuard.generation);
    HANDLE look = CreateThread(nullptr, 0, LookAbove, reinterpret_cast<LPVOID>(start), 0, nullptr);
    FrontGuard.lookRunning = look != nullptr;
    if (look != nullptr)
        CloseHandle(look);
    else
        FrontGuard.watch = SetTimer(nullptr, 0, FrontWatchPeriodMs, WatchFront);
}

void StopFrontGuard(void)
{
    if (!FrontGuard.armed)
        return;
    FrontGuard.armed = FALSE;
    InterlockedIncrement(&FrontGuard.generation);
    EndTicks();
    LockForeground(LSFW_UNLOCK);
}
