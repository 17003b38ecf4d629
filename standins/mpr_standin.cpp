// The MPR.DLL stand-in: PwdChangePasswordA sets, changes or removes the screen-saver password ("SCRSAVE").
#include "password_store.h"
#include "standin_resource.h"

#include <winnetwk.h>

static const char screenSaverProvider[] = "SCRSAVE";

// The old password is asked for only while one is set.
static void ShowOldPasswordBox(HWND dialog, BOOL show)
{
    static const int ids[] = {IDC_OLD_LABEL, IDC_OLD_PASSWORD};
    for (int id : ids) {
        HWND control = GetDlgItem(dialog, id);
        ShowWindow(control, show ? SW_SHOW : SW_HIDE);
        EnableWindow(control, show);
    }
}

static INT_PTR OpenChangeDialog(HWND dialog)
{
    BOOL passwordSet = ReadStoreState() != StoreEmpty;
    ShowOldPasswordBox(dialog, passwordSet);
    LimitPasswordBox(dialog, IDC_OLD_PASSWORD);
    LimitPasswordBox(dialog, IDC_NEW_PASSWORD);
    LimitPasswordBox(dialog, IDC_CONFIRM_PASSWORD);
    PresentPasswordDialog(dialog, passwordSet ? IDC_OLD_PASSWORD : IDC_NEW_PASSWORD);
    return FALSE;  // the focus is set
}

static void Refuse(HWND dialog, LPCWSTR reason, int focusId)
{
    WCHAR caption[80];
    GetWindowTextW(dialog, caption, sizeof caption / sizeof caption[0]);
    MessageBoxW(dialog, reason, caption, MB_OK | MB_ICONEXCLAMATION);
    SetFocus(GetDlgItem(dialog, focusId));
}

// Both buffers are zero after their text, so the whole length is compared, in constant time.
static BOOL SameText(LPCWSTR a, LPCWSTR b)
{
    volatile WCHAR difference = 0;
    for (int i = 0; i < PASSWORD_CAPACITY; ++i)
        difference = difference | static_cast<WCHAR>(a[i] ^ b[i]);
    return difference == 0;
}

// Removing the password is asked about first: an empty new password is easily given by mistake.
static BOOL RemovalConfirmed(HWND dialog)
{
    WCHAR caption[80];
    GetWindowTextW(dialog, caption, sizeof caption / sizeof caption[0]);
    return MessageBoxW(dialog,
                       L"The new password is empty. Remove the screen saver password, so that the screen saver "
                       L"no longer asks for one?",
                       caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// Every box is emptied on OK; a refusal asks for all three again.
static INT_PTR ApplyChange(HWND dialog)
{
    WCHAR oldText[PASSWORD_CAPACITY], newText[PASSWORD_CAPACITY], confirmText[PASSWORD_CAPACITY];
    // All three are taken (and their boxes emptied) whatever the first one holds.
    BOOL oldFits = TakePasswordText(dialog, IDC_OLD_PASSWORD, oldText);
    BOOL newFits = TakePasswordText(dialog, IDC_NEW_PASSWORD, newText);
    BOOL confirmFits = TakePasswordText(dialog, IDC_CONFIRM_PASSWORD, confirmText);
    // The record is read again: a password set since the dialog opened must be proved too.
    BOOL passwordSet = ReadStoreState() != StoreEmpty;
    if (passwordSet && !(oldFits && PasswordMatches(oldText))) {
        ShowOldPasswordBox(dialog, TRUE);
        Refuse(dialog, L"The old password is not correct.", IDC_OLD_PASSWORD);
    } else if (!newFits || !confirmFits) {
        Refuse(dialog, L"The new password is longer than 256 characters.", IDC_NEW_PASSWORD);
    } else if (!SameText(newText, confirmText)) {
        Refuse(dialog, L"The new password and its confirmation do not match.", IDC_NEW_PASSWORD);
    } else if (newText[0] == L'\0' && passwordSet && !RemovalConfirmed(dialog)) {
        SetFocus(GetDlgItem(dialog, IDC_NEW_PASSWORD));
    } else if (!(newText[0] != L'\0' ? StorePassword(newText) : ClearPassword())) {
        Refuse(dialog, L"The password could not be stored.", IDC_NEW_PASSWORD);
    } else {
        EndDialog(dialog, WN_SUCCESS);
    }
    WipePasswordText(oldText);
    WipePasswordText(newText);
    WipePasswordText(confirmText);
    return TRUE;
}

static INT_PTR CancelChange(HWND dialog)
{
    SetDlgItemTextW(dialog, IDC_OLD_PASSWORD, L"");
    SetDlgItemTextW(dialog, IDC_NEW_PASSWORD, L"");
    SetDlgItemTextW(dialog, IDC_CONFIRM_PASSWORD, L"");
    EndDialog(dialog, WN_CANCEL);
    return TRUE;
}

static INT_PTR CALLBACK ChangeDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return OpenChangeDialog(dialog);

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            return ApplyChange(dialog);
        case IDCANCEL:
            return CancelChange(dialog);
        }
        break;
    }
    return FALSE;
}

// WN_SUCCESS after a change, WN_CANCEL after Cancel; other providers are not ours.
extern "C" DWORD WINAPI PwdChangePasswordA(LPCSTR provider, HWND parent, DWORD, LPVOID)
{
    if (provider == nullptr || lstrcmpiA(provider, screenSaverProvider) != 0)
        return WN_BAD_PROVIDER;
    INT_PTR result =
        DialogBoxParamW(StandinInstance(), MAKEINTRESOURCEW(IDD_CHANGE_PASSWORD), parent, ChangeDialogProc, 0);
    return result == -1 ? WN_WINDOWS_ERROR : static_cast<DWORD>(result);
}
