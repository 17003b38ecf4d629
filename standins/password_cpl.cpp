// The PASSWORD.CPL stand-in: VerifyScreenSavePwd asks for the screen-saver password over the saver window.
#include "password_store.h"
#include "retry_wait.h"
#include "standin_resource.h"

// Left alone this long, the dialog ends as a refusal: the saver goes on saving the screen and asks
// again on the next input.
static const DWORD IdleTimeoutMs = 30000;
static const UINT_PTR IdleTimerId = 1;
static const UINT IdleCheckPeriodMs = 500;
// While a wait after a wrong password runs: its line counts down, and an OK given meanwhile is checked
// when it ends.
static const UINT_PTR RetryTimerId = 2;
static const UINT RetryCheckPeriodMs = 100;
// Posted to the dialog when its owner took the front: the dialog comes back over it.
static const UINT WM_PRESENT_AGAIN = WM_APP + 1;

static DWORD verifyDialogOpenedTick;
// A key the saver's input hold took reaches the dialog as a message, which the desktop's last input does
// not count: the dialog counts its keys itself.
static DWORD lastKeyTick;

// The wrong passwords in a row and the wait they earned, for the whole process: the dialog is made anew
// for each close request, and a guess must cost as much in the next one. A new run of the saver starts
// from none: a run ends only with the right password or with its process, and whoever can end the
// process is past the lock already.
static uint32_t wrongInARow;
static DWORD lastWrongTick;
static DWORD retryWaitMs;

// The one dialog of the process at a time: whether it is ending itself (the only hide it allows), its
// answer once it has one, and whether an OK came during the wait.
static BOOL dialogEnding;
static BOOL ownerDisabled;  // by the dialog, which gives the owner its input back when it ends
static BOOL answered;
static BOOL answer;
static BOOL checkHeld;
static HHOOK minMaxHook;
static HWND verifyDialog;

// Milliseconds since the latest of the dialog's opening, its last key and the last input on the desktop.
static DWORD IdleTime(void)
{
    DWORD now = GetTickCount();
    DWORD idle = now - verifyDialogOpenedTick;
    if (now - lastKeyTick < idle)
        idle = now - lastKeyTick;
    LASTINPUTINFO lastInput = {};
    lastInput.cbSize = sizeof lastInput;
    if (GetLastInputInfo(&lastInput) && now - lastInput.dwTime < idle)
        idle = now - lastInput.dwTime;
    return idle;
}

// What is left of the wait; once it is over it stays over (the tick count wraps after 49 days).
static DWORD RetryWaitLeft(void)
{
    DWORD waited = GetTickCount() - lastWrongTick;
    if (waited >= retryWaitMs)
        retryWaitMs = 0;
    return retryWaitMs - (retryWaitMs != 0 ? waited : 0);
}

static void NoteAnswer(BOOL wrong)
{
    if (!wrong) {
        wrongInARow = 0;
        retryWaitMs = 0;
        return;
    }
    if (wrongInARow < 0xFFFFFFFFu)
        ++wrongInARow;
    lastWrongTick = GetTickCount();
    retryWaitMs = RetryWaitMs(wrongInARow);
}

static void ShowRetryWait(HWND dialog, DWORD left)
{
    WCHAR line[64] = L"";
    if (left != 0)
        wsprintfW(line, L"Wrong password. Try again in %lu s.", static_cast<unsigned long>(RetrySecondsShown(left)));
    SetDlgItemTextW(dialog, IDC_VERIFY_NOTICE, line);
}

// As a modal dialog ends: the owner takes input again before the dialog goes, so that the activation
// falls back to it.
static void EndVerifyDialog(HWND dialog, BOOL result)
{
    dialogEnding = TRUE;
    answered = TRUE;
    answer = result;
    KillTimer(dialog, IdleTimerId);
    KillTimer(dialog, RetryTimerId);
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (ownerDisabled && owner != nullptr)
        EnableWindow(owner, TRUE);
    SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
}

// Another program may minimise or maximise the dialog by any route (ShowWindow, a system command); every
// one passes this hook of the dialog's thread first.
static LRESULT CALLBACK RefuseMinMax(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_MINMAX && reinterpret_cast<HWND>(wParam) == verifyDialog && LOWORD(lParam) != SW_RESTORE &&
        LOWORD(lParam) != SW_SHOWNORMAL && LOWORD(lParam) != SW_SHOW)
        return 1;
    return CallNextHookEx(minMaxHook, code, wParam, lParam);
}

static INT_PTR OpenVerifyDialog(HWND dialog)
{
    verifyDialog = dialog;
    dialogEnding = FALSE;
    checkHeld = FALSE;
    minMaxHook = SetWindowsHookExW(WH_CBT, RefuseMinMax, nullptr, GetCurrentThreadId());
    LimitPasswordBox(dialog, IDC_VERIFY_PASSWORD);
    GuardPasswordBox(dialog, IDC_VERIFY_PASSWORD);
    DWORD left = RetryWaitLeft();
    ShowRetryWait(dialog, left);
    if (left != 0)
        SetTimer(dialog, RetryTimerId, RetryCheckPeriodMs, nullptr);
    PresentPasswordDialog(dialog, IDC_VERIFY_PASSWORD);
    verifyDialogOpenedTick = GetTickCount();
    lastKeyTick = verifyDialogOpenedTick;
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
    // An OK held for the end of the wait is an answer on its way, not a dialog left alone.
    if (IdleTime() >= IdleTimeoutMs && !checkHeld) {
        EmptyPasswordBox(dialog, IDC_VERIFY_PASSWORD);
        EndVerifyDialog(dialog, FALSE);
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
// An empty box is no guess: it is refused without counting.
static INT_PTR CheckTypedPassword(HWND dialog)
{
    WCHAR typed[PASSWORD_CAPACITY];
    // A text longer than a password can be matches nothing: it is never cut to fit.
    BOOL fits = TakePasswordText(dialog, IDC_VERIFY_PASSWORD, typed);
    BOOL matches = fits && PasswordMatches(typed);
    if (!fits || typed[0] != L'\0')
        NoteAnswer(!matches);
    WipePasswordText(typed);
    EndVerifyDialog(dialog, matches ? TRUE : FALSE);
    return TRUE;
}

// During the wait nothing is checked: an OK then is kept and answered when the wait ends.
static INT_PTR TakeOk(HWND dialog)
{
    if (RetryWaitLeft() == 0)
        return CheckTypedPassword(dialog);
    checkHeld = TRUE;
    return TRUE;
}

static INT_PTR FollowRetryWait(HWND dialog)
{
    DWORD left = RetryWaitLeft();
    ShowRetryWait(dialog, left);
    if (left != 0)
        return TRUE;
    KillTimer(dialog, RetryTimerId);
    if (checkHeld)
        return CheckTypedPassword(dialog);
    return TRUE;
}

static INT_PTR CancelVerifyDialog(HWND dialog)
{
    EmptyPasswordBox(dialog, IDC_VERIFY_PASSWORD);
    EndVerifyDialog(dialog, FALSE);
    return TRUE;
}

// Only the dialog hides itself, when it ends; anyone else's hide leaves it shown and in front.
static INT_PTR KeepShown(HWND dialog, LPARAM lParam)
{
    WINDOWPOS* position = reinterpret_cast<WINDOWPOS*>(lParam);
    if (!dialogEnding && (position->flags & SWP_HIDEWINDOW) != 0) {
        position->flags &= ~SWP_HIDEWINDOW;
        PostMessageW(dialog, WM_PRESENT_AGAIN, 0, 0);
    }
    return FALSE;
}

static BOOL RefusedSystemCommand(WPARAM wParam)
{
    switch (wParam & 0xFFF0) {
    case SC_MINIMIZE:
    case SC_MAXIMIZE:
    case SC_CLOSE:
        return TRUE;
    }
    return FALSE;
}

// A refused message counts as handled: the dialog manager does nothing more with it.
static INT_PTR Refused(HWND dialog)
{
    SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
    return TRUE;
}

static INT_PTR CALLBACK VerifyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OpenVerifyDialog(dialog);

    case WM_TIMER:
        if (wParam == IdleTimerId)
            return WatchVerifyDialog(dialog);
        if (wParam == RetryTimerId)
            return FollowRetryWait(dialog);
        break;

    case WM_ACTIVATE:
        return NoteActivation(dialog, wParam, lParam);

    case WM_PRESENT_AGAIN:
        PresentAgain(dialog);
        return TRUE;

    case WM_WINDOWPOSCHANGING:
        return KeepShown(dialog, lParam);

    case WM_SYSCOMMAND:
        if (RefusedSystemCommand(wParam))
            return Refused(dialog);
        break;

    // Esc and Cancel end the dialog; a close, the dialog has no box for, only another program sends.
    case WM_CLOSE:
        return Refused(dialog);

    // The dialog's own end destroys it on its own thread; sent from elsewhere, these would take it apart.
    case WM_DESTROY:
    case WM_NCDESTROY:
        if (InSendMessage())
            return Refused(dialog);
        if (message == WM_DESTROY && minMaxHook != nullptr) {
            UnhookWindowsHookEx(minMaxHook);
            minMaxHook = nullptr;
        }
        break;

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            return TakeOk(dialog);
        case IDCANCEL:
            return CancelVerifyDialog(dialog);
        }
        break;
    }
    return FALSE;
}

// The dialog's modal loop, as the platform's would run it but for one thing: a quit message, which
// another program may post to the dialog or its thread, does not end it. Only an answer does.
static BOOL RunVerifyDialog(HWND saver)
{
    ownerDisabled = saver != nullptr && IsWindowEnabled(saver) && !EnableWindow(saver, FALSE);
    answered = FALSE;
    answer = FALSE;
    HWND dialog = CreateDialogParamW(StandinInstance(), MAKEINTRESOURCEW(IDD_VERIFY_PASSWORD), saver, VerifyDialogProc,
                                     0);
    if (dialog != nullptr) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        MSG message;
        while (!answered && IsWindow(dialog)) {
            BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == -1)
                break;
            if (got != 0 && message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST &&
                (message.hwnd == dialog || IsChild(dialog, message.hwnd)))
                lastKeyTick = GetTickCount();
            // A quit is taken from the queue and dropped.
            if (got != 0 && !IsDialogMessageW(dialog, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        dialogEnding = TRUE;
        DestroyWindow(dialog);
    }
    if (ownerDisabled && !IsWindowEnabled(saver))
        EnableWindow(saver, TRUE);
    return answered && answer;
}

// Nonzero when the user has proved the password, or when none is set (then nothing is shown).
extern "C" BOOL WINAPI VerifyScreenSavePwd(HWND saver)
{
    if (ReadStoreState() == StoreEmpty)
        return TRUE;
    // A damaged record still asks, and nothing typed matches it.
    return RunVerifyDialog(saver);
}
