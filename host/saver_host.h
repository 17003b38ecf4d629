// The saver host's process-wide record and the routines the drawing code and the settings dialog call or supply.
#pragma once
#include <windows.h>
#include <imm.h>

#include "close_rules.h"
#include "hold_rules.h"
#include "screen_area.h"

typedef BOOL(WINAPI* VerifyPasswordProc)(HWND window);
typedef HIMC(WINAPI* AssociateContextProc)(HWND window, HIMC context);

// The initial values are the members' own, so that the record as it is before WinMain runs is
// SaverStateRecord{} (a test resets the state by assigning it).
struct SaverStateRecord {
    // Run mode: set by WinMain and RunSaverWindow.
    HINSTANCE instance = nullptr;
    HWND saverWindow = nullptr;
    BOOL isPreview = FALSE;

    // The close decision.
    BOOL closeConfirmed = FALSE;  // holds the check's answer, only tested against zero
    BOOL checkingPassword = FALSE;
    DWORD lastCheckTick = NoPasswordRequestYet;

    // The armed password check: verifyPassword is set only while verifierLibrary is loaded.
    HMODULE verifierLibrary = nullptr;
    VerifyPasswordProc verifyPassword = nullptr;

    // The input method, detached while the window exists.
    HMODULE imeModule = nullptr;
    AssociateContextProc associateContext = nullptr;
    HIMC savedImeContext = nullptr;

    // The mouse-movement rule.
    DWORD mouseThreshold = DefaultMouseThreshold;
    POINT lastCursor = { 0, 0 };

    // The rectangle the full-screen window was last fitted to (a width of 0 before that), and when the
    // monitor layout was last looked at.
    ScreenArea coveredArea = { 0, 0, 0, 0 };
    DWORD lastLayoutLook = 0;

    // The owner that the settings or the change-password dialog ends with: set by the run modes.
    HWND watchedOwner = nullptr;
};

extern SaverStateRecord SaverState;

// Armed: the password check is loaded (PASSWORD.CPL's VerifyScreenSavePwd, by a full-screen run whose
// password is on) and every close will be asked of it.
inline bool IsArmed(void)
{
    return SaverState.verifyPassword != nullptr;
}

// The lock holds from the arming of the full-screen run until its close is confirmed: no way out but the
// password then.
inline bool SaverIsLocked(void)
{
    return !SaverState.isPreview && IsArmed() && !SaverState.closeConfirmed;
}

// Resource and window values the host shares with its callers.
#define SAVER_CLASS_NAME         "WindowsScreenSaverClass"
#define SAVER_FULLSCREEN_TITLE   "Screen Saver"
#define SAVER_PREVIEW_TITLE      "Preview"
// The lock of the full-screen run: this name, a dot and the desktop's name, in the session's namespace.
#define SAVER_FULLSCREEN_LOCK    "Local\\VolantScreenSaverFullScreen"
#define SAVER_LOCK_NAME_CAPACITY 400
// The password request ConfirmClose sends the window; SaverDefaultProc answers it with the check's answer.
#define SAVER_PASSWORD_REQUEST   WM_APP
// Posted to the window when the front may have been taken: the front guard then looks and takes it back.
// Its wParam is SAVER_ALERT_PRESS_EATEN when the hold ate a button press, which then asks to close, and
// SAVER_ALERT_RESTACK when another program's window was shown, which may stand above the saver unseen.
#define SAVER_FRONT_ALERT        (WM_APP + 1)
#define SAVER_ALERT_PRESS_EATEN  1
#define SAVER_ALERT_RESTACK      2

// Run modes (host/run_modes.cpp).
int RunSelectedMode(LPSTR commandLine);
int StartPreview(LPCSTR text);
int RunConfigDialog(HWND parent);
int StartPasswordChange(LPCSTR text);
void ChangeSaverPassword(HWND parent);

// The structured exception guard around the mode dispatch (host/fault_guard.cpp).
typedef int (*GuardedMode)(LPSTR argument);
int RunUnderFaultGuard(GuardedMode mode, LPSTR argument);

// The saver window and its loop (host/saver_window.cpp).
int RunSaverWindow(HWND parent);
// Its steps, which the tests use too: the class; FALSE when it could not be registered.
BOOL RegisterSaverClass(void);
// The window of either kind: full screen over the virtual screen (parent null) or a preview filling the
// parent's client area. Sets SaverState.saverWindow (and isPreview for a preview); null when not made.
HWND CreateSaverWindow(HWND parent);
// The message loop until the quit message, whose parameter it returns; a preview's loop also watches
// that its window is still there.
int RunSaverLoop(void);
void LoadPasswordVerifier(void);
void UnloadPasswordVerifier(void);
BOOL SetSaverRunningFlag(BOOL on);
void FullScreenLockName(LPSTR name, DWORD capacity);
// What a running saver shows in front: its password dialog when that is up, else the saver window.
HWND FrontWindowOf(HWND saver);

// While the password check is armed, the saver keeps its front window in front (host/front_guard.cpp).
void StartFrontGuard(void);
void StopFrontGuard(void);
// On SAVER_FRONT_ALERT: takes the front back if another program has it, and shows the saver whole again
// if it was hidden, minimised or moved; nothing when not armed.
void AnswerFrontAlert(BOOL restack);
// Asks the password check with the quits that others post held off its box's loop while locked.
BOOL AskHoldingQuits(VerifyPasswordProc check, HWND window);

// The screen the full-screen window covers (host/monitors.cpp).
ScreenMetrics ReadScreenMetrics(void);
ScreenArea TakeFullScreenArea(void);
void CoverVirtualScreen(HWND window);
void NoticeLayoutChange(HWND window);
// Centred in the work area of the monitor with the cursor (the primary one when none has it).
void CentreOnCursorMonitor(HWND window);
// While the password is asked: its dialog, when it stands on no monitor, comes back to the cursor's.
void KeepFrontWindowOnMonitor(HWND saver);

// The message path: SaverClassProc -> ScreenSaverProc -> SaverDefaultProc -> DefWindowProcA.
LRESULT CALLBACK SaverClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SaverDefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The close decision (host/close_confirm.cpp).
BOOL ConfirmClose(HWND window);

// Supplied by the drawing code and the settings dialog; the two exports keep their plain names.
extern "C" {
LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
}
BOOL WINAPI RegisterConfigClasses(HINSTANCE instance);
