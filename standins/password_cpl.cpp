// The PASSWORD.CPL stand-in: VerifyScreenSavePwd asks for the screen-saver password over the saver window.
#include "password_store.h"
#include "standin_resource.h"

static INT_PTR OpenVerifyDialog(HWND dialog)
{
    LimitPasswordBox(dialog, IDC_VERIFY_PASSWORD);
    PresentPasswordDialog(dialog, IDC_VERIFY_PASSWORD);
    return FALSE;  // the focus is set
}

// A wrong password ends the dialog as well: the saver keeps running and asks again on the next input.
static INT_PTR CheckTypedPassword(HWND dialog)
{
    WCHAR typed[PASSWORD_CAPACITY];
    TakePasswordText(dialog, IDC_VERIFY_PASSWORD, typed);
    BOOL matches = PasswordMatches(typed);
    WipePasswordText(typed);
    EndDialog(dialog, matches ? TRUE : FALSE);
    return TRUE;
}

static INT_PTR CancelVerifyDialog(HWND dialog)
{
    SetDlgItemTextW(dialog, IDC_VERIFY_PASSWORD, L"");
    EndDialog(dialog, FALSE);
    return TRUE;
}

static INT_PTR CALLBACK VerifyDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return OpenVerifyDialog(dialog);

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
