// The run modes: the switch scan picks exactly one mode and its result becomes the exit code.
#include "saver_host.h"
#include "command_line.h"
#include "library_path.h"
#include "../resources/resource.h"

typedef DWORD (WINAPI *PwdChangePasswordProc)(LPCSTR provider, HWND parent, DWORD reserved, LPVOID reserved2);

static HWND HandleFromText(LPCSTR text)
{
    return reinterpret_cast<HWND>(WidenWindowHandle(ParseWindowHandle(text)));
}

int StartPreview(LPCSTR text)
{
    HWND parent = HandleFromText(text);
    // The desktop window is no preview's place: the child would cover the screen and, being a
    // preview, never end on input.
    if (parent == nullptr || parent == GetDesktopWindow() || !IsWindow(parent))
        return -1;
    return RunSaverWindow(parent);
}

int RunConfigDialog(HWND parent)
{
    if (!RegisterConfigClasses(SaverState.instance))
        return 0;
    return static_cast<int>(DialogBoxParamA(SaverState.instance, MAKEINTRESOURCEA(IDD_SPEED_SETTINGS),
                                            parent, ScreenSaverConfigureDialog, 0));
}

int StartPasswordChange(LPCSTR text)
{
    HWND parent = HandleFromText(text);
    if (parent == nullptr || !IsWindow(parent))
        parent = GetForegroundWindow();
    ChangeSaverPassword(parent);
    return 0;
}

void ChangeSaverPassword(HWND parent)
{
    HMODULE library = LoadTrustedLibrary("MPR.DLL");
    if (library == nullptr)
        return;
    PwdChangePasswordProc changePassword =
        reinterpret_cast<PwdChangePasswordProc>(GetProcAddress(library, "PwdChangePasswordA"));
    if (changePassword != nullptr)
        changePassword("SCRSAVE", parent, 0, nullptr);
    FreeLibrary(library);
}

int RunSelectedMode(LPSTR commandLine)
{
    SwitchScan scan = ScanSwitch(commandLine);
    switch (scan.mode) {
    case RunMode::ConfigNoOwner:    return RunConfigDialog(nullptr);
    case RunMode::ConfigForeground: return RunConfigDialog(GetForegroundWindow());
    case RunMode::FullScreen:       return RunSaverWindow(nullptr);
    case RunMode::Preview:          return StartPreview(scan.rest);
    case RunMode::ChangePassword:   return StartPasswordChange(scan.rest);
    case RunMode::Unknown:          break;
    }
    return -1;
}
