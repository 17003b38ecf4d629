// The saver window: its class, the full-screen and preview kinds, the single-instance rule,
// the password arming for the full-screen run, and the message loop.
#include "saver_host.h"
#include "library_path.h"
#include "../resources/resource.h"

static const DWORD FullScreenStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD PreviewStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
static const UINT SaverClassStyle = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
// How often a preview looks whether its window is still there: well within a second of its going.
static const UINT PreviewWatchPeriodMs = 250;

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
    if (RegQueryValueExA(desktop, "ScreenSaveUsePassword", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return FALSE;
    return value != 0;
}

// Says in the debugger output that the password is on but cannot be checked, and what is missing. The
// names are the literals the loading asks for, so the module carries them once.
static void SayPasswordUnchecked(LPCSTR missing)
{
    static const char said[] = "VOLANT.SCR: the password is on but cannot be checked: no ";
    char text[sizeof said + 32];  // room for either name
    lstrcpyA(text, said);
    lstrcpyA(text + sizeof said - 1, missing);
    OutputDebugStringA(text);
}

void LoadPasswordVerifier(void)
{
    HKEY desktop;
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &desktop) != ERROR_SUCCESS)
        return;
    if (PasswordIsOn(desktop)) {
        // A password that is on but cannot be checked leaves the saver unlocked: the debugger output says why.
        SaverState.verifierLibrary = LoadTrustedLibrary("PASSWORD.CPL");
        if (SaverState.verifierLibrary == nullptr) {
            SayPasswordUnchecked("PASSWORD.CPL");
        } else {
            SaverState.verifyPassword = reinterpret_cast<VerifyPasswordProc>(
                GetProcAddress(SaverState.verifierLibrary, "VerifyScreenSavePwd"));
            if (IsArmed()) {
                SetSaverRunningFlag(TRUE);
            } else {
                SayPasswordUnchecked("VerifyScreenSavePwd");
                UnloadPasswordVerifier();
            }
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
    if (IsArmed()) {
        SaverState.verifyPassword = nullptr;
        SetSaverRunningFlag(FALSE);
    }
}

struct OwnedWindowSearch {
    HWND owner;
    HWND found;
};

static BOOL CALLBACK MatchEnabledOwnedWindow(HWND window, LPARAM lParam)
{
    OwnedWindowSearch* search = reinterpret_cast<OwnedWindowSearch*>(lParam);
    if (GetWindow(window, GW_OWNER) != search->owner || !IsWindowVisible(window) || !IsWindowEnabled(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

// What a running saver shows in front: its enabled owned window (the password dialog) when it has
// one, else the saver window itself. Bringing the saver forward would hide that dialog behind it.
HWND FrontWindowOf(HWND saver)
{
    OwnedWindowSearch search = { saver, nullptr };
    DWORD thread = GetWindowThreadProcessId(saver, nullptr);
    if (thread != 0)
        EnumThreadWindows(thread, MatchEnabledOwnedWindow, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr ? search.found : saver;
}

// Brings a running full-screen saver's front window forward; FALSE when there is no such window (yet).
static BOOL BringRunningSaverForward(void)
{
    HWND other = FindWindowA(SAVER_CLASS_NAME, SAVER_FULLSCREEN_TITLE);
    if (other == nullptr || !IsWindow(other))
        return FALSE;
    SetForegroundWindow(FrontWindowOf(other));
    return TRUE;
}

void FullScreenLockName(LPSTR name, DWORD capacity)
{
    // cppcheck-suppress lstrcpynACalled ; bounded by the buffer's size, and strsafe.h would only add code
    lstrcpynA(name, SAVER_FULLSCREEN_LOCK, capacity);
    // The lock has the window search's reach, one desktop: savers on desktops of their own (a Wine
    // virtual desktop each) do not stand in each other's way.
    char desktop[MAX_PATH];
    DWORD needed = 0;
    // cppcheck-suppress lstrlenACalled ; name is terminated by lstrcpynA above
    DWORD length = static_cast<DWORD>(lstrlenA(name));
    if (GetUserObjectInformationA(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desktop, sizeof desktop, &needed) &&
        // cppcheck-suppress lstrlenACalled ; the platform terminates the name it fills in
        length + 1 + static_cast<DWORD>(lstrlenA(desktop)) < capacity) {
        name[length] = '.';
        lstrcpyA(name + length + 1, desktop);
    }
}

// Taken before the window search and held for the run, so that of any number of full-screen starts
// at the same moment exactly one runs: the search alone sees no window while the first is still
// being made. Null when this run must give way; INVALID_HANDLE_VALUE when the platform made no
// lock, and the window search alone decides as before.
static HANDLE TakeFullScreenLock(void)
{
    char name[SAVER_LOCK_NAME_CAPACITY];
    FullScreenLockName(name, sizeof name);
    HANDLE lock = CreateMutexA(nullptr, TRUE, name);
    if (lock == nullptr)
        return INVALID_HANDLE_VALUE;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock;
}

static void ReleaseFullScreenLock(HANDLE lock)
{
    if (lock == nullptr || lock == INVALID_HANDLE_VALUE)
        return;
    ReleaseMutex(lock);
    CloseHandle(lock);
}

// When the parent's process dies the platform may take the preview's window away with it, without
// a WM_DESTROY and without further ticks of the window's own timer: this thread timer, which needs
// no window, ends the run then.
static VOID CALLBACK WatchPreviewWindow(HWND, UINT, UINT_PTR, DWORD)
{
    HWND window = SaverState.saverWindow;
    if (!IsWindow(window) || !IsWindow(GetParent(window)))
        PostQuitMessage(0);
}

BOOL RegisterSaverClass(void)
{
    WNDCLASSA saverClass = {};
    saverClass.style = SaverClassStyle;
    saverClass.lpfnWndProc = SaverClassProc;
    saverClass.hInstance = SaverState.instance;
    saverClass.hIcon = LoadIconA(SaverState.instance, MAKEINTRESOURCEA(IDI_SAVER_CLASS));
    saverClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    saverClass.lpszClassName = SAVER_CLASS_NAME;
    return RegisterClassA(&saverClass) != 0;
}

HWND CreateSaverWindow(HWND parent)
{
    DWORD exStyle = 0;
    DWORD style = PreviewStyle;
    LPCSTR title = SAVER_PREVIEW_TITLE;
    int left = 0, top = 0, width, height;
    if (parent != nullptr) {
        RECT client;
        GetClientRect(parent, &client);
        width = client.right;
        height = client.bottom;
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
    }
    SaverState.saverWindow = CreateWindowExA(exStyle, SAVER_CLASS_NAME, title, style, left, top, width, height, parent,
                                             nullptr, SaverState.instance, nullptr);
    return SaverState.saverWindow;
}

int RunSaverLoop(void)
{
    UINT_PTR previewWatch = 0;
    if (SaverState.isPreview)
        previewWatch = SetTimer(nullptr, 0, PreviewWatchPeriodMs, WatchPreviewWindow);
    else
        SetForegroundWindow(SaverState.saverWindow);
    StartFrontGuard();
    MSG message;
    for (;;) {
        if (!GetMessageA(&message, nullptr, 0, 0)) {
            // A quit that another program posted to the window or the thread, or one that the password box's
            // loop ended on and posted again, is dropped while the lock holds.
            bool locked = SaverIsLocked();
            if (QuitEndsTheLoop(locked, !locked || IsWindow(SaverState.saverWindow)))
                break;
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (previewWatch != 0)
        KillTimer(nullptr, previewWatch);
    StopFrontGuard();
    return static_cast<int>(message.wParam);
}

// Give way or arm, register and check, create and check, then loop; disarm on every way out.
int RunSaverWindow(HWND parent)
{
    HANDLE fullScreenLock = nullptr;
    if (parent == nullptr) {
        fullScreenLock = TakeFullScreenLock();
        // Either sign of another run, its lock or its window, makes this one give way.
        if (BringRunningSaverForward() || fullScreenLock == nullptr) {
            ReleaseFullScreenLock(fullScreenLock);
            return 0;
        }
        LoadPasswordVerifier();
    }

    // Without a class or a window no quit message ever comes: that run failed.
    int result = -1;
    if (RegisterSaverClass() && CreateSaverWindow(parent) != nullptr)
        result = RunSaverLoop();
    UnloadPasswordVerifier();
    ReleaseFullScreenLock(fullScreenLock);
    return result;
}
