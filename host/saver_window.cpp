// The saver window: its class, the full-screen and preview kinds, the single-instance rule,
// the password arming for the full-screen run, and the message loop.
#include "saver_host.h"
#include "library_path.h"
#include "../resources/resource.h"

static const DWORD FullScreenStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD PreviewStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
static const UINT SaverClassStyle = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;

BOOL SetSaverRunningFlag(BOOL on)
{
    UINT previous = 0;
    return SystemParametersInfoA(SPI_SCREENSAVERRUNNING, on, &previous, 0);
}

// Reads "ScreenSaveUsePassword"; nonzero means the desktop's screen-saver password is on.
static BOOL PasswordIsOn(HKEY desktop)
{
    // Cleared first, so that data shorter than four bytes reads the same on every run.
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(desktop, "ScreenSaveUsePassword", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return FALSE;
    return value != 0;
}

void LoadPasswordVerifier(void)
{
    HKEY desktop;
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &desktop) != ERROR_SUCCESS)
        return;
    if (PasswordIsOn(desktop)) {
        SaverState.verifierLibrary = LoadTrustedLibrary("PASSWORD.CPL");
        if (SaverState.verifierLibrary != nullptr) {
            SaverState.verifyPassword = reinterpret_cast<VerifyPasswordProc>(
                GetProcAddress(SaverState.verifierLibrary, "VerifyScreenSavePwd"));
            if (SaverState.verifyPassword != nullptr)
                SetSaverRunningFlag(TRUE);
            else
                UnloadPasswordVerifier();
        }
    }
    RegCloseKey(desktop);
}

void UnloadPasswordVerifier(void)
{
    if (SaverState.verifierLibrary == nullptr)
        return;
    FreeLibrary(SaverState.verifierLibrary);
    SaverState.verifierLibrary = nullptr;
    if (SaverState.verifyPassword != nullptr) {
        SaverState.verifyPassword = nullptr;
        SetSaverRunningFlag(FALSE);
    }
}

// True when another full-screen saver already runs; that one is brought to the front.
static BOOL GiveWayToRunningSaver(void)
{
    HWND other = FindWindowA(SAVER_CLASS_NAME, SAVER_FULLSCREEN_TITLE);
    if (other == nullptr || !IsWindow(other))
        return FALSE;
    SetForegroundWindow(other);
    return TRUE;
}

static int RunMessageLoop(void)
{
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
}

int RunSaverWindow(HWND parent)
{
    WNDCLASSA saverClass = {};
    saverClass.style = SaverClassStyle;
    saverClass.lpfnWndProc = SaverClassProc;
    saverClass.hInstance = SaverState.instance;
    saverClass.hIcon = LoadIconA(SaverState.instance, MAKEINTRESOURCEA(IDI_SAVER_CLASS));
    saverClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    saverClass.lpszClassName = SAVER_CLASS_NAME;

    DWORD exStyle, style;
    LPCSTR title;
    int left = 0, top = 0, width, height;
    if (parent != nullptr) {
        RECT client;
        GetClientRect(parent, &client);
        width = client.right;
        height = client.bottom;
        exStyle = 0;
        style = PreviewStyle;
        title = SAVER_PREVIEW_TITLE;
        SaverState.isPreview = TRUE;
    } else {
        // Every monitor: the virtual screen, which on one monitor is the primary screen at (0, 0).
        ScreenArea area = TakeFullScreenArea();
        left = area.left;
        top = area.top;
        width = area.width;
        height = area.height;
        exStyle = WS_EX_TOPMOST;
        style = FullScreenStyle;
        title = SAVER_FULLSCREEN_TITLE;
        if (GiveWayToRunningSaver())
            return 0;
        LoadPasswordVerifier();
    }

    // Without a class or a window no quit message ever comes: that run failed.
    int result = -1;
    if (RegisterClassA(&saverClass)) {
        SaverState.saverWindow = CreateWindowExA(exStyle, SAVER_CLASS_NAME, title, style, left, top, width, height,
                                                 parent, nullptr, SaverState.instance, nullptr);
        if (SaverState.saverWindow != nullptr) {
            if (!SaverState.isPreview)
                SetForegroundWindow(SaverState.saverWindow);
            result = RunMessageLoop();
        }
    }
    UnloadPasswordVerifier();
    return result;
}
