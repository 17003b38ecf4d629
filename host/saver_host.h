// The saver host's process-wide record and the routines the drawing code and the settings dialog call or supply.
#pragma once
#include <windows.h>
#include <imm.h>

#include "close_rules.h"
#include "screen_area.h"

typedef BOOL (WINAPI *VerifyPasswordProc)(HWND window);
typedef HIMC (WINAPI *AssociateContextProc)(HWND window, HIMC context);

struct SaverStateRecord {
    // Run mode: set by WinMain and RunSaverWindow.
    HINSTANCE instance;
    HWND saverWindow;
    BOOL isPreview;

    // The close decision.
    LONG closeConfirmed;
    BOOL checkingPassword;
    DWORD lastCheckTick;

    // The armed password check: verifyPassword is set only while verifierLibrary is loaded.
    HMODULE verifierLibrary;
    VerifyPasswordProc verifyPassword;

    // The input method, detached while the window exists.
    HMODULE imeModule;
    AssociateContextProc associateContext;
    HIMC savedImeContext;

    // The mouse-movement rule.
    DWORD mouseThreshold;
    POINT lastCursor;

    // The rectangle the full-screen window was last fitted to (a width of 0 before that), and when the
    // monitor layout was last looked at.
    ScreenArea coveredArea;
    DWORD lastLayoutLook;
};

extern SaverStateRecord SaverState;

// Resource and window values the host shares with its callers.
#define SAVER_CLASS_NAME        "WindowsScreenSaverClass"
#define SAVER_FULLSCREEN_TITLE  "Screen Saver"
#define SAVER_PREVIEW_TITLE     "Preview"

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
void LoadPasswordVerifier(void);
void UnloadPasswordVerifier(void);
BOOL SetSaverRunningFlag(BOOL on);

// The screen the full-screen window covers (host/monitors.cpp).
ScreenMetrics ReadScreenMetrics(void);
ScreenArea TakeFullScreenArea(void);
void CoverVirtualScreen(HWND window);
void NoticeLayoutChange(HWND window);

// The message path: SaverClassProc -> ScreenSaverProc -> SaverDefaultProc -> DefWindowProcA.
LRESULT CALLBACK SaverClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SaverDefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The close decision (host/close_confirm.cpp).
LONG ConfirmClose(HWND window);

// Supplied by the drawing code and the settings dialog; the two exports keep their plain names.
extern "C" {
LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR WINAPI ScreenSaverConfigureDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
}
BOOL WINAPI RegisterConfigClasses(HINSTANCE instance);
