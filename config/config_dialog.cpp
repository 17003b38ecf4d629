// The settings dialog: a scroll bar between "Fast" (1) and "Slow" (10), stored on OK, dropped on Cancel.
#include "../host/saver_host.h"
#include "../display/speed_setting.h"
#include "../resources/resource.h"
#include "speed_rules.h"

BOOL WINAPI RegisterConfigClasses(HINSTANCE)
{
    return TRUE;
}

static INT_PTR OpenDialog(HWND dialog)
{
    SpeedSetting.redrawSpeed = OpeningSpeed(ReadStoredSpeed());
    HWND scrollBar = GetDlgItem(dialog, IDC_SPEED_SCROLL);
    SetScrollRange(scrollBar, SB_CTL, FastestSpeed, SlowestSpeed, FALSE);
    SetScrollPos(scrollBar, SB_CTL, SpeedSetting.redrawSpeed, TRUE);
    // Placed by its owner when it has one; without, it would open in the screen's corner, behind
    // whatever holds the front.
    if (GetWindow(dialog, GW_OWNER) == nullptr) {
        CentreOnCursorMonitor(dialog);
        SetForegroundWindow(dialog);
    }
    // The platform then gives the focus to the first tab stop, OK.
    return TRUE;
}

static INT_PTR Scroll(WPARAM wParam, LPARAM lParam)
{
    ScrollOutcome outcome = ScrollSpeed(SpeedSetting.redrawSpeed, LOWORD(wParam), HIWORD(wParam));
    SpeedSetting.redrawSpeed = outcome.speed;
    if (outcome.moveThumb)
        SetScrollPos(reinterpret_cast<HWND>(lParam), SB_CTL, SpeedSetting.redrawSpeed, TRUE);
    return outcome.answer;
}

static INT_PTR StoreAndClose(HWND dialog)
{
    char speedText[12];
    wsprintfA(speedText, "%ld", SpeedSetting.redrawSpeed);
    if (!WritePrivateProfileStringA(SpeedSetting.sectionName, SPEED_KEY_NAME, speedText,
                                    SpeedSetting.profileFileName)) {
        // A setting that was not stored is not reported as stored.
        char reason[160];
        wsprintfA(reason, "The speed could not be stored in %s (error %lu).", SpeedSetting.profileFileName,
                  GetLastError());
        MessageBoxA(dialog, reason, "Screen Saver", MB_OK | MB_ICONERROR);
        EndDialog(dialog, FALSE);
        return TRUE;
    }
    EndDialog(dialog, TRUE);
    return TRUE;
}

extern "C" INT_PTR WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OpenDialog(dialog);

    case WM_HSCROLL:
        return Scroll(wParam, lParam);

    case WM_COMMAND:
        // IDOK and IDCANCEL (Enter with no default, Esc, the close box) leave the dialog open.
        switch (LOWORD(wParam)) {
        case IDC_SPEED_OK:
            return StoreAndClose(dialog);
        case IDC_SPEED_CANCEL:
            EndDialog(dialog, FALSE);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}
