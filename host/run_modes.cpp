// The run modes: the switch scan picks exactly one mode and its result becomes the exit code.
#include "saver_host.h"
#include "command_line.h"
#include "library_path.h"
#include "../resources/resource.h"

typedef DWORD(WINAPI* PwdChangePasswordProc)(LPCSTR provider, HWND parent, DWORD reserved, LPVOID reserved2);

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

// How often a dialog with an owner looks whether that owner is still there: the preview's pace.
static const UINT OwnerWatchPeriodMs = 250;
// What Cancel gives in both owned modes: the settings dialog's result, and the change-password mode's
// result whatever its dialog did.
static const int CancelledExitCode = 0;

// The process ends as a Cancel would end it. A thread timer runs only between messages of the modal
// loop, so it never cuts into the work of a button (the profile or the password record half written),
// and ending the process holds whatever dialog the platform's MPR.DLL shows and however its loop
// treats a quit message or a dialog destroyed under it.
static VOID CALLBACK WatchOwner(HWND, UINT, UINT_PTR, DWORD)
{
    if (!IsWindow(SaverState.watchedOwner))
        ExitProcess(CancelledExitCode);
}

// A dialog outlives its owner only as a stray: the watch runs while the owned dialog does.
static UINT_PTR StartOwnerWatch(HWND owner)
{
    if (owner == nullptr)
        return 0;
    SaverState.watchedOwner = owner;
    return SetTimer(nullptr, 0, OwnerWatchPeriodMs, WatchOwner);
}

static void StopOwnerWatch(UINT_PTR watch)
{
    if (watch != 0)
        KillTimer(nullptr, watch);
}

// How long the owner may take to answer a message before it counts as hung.
static const UINT OwnerAnswerTimeoutMs = 500;

// The window that is to own the dialog, or none when it answers no message (its program hung or
// stopped): a modal dialog disables its owner first, and that waits for the owner's answer, so the
// dialog would not open until the owner went. Such an owner is still watched; it just owns nothing.
static HWND AnsweringOwner(HWND owner)
{
    DWORD_PTR answer = 0;
    if (owner != nullptr &&
        !SendMessageTimeoutA(owner, WM_NULL, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, OwnerAnswerTimeoutMs, &answer))
        return nullptr;
    return owner;
}

int RunConfigDialog(HWND parent)
{
    if (!RegisterConfigClasses(SaverState.instance))
        return 0;
    UINT_PTR watch = StartOwnerWatch(parent);
    int result = static_cast<int>(DialogBoxParamA(SaverState.instance, MAKEINTRESOURCEA(IDD_SPEED_SETTINGS),
                                                  AnsweringOwner(parent), ScreenSaverConfigureDialog, 0));
    StopOwnerWatch(watch);
    // An owner that went while the dialog was being made leaves no dialog to make: that is its end too.
    if (result == -1 && parent != nullptr && !IsWindow(parent))
        result = CancelledExitCode;
    return result;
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
    PwdChangePasswordProc changePassword = reinterpret_cast<PwdChangePasswordProc>(
        GetProcAddress(library, "PwdChangePasswordA"));
    if (changePassword != nullptr) {
        UINT_PTR watch = StartOwnerWatch(parent);
        changePassword("SCRSAVE", AnsweringOwner(parent), 0, nullptr);
        StopOwnerWatch(watch);
    }
    FreeLibrary(library);
}

int RunSelectedMode(LPSTR commandLine)
{
    SwitchScan scan = ScanSwitch(commandLine);
    switch (scan.mode) {
    case RunMode::ConfigNoOwner:
        return RunConfigDialog(nullptr);
    case RunMode::ConfigForeground:
        return RunConfigDialog(GetForegroundWindow());
    case RunMode::FullScreen:
        return RunSaverWindow(nullptr);
    case RunMode::Preview:
        return StartPreview(scan.rest);
    case RunMode::ChangePassword:
        return StartPasswordChange(scan.rest);
    case RunMode::Unknown:
        break;
    }
    return -1;
}
