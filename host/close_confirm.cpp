// The close decision: at once when no password check is armed, otherwise by asking the check
// through a password request to the saver window, at most once per 200 ms after the previous answer.
#include "saver_host.h"

// Attempts, each removing at most one pending tick, before the check's dialog comes up.
static const int TimerTicksDropped = 2;

static void DropPendingTimerTicks(HWND window)
{
    MSG tick;
    for (int attempt = 0; attempt < TimerTicksDropped; ++attempt)
        PeekMessageA(&tick, window, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD);
}

BOOL ConfirmClose(HWND window)
{
    // The check's own dialog may send a further close: refused, without a second request.
    if (SaverState.checkingPassword)
        return 0;
    if (!IsArmed()) {
        SaverState.closeConfirmed = 1;
        return 1;
    }
    if (IsCloseThrottled(SaverState.lastCheckTick, GetTickCount()))
        return 0;

    SaverState.checkingPassword = TRUE;
    DropPendingTimerTicks(window);
    SaverState.closeConfirmed = static_cast<BOOL>(SendMessageA(window, SAVER_PASSWORD_REQUEST, 0, 0));
    SaverState.checkingPassword = FALSE;

    if (!SaverState.closeConfirmed)
        SetCursor(nullptr);
    SaverState.lastCheckTick = GetTickCount();
    return SaverState.closeConfirmed;
}
