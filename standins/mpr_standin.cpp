// The MPR.DLL stand-in: PwdChangePasswordA sets, changes or removes the screen-saver password ("SCRSAVE").
#include "change_layout.h"
#include "password_store.h"
#include "standin_resource.h"

#include <winnetwk.h>

static const char screenSaverProvider[] = "SCRSAVE";

// The rows from the top, old password first; each control's spacing in the template's dialog units.
static const int rowLabels[] = { IDC_OLD_LABEL, IDC_NEW_LABEL, IDC_CONFIRM_LABEL };
static const int rowBoxes[] = { IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_PASSWORD };
enum {
    MarginUnits = 7,
    ColumnGapUnits = 3,
    BoxWidthUnits = 125,
    MinimumBoxWidthUnits = 40,
    BoxHeightUnits = 13,
    RowPitchUnits = 18,
    ButtonsGapUnits = 15,
    ButtonWidthUnits = 50,
    ButtonHeightUnits = 14,
    ButtonGapUnits = 6,
    // A label exactly as wide as its text's advance loses its last word to the static control's word
    // wrap (the glyphs' ink reaches past the advance): this much more is kept.
    LabelSlackUnits = 2,
};

static int UnitsAcross(HWND dialog, int units)
{
    RECT r = { 0, 0, units, 0 };
    MapDialogRect(dialog, &r);
    return r.right;
}

static int UnitsDown(HWND dialog, int units)
{
    RECT r = { 0, 0, 0, units };
    MapDialogRect(dialog, &r);
    return r.bottom;
}

// The widest of the labels' texts in the dialog's font, and its height.
static SIZE MeasureLabels(HWND dialog)
{
    SIZE widest = { 0, 0 };
    HDC dc = GetDC(dialog);
    if (dc == nullptr)
        return widest;
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    for (int id : rowLabels) {
        WCHAR text[80];
        GetDlgItemTextW(dialog, id, text, sizeof text / sizeof text[0]);
        RECT r = { 0, 0, 0, 0 };
        DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_SINGLELINE);
        if (r.right > widest.cx)
            widest.cx = r.right;
        if (r.bottom > widest.cy)
            widest.cy = r.bottom;
    }
    SelectObject(dc, previous);
    ReleaseDC(dialog, dc);
    return widest;
}

// The width the frame may take: the work area of the cursor's monitor, where the dialog is centred.
static int WorkAreaWidth(void)
{
    POINT cursor = {};
    GetCursorPos(&cursor);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return GetSystemMetrics(SM_CXSCREEN);
    return monitor.rcWork.right - monitor.rcWork.left;
}

static void Place(HWND dialog, int id, const LayoutBox& box)
{
    SetWindowPos(GetDlgItem(dialog, id), nullptr, box.left, box.top, box.width, box.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The dialog grows with its text (the dialog units grow with the font, the labels with their words) and
// stays within the work area's width at any DPI; a row that is not shown leaves no band.
static void ArrangeRows(HWND dialog, BOOL showOld)
{
    static const int oldRow[] = { IDC_OLD_LABEL, IDC_OLD_PASSWORD };
    for (int id : oldRow) {
        HWND control = GetDlgItem(dialog, id);
        ShowWindow(control, showOld ? SW_SHOW : SW_HIDE);
        EnableWindow(control, showOld);
    }
    RECT frame, client;
    if (!GetWindowRect(dialog, &frame) || !GetClientRect(dialog, &client))
        return;
    int frameWidth = (frame.right - frame.left) - client.right;
    int frameHeight = (frame.bottom - frame.top) - client.bottom;
    SIZE label = MeasureLabels(dialog);
    ChangeLayoutInput input = {
        UnitsAcross(dialog, MarginUnits),
        UnitsAcross(dialog, ColumnGapUnits),
        label.cx + UnitsAcross(dialog, LabelSlackUnits),
        label.cy,
        UnitsAcross(dialog, BoxWidthUnits),
        UnitsAcross(dialog, MinimumBoxWidthUnits),
        UnitsDown(dialog, BoxHeightUnits),
        UnitsDown(dialog, RowPitchUnits),
        UnitsDown(dialog, ButtonsGapUnits),
        UnitsAcross(dialog, ButtonWidthUnits),
        UnitsDown(dialog, ButtonHeightUnits),
        UnitsAcross(dialog, ButtonGapUnits),
        showOld ? 3 : 2,
        WorkAreaWidth() - frameWidth,
    };
    ChangeLayout layout = LayOutChangeDialog(input);
    int first = showOld ? 0 : 1;
    for (int row = 0; row < input.rows; ++row) {
        Place(dialog, rowLabels[first + row], layout.labels[row]);
        Place(dialog, rowBoxes[first + row], layout.boxes[row]);
    }
    Place(dialog, IDOK, layout.ok);
    Place(dialog, IDCANCEL, layout.cancel);
    SetWindowPos(dialog, nullptr, 0, 0, layout.clientWidth + frameWidth, layout.clientHeight + frameHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

static INT_PTR OpenChangeDialog(HWND dialog)
{
    BOOL passwordSet = ReadStoreState() != StoreEmpty;
    ArrangeRows(dialog, passwordSet);
    LimitPasswordBox(dialog, IDC_OLD_PASSWORD);
    LimitPasswordBox(dialog, IDC_NEW_PASSWORD);
    LimitPasswordBox(dialog, IDC_CONFIRM_PASSWORD);
    for (int id : rowBoxes)
        GuardPasswordBox(dialog, id);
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
        ArrangeRows(dialog, TRUE);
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
    for (int id : rowBoxes)
        EmptyPasswordBox(dialog, id);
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
    INT_PTR result = DialogBoxParamW(StandinInstance(), MAKEINTRESOURCEW(IDD_CHANGE_PASSWORD), parent, ChangeDialogProc,
                                     0);
    return result == -1 ? WN_WINDOWS_ERROR : static_cast<DWORD>(result);
}
