// The armed saver's hold on the front: while the password check is armed, the saver (or the password
// box it shows) stays the foreground window and the top of the topmost band against every other program.
#include "saver_host.h"

// Another program that takes the front loses it within this, which keeps the armed idle cost to a few
// window-manager calls a second.
static const UINT FrontWatchPeriodMs = 200;
// Ticks after a take-back on which the keyboard focus is given again (see RenewFocus): two seconds.
static const UINT RefocusTicks = 10;

typedef BOOL(WINAPI* LockForegroundProc)(UINT lockCode);

static struct {
    UINT_PTR watch;
    UINT refocusTicksLeft;
    // Looked up: systems before Windows 2000 lack it, and the module runs there without the lock.
    LockForegroundProc lockForeground;
} FrontGuard = { 0, 0, nullptr };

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

// A thread timer: it also runs while the password box's own message loop does.
static VOID CALLBACK WatchFront(HWND, UINT, UINT_PTR, DWORD)
{
    HWND saver = SaverState.saverWindow;
    if (SaverState.closeConfirmed || !IsWindow(saver))
        return;
    BOOL foregroundLost = OtherProgramHasForeground();
    if (foregroundLost || OtherProgramIsAbove(saver)) {
        TakeFrontBack(saver, FrontWindowOf(saver), foregroundLost);
    } else if (FrontGuard.refocusTicksLeft > 0) {
        --FrontGuard.refocusTicksLeft;
        RenewFocus(FrontWindowOf(saver));
    }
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
    FrontGuard.watch = SetTimer(nullptr, 0, FrontWatchPeriodMs, WatchFront);
}

void StopFrontGuard(void)
{
    if (FrontGuard.watch == 0)
        return;
    KillTimer(nullptr, FrontGuard.watch);
    FrontGuard.watch = 0;
    LockForeground(LSFW_UNLOCK);
}
