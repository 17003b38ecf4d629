// The PASSWORD.CPL stand-in: VerifyScreenSavePwd asks for the screen-saver password over the saver window.
#include "password_store.h"
#include "standin_resource.h"

// Left alone this long, the dialog ends as a refusal: the saver goes on saving the screen and asks
// again on the next input.
static const DWORD IdleTimeoutMs = 30000;
static const UINT_PTR IdleTimerId = 1;
static const UINT IdleCheckPeriodMs = 500;
// Posted to the dialog when its owner took the front: the dialog comes back over it.
static const UINT WM_PRESENT_AGAIN = WM_APP + 1;

static DWORD verifyDialogOpenedTick;

// Milliseconds since the later of the dialog's opening and the last input on the desktop.
static DWORD IdleTime(void)
{
    DWORD now = GetTickCount();
    DWORD idle = now - verifyDialogOpenedTick;
    LASTINPUTINFO lastInput = {};
    lastInput.cbSize = sizeof lastInput;
    if (GetLastInputInfo(&lastInput) && now - lastInput.dwTime < idle)
        idle = now - lastInput.dwTime;
    return idle;
}

static INT_PTR OpenVerifyDialog(HWND dialog)
{
    LimitPasswordBox(dialog, IDC_VERIFY_PASSWORD);
    PresentPasswordDialog(dialog, IDC_VERIFY_PASSWORD);
    verifyDialogOpenedTick = GetTickCount();
    SetTimer(dialog, IdleTimerId, IdleCheckPeriodMs, nullptr);
    return FALSE;  // the focus is set
}

// The saver it stands over is topmost too: whoever brings the saver forward must not bury the dialog.
// It stays where it is (the user may have moved it).
static void PresentAgain(HWND dialog)
{
    SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    BringPasswordDialogForward(dialog, IDC_VERIFY_PASSWORD);
}

// The dialog on a monitor that went away is on no screen at all: it comes back where the cursor is.
// And with the focus on no window, keys reach nobody and only the mouse would bring them back.
static void KeepInReach(HWND dialog)
{
    if (MonitorFromWindow(dialog, MONITOR_DEFAULTTONULL) == nullptr)
        CentreOnCursorMonitor(dialog);
    if (GetForegroundWindow() == dialog && GetFocus() == nullptr)
        SetFocus(GetDlgItem(dialog, IDC_VERIFY_PASSWORD));
}

static INT_PTR WatchVerifyDialog(HWND dialog)
{
    if (IdleTime() >= IdleTimeoutMs) {
        KillTimer(dialog, IdleTimerId);
        SetDlgItemTextW(dialog, IDC_VERIFY_PASSWORD, L"");
        EndDialog(dialog, FALSE);
    } else if (GetForegroundWindow() == GetWindow(dialog, GW_OWNER)) {
        PresentAgain(dialog);
    } else {
        KeepInReach(dialog);
    }
    return TRUE;
}

static INT_PTR NoteActivation(HWND dialog, WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == WA_INACTIVE && reinterpret_cast<HWND>(lParam) != nullptr &&
        reinterpret_cast<HWND>(lParam) == GetWindow(dialog, GW_OWNER))
        PostMessageW(dialog, WM_PRESENT_AGAIN, 0, 0);
    return FALSE;
}

// A wrong password ends the dialog as well: the saver keeps running and asks again on the next input.
static INT_PTR CheckTypedPassword(HWND dialog)
{
    WCHAR typed[PASSWORD_CAPACITY];
    // A text longer than a password can be matches nothing: it is never cut to fit.
    BOOL matches = TakePasswordText(dialog, IDC_VERIFY_PASSWORD, typed) && PasswordMatches(typed);
    WipePasswordText(typed);
    KillTimer(dialog, IdleTimerId);
    EndDialog(dialog, matches ? TRUE : FALSE);
    return TRUE;
}

static INT_PTR CancelVerifyDialog(HWND dialog)
{
    SetDlgItemTextW(dialog, IDC_VERIFY_PASSWORD, L"");
    KillTimer(dialog, IdleTimerId);
    EndDialog(dialog, FALSE);
    return TRUE;
}

static INT_PTR CALLBACK VerifyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OpenVerifyDialog(dialog);

    case WM_TIMER:
        if (wParam != IdleTimerId)
            break;
        return WatchVerifyDialog(dialog);

    case WM_ACTIVATE:
        return NoteActivation(dialog, wParam, lParam);

    case WM_PRESENT_AGAIN:
        PresentAgain(dialog);
        return TRUE;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            return CheckTypedPassword(dialog);
        case IDCANCEL:
            return CancelVerifyDialog(dialog);
        }
        break;
    }
    return FALSE;
}

// Nonzero when the user has proved the password, or when none is set (then nothing is shown).
extern "C" BOOL WINAPI VerifyScreenSavePwd(HWND saver)
{
    if (ReadStoreState() == StoreEmpty)
        return TRUE;
    // A damaged record still asks, and nothing typed matches it.
    return DialogBoxParamW(StandinInstance(), MAKEINTRESOURCEW(IDD_VERIFY_PASSWORD), saver, VerifyDialogProc, 0) ==
           TRUE;
}
