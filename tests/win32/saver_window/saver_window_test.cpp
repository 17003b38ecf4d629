// In-process tests of the saver window and its run modes, with the real drawing code.
// The class, the two window kinds, the single-instance rule, the password arming and the folders its
// library may come from, a failed registration, and the preview and password-change switches; the host's
// platform calls are recorded through the program's import table.
#include "harness.h"
#include "host/saver_host.h"
#include "resources/resource.h"
#include "sequence.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static const UINT SaverClassStyle = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
static const DWORD FullScreenStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD PreviewStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
static const int PreviewWidth = 320;
static const int PreviewHeight = 240;
static const UINT InsideRunDelayMs = 100;
static const char* const HoldWindowVariable = "SAVER_TEST_HOLD_WINDOW";

// ---------------------------------------------------------------------------------------------------
// The host's platform calls while a run is recorded, each a call in the sequence record ("FindWindowA",
// "LoadLibraryExA PASSWORD.CPL"), so that a case compares the whole sequence with a table of its own.

struct NamedWindow {
    HWND window;
    const char* name;
};

// What the host handed CreateWindowExA for its window.
struct CreateArguments {
    bool made;
    DWORD exStyle;
    char title[64];
    DWORD style;
    int x, y, width, height;
    HWND parent;
    HMENU menu;
    HINSTANCE instance;
    LPVOID data;
};

struct HostCallRecord {
    bool recording;
    CreateArguments create;
    char loadedPath[MAX_PATH];  // the last library the host loaded, with its folder
    HKEY openedKey;
    NamedWindow names[8];
    int nameCount;
};

static HostCallRecord HostCalls;

struct PlatformRoutines {
    HMODULE (WINAPI *loadLibrary)(LPCSTR);
    HMODULE (WINAPI *loadLibraryEx)(LPCSTR, HANDLE, DWORD);
    BOOL (WINAPI *freeLibrary)(HMODULE);
    BOOL (WINAPI *systemParametersInfo)(UINT, UINT, PVOID, UINT);
    LONG (WINAPI *regOpenKey)(HKEY, LPCSTR, PHKEY);
    LONG (WINAPI *regCloseKey)(HKEY);
    ATOM (WINAPI *registerClass)(const WNDCLASSA*);
    HWND (WINAPI *createWindowEx)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    HWND (WINAPI *findWindow)(LPCSTR, LPCSTR);
    BOOL (WINAPI *isWindow)(HWND);
    BOOL (WINAPI *setForegroundWindow)(HWND);
    HWND (WINAPI *getForegroundWindow)(void);
};

static PlatformRoutines Platform;

static void Note(const char* format, ...)
{
    if (!HostCalls.recording)
        return;
    char call[160];
    va_list args;
    va_start(args, format);
    vsnprintf(call, sizeof call, format, args);
    va_end(args);
    sequence::RecordCall("%s", call);
}

static void NameWindow(HWND window, const char* name)
{
    if (HostCalls.nameCount < 8)
        HostCalls.names[HostCalls.nameCount++] = { window, name };
}

static const char* WindowName(HWND window)
{
    if (window == nullptr)
        return "none";
    if (window == SaverState.saverWindow)
        return "saver";
    for (int i = 0; i < HostCalls.nameCount; ++i)
        if (HostCalls.names[i].window == window)
            return HostCalls.names[i].name;
    return "unknown";
}

static const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/')
            base = c + 1;
    return base;
}

static HMODULE WINAPI RecordLoadLibraryA(LPCSTR name)
{
    HMODULE library = Platform.loadLibrary(name);
    if (HostCalls.recording) {
        Note("LoadLibraryA %s%s", BaseName(name), library ? "" : " (failed)");
        if (library)
            lstrcpynA(HostCalls.loadedPath, name, MAX_PATH);
    }
    return library;
}

// The components are loaded by full path with their own folder searched for their dependencies; any
// other flags are noted.
static HMODULE WINAPI RecordLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags)
{
    HMODULE library = Platform.loadLibraryEx(name, file, flags);
    if (HostCalls.recording) {
        if (flags == LOAD_WITH_ALTERED_SEARCH_PATH && file == nullptr)
            Note("LoadLibraryExA %s%s", BaseName(name), library ? "" : " (failed)");
        else
            Note("LoadLibraryExA %s flags 0x%lx%s", BaseName(name), flags, library ? "" : " (failed)");
        if (library)
            lstrcpynA(HostCalls.loadedPath, name, MAX_PATH);
    }
    return library;
}

static BOOL WINAPI RecordFreeLibrary(HMODULE library)
{
    char path[MAX_PATH] = "";
    GetModuleFileNameA(library, path, MAX_PATH);
    Note("FreeLibrary %s", BaseName(path));
    return Platform.freeLibrary(library);
}

static BOOL WINAPI RecordSystemParametersInfoA(UINT action, UINT number, PVOID data, UINT winIni)
{
    if (action == SPI_SCREENSAVERRUNNING) {
        Note("SPI_SCREENSAVERRUNNING %u", number);
        // The previous state goes to a variable of the host's; nothing reaches the profile or others.
        CHECK(data != nullptr && winIni == 0, "SPI_SCREENSAVERRUNNING with data %p and flags %u", data, winIni);
    }
    return Platform.systemParametersInfo(action, number, data, winIni);
}

static LONG WINAPI RecordRegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY opened)
{
    LONG status = Platform.regOpenKey(key, subKey, opened);
    if (HostCalls.recording) {
        Note("RegOpenKeyA");
        CHECK(key == HKEY_CURRENT_USER && subKey && strcmp(subKey, "Control Panel\\Desktop") == 0,
              "RegOpenKeyA(%p, \"%s\")", static_cast<void*>(key), subKey ? subKey : "(null)");
        HostCalls.openedKey = status == ERROR_SUCCESS ? *opened : nullptr;
    }
    return status;
}

static LONG WINAPI RecordRegCloseKey(HKEY key)
{
    if (HostCalls.recording) {
        Note("RegCloseKey");
        CHECK(key == HostCalls.openedKey, "RegCloseKey of %p, not of the key opened (%p)", static_cast<void*>(key),
              static_cast<void*>(HostCalls.openedKey));
    }
    return Platform.regCloseKey(key);
}

static ATOM WINAPI RecordRegisterClassA(const WNDCLASSA* windowClass)
{
    ATOM atom = Platform.registerClass(windowClass);
    Note("RegisterClassA%s", atom ? "" : " (failed)");
    return atom;
}

static HWND WINAPI RecordCreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                         LPVOID data)
{
    Note("CreateWindowExA");
    if (HostCalls.recording && HIWORD(reinterpret_cast<UINT_PTR>(className)) != 0 &&
        strcmp(className, SAVER_CLASS_NAME) == 0) {
        HostCalls.create = { true, exStyle, "", style, x, y, width, height, parent, menu, instance, data };
        lstrcpynA(HostCalls.create.title, title ? title : "(null)", sizeof HostCalls.create.title);
    }
    return Platform.createWindowEx(exStyle, className, title, style, x, y, width, height, parent, menu, instance,
                                   data);
}

static HWND WINAPI RecordFindWindowA(LPCSTR className, LPCSTR title)
{
    if (HostCalls.recording) {
        Note("FindWindowA");
        CHECK(className && title && strcmp(className, SAVER_CLASS_NAME) == 0 && strcmp(title, "Screen Saver") == 0,
              "FindWindowA(\"%s\", \"%s\")", className ? className : "(null)", title ? title : "(null)");
    }
    return Platform.findWindow(className, title);
}

static BOOL WINAPI RecordIsWindow(HWND window)
{
    Note("IsWindow %s", WindowName(window));
    return Platform.isWindow(window);
}

static BOOL WINAPI RecordSetForegroundWindow(HWND window)
{
    Note("SetForegroundWindow %s", WindowName(window));
    return Platform.setForegroundWindow(window);
}

static HWND WINAPI RecordGetForegroundWindow(void)
{
    Note("GetForegroundWindow");
    return Platform.getForegroundWindow();
}

static void InstallHooks(void)
{
    harness::HookRoutine(Platform.loadLibrary, "KERNEL32.dll", "LoadLibraryA", RecordLoadLibraryA);
    harness::HookRoutine(Platform.loadLibraryEx, "KERNEL32.dll", "LoadLibraryExA", RecordLoadLibraryExA);
    harness::HookRoutine(Platform.freeLibrary, "KERNEL32.dll", "FreeLibrary", RecordFreeLibrary);
    harness::HookRoutine(Platform.systemParametersInfo, "USER32.dll", "SystemParametersInfoA",
                         RecordSystemParametersInfoA);
    harness::HookRoutine(Platform.regOpenKey, "ADVAPI32.dll", "RegOpenKeyA", RecordRegOpenKeyA);
    harness::HookRoutine(Platform.regCloseKey, "ADVAPI32.dll", "RegCloseKey", RecordRegCloseKey);
    harness::HookRoutine(Platform.registerClass, "USER32.dll", "RegisterClassA", RecordRegisterClassA);
    harness::HookRoutine(Platform.createWindowEx, "USER32.dll", "CreateWindowExA", RecordCreateWindowExA);
    harness::HookRoutine(Platform.findWindow, "USER32.dll", "FindWindowA", RecordFindWindowA);
    harness::HookRoutine(Platform.isWindow, "USER32.dll", "IsWindow", RecordIsWindow);
    harness::HookRoutine(Platform.setForegroundWindow, "USER32.dll", "SetForegroundWindow", RecordSetForegroundWindow);
    harness::HookRoutine(Platform.getForegroundWindow, "USER32.dll", "GetForegroundWindow", RecordGetForegroundWindow);
}

// The host's calls as the cases expect them, in order.
#define CALL(text) { 0, sequence::Call, 0, 0, 0, text }
static const sequence::Entry FullScreenUnarmed[] = {
    CALL("FindWindowA"), CALL("RegOpenKeyA"), CALL("RegCloseKey"), CALL("RegisterClassA"), CALL("CreateWindowExA"),
    CALL("SetForegroundWindow saver"), CALL("run"), { 0 },
};
static const sequence::Entry PreviewRun[] = { CALL("RegisterClassA"), CALL("CreateWindowExA"), CALL("run"), { 0 } };
static const sequence::Entry GivesWayToOtherSaver[] = {
    CALL("FindWindowA"), CALL("IsWindow other"), CALL("SetForegroundWindow other"), { 0 },
};
static const sequence::Entry FullScreenArmed[] = {
    CALL("FindWindowA"), CALL("RegOpenKeyA"), CALL("LoadLibraryExA PASSWORD.CPL"), CALL("SPI_SCREENSAVERRUNNING 1"),
    CALL("RegCloseKey"), CALL("RegisterClassA"), CALL("CreateWindowExA"), CALL("SetForegroundWindow saver"),
    CALL("run"), CALL("FreeLibrary PASSWORD.CPL"), CALL("SPI_SCREENSAVERRUNNING 0"), { 0 },
};
static const sequence::Entry FullScreenCheckMissing[] = {
    CALL("FindWindowA"), CALL("RegOpenKeyA"), CALL("LoadLibraryExA PASSWORD.CPL"), CALL("FreeLibrary PASSWORD.CPL"),
    CALL("RegCloseKey"), CALL("RegisterClassA"), CALL("CreateWindowExA"), CALL("SetForegroundWindow saver"),
    CALL("run"), { 0 },
};
static const sequence::Entry RegistrationFails[] = {
    CALL("FindWindowA"), CALL("RegOpenKeyA"), CALL("LoadLibraryExA PASSWORD.CPL"), CALL("SPI_SCREENSAVERRUNNING 1"),
    CALL("RegCloseKey"), CALL("RegisterClassA (failed)"), CALL("FreeLibrary PASSWORD.CPL"),
    CALL("SPI_SCREENSAVERRUNNING 0"), { 0 },
};
static const sequence::Entry PreviewInItsParent[] = {
    CALL("IsWindow parent"), CALL("RegisterClassA"), CALL("CreateWindowExA"), CALL("run"), { 0 },
};
static const sequence::Entry NoCalls[] = { { 0 } };
static const sequence::Entry AsksAboutAGoneWindow[] = { CALL("IsWindow gone"), { 0 } };
static const sequence::Entry ChangeForTheNamedWindow[] = {
    CALL("IsWindow named"), CALL("LoadLibraryExA MPR.DLL"), CALL("FreeLibrary MPR.DLL"), { 0 },
};
static const sequence::Entry ChangeForTheForegroundWindow[] = {
    CALL("GetForegroundWindow"), CALL("LoadLibraryExA MPR.DLL"), CALL("FreeLibrary MPR.DLL"), { 0 },
};
static const sequence::Entry ChangeAfterAGoneWindow[] = {
    CALL("IsWindow gone"), CALL("GetForegroundWindow"), CALL("LoadLibraryExA MPR.DLL"), CALL("FreeLibrary MPR.DLL"),
    { 0 },
};
static const sequence::Entry ChangeDirect[] = { CALL("LoadLibraryExA MPR.DLL"), CALL("FreeLibrary MPR.DLL"), { 0 } };
static const sequence::Entry ChangeWithoutMpr[] = {
    CALL("GetForegroundWindow"), CALL("LoadLibraryExA MPR.DLL (failed)"), { 0 },
};

// ---------------------------------------------------------------------------------------------------
// The desktop's password setting, the stand-in libraries beside the program, and the windows a case needs.

struct PasswordSetting {
    const char* name;
    bool present;
    DWORD type;
    BYTE data[8];
    DWORD size;
};

static const PasswordSetting SettingMissing = { "missing", false, REG_NONE, {}, 0 };
static const PasswordSetting Setting0 = { "0", true, REG_DWORD, { 0, 0, 0, 0 }, 4 };
static const PasswordSetting Setting1 = { "1", true, REG_DWORD, { 1, 0, 0, 0 }, 4 };
static const PasswordSetting Setting256 = { "256", true, REG_DWORD, { 0, 1, 0, 0 }, 4 };
static const PasswordSetting SettingEightBytes = { "8 bytes", true, REG_BINARY, { 1, 0, 0, 0, 0, 0, 0, 0 }, 8 };

struct SavedSetting {
    bool saved;
    bool present;
    DWORD type;
    BYTE data[256];
    DWORD size;
};

static SavedSetting OriginalSetting;

static const char* const DesktopKey = "Control Panel\\Desktop";
static const char* const PasswordValue = "ScreenSaveUsePassword";

static void WritePasswordSetting(const PasswordSetting& setting)
{
    HKEY desktop;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, DesktopKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &desktop, nullptr) !=
        ERROR_SUCCESS) {
        CHECK(false, "the desktop key could not be opened for writing");
        return;
    }
    LONG status = setting.present ? RegSetValueExA(desktop, PasswordValue, 0, setting.type, setting.data, setting.size)
                                  : RegDeleteValueA(desktop, PasswordValue);
    CHECK(status == ERROR_SUCCESS || (!setting.present && status == ERROR_FILE_NOT_FOUND),
          "setting %s: registry status %ld", setting.name, status);
    RegCloseKey(desktop);
}

static void SavePasswordSetting(void)
{
    HKEY desktop;
    OriginalSetting.saved = true;
    OriginalSetting.present = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, DesktopKey, 0, KEY_READ, &desktop) != ERROR_SUCCESS)
        return;
    OriginalSetting.size = sizeof OriginalSetting.data;
    OriginalSetting.present = RegQueryValueExA(desktop, PasswordValue, nullptr, &OriginalSetting.type,
                                               OriginalSetting.data, &OriginalSetting.size) == ERROR_SUCCESS;
    RegCloseKey(desktop);
}

static void RestorePasswordSetting(void)
{
    if (!OriginalSetting.saved)
        return;
    PasswordSetting original = { "as before", OriginalSetting.present, OriginalSetting.type, {}, 0 };
    if (OriginalSetting.present && OriginalSetting.size <= sizeof original.data) {
        memcpy(original.data, OriginalSetting.data, OriginalSetting.size);
        original.size = OriginalSetting.size;
    }
    WritePasswordSetting(original);
}

enum StubKind { NoStub, CheckStub, BareStub, MprStub };

// The stand-ins are built into stubs/<target>/ below the program's folder.
static const char* StubSource(StubKind kind)
{
    switch (kind) {
    case CheckStub: return "stubs\\password_with_check\\PASSWORD.CPL";
    case BareStub:  return "stubs\\password_without_check\\PASSWORD.CPL";
    case MprStub:   return "stubs\\mpr_change_logger\\MPR.DLL";
    case NoStub:    break;
    }
    return nullptr;
}

// Puts the stand-in (or nothing) under fileName in the given folder.
static void PlaceStub(const char* folder, const char* fileName, StubKind kind)
{
    char target[MAX_PATH];
    snprintf(target, sizeof target, "%s%s", folder, fileName);
    DeleteFileA(target);
    CHECK(GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES, "%s is still there", target);
    if (kind == NoStub)
        return;
    char source[MAX_PATH];
    harness::InProgramFolder(source, sizeof source, StubSource(kind));
    CHECK(CopyFileA(source, target, FALSE), "%s could not be copied to %s (error %lu)", source, target,
          GetLastError());
}

static void PlacePasswordStub(StubKind kind)
{
    PlaceStub(harness::ProgramFolder(), "PASSWORD.CPL", kind);
}

static BOOL ScreenSaverRunning(void)
{
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return running;
}

static HWND CreateTestWindow(const char* title, DWORD style, int clientWidth, int clientHeight)
{
    static ATOM testClass;
    if (!testClass) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "SaverTestWindow";
        testClass = RegisterClassA(&windowClass);
    }
    RECT frame = { 0, 0, clientWidth, clientHeight };
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND window = CreateWindowExA(0, "SaverTestWindow", title, style, 40, 40, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    CHECK(window != nullptr, "the test window \"%s\" could not be created", title);
    return window;
}

// A framed window whose client area is 320 x 240, smaller than the window itself.
static HWND CreatePreviewParent(void)
{
    HWND parent = CreateTestWindow("Preview holder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, PreviewWidth, PreviewHeight);
    RECT client = {}, frame = {};
    GetClientRect(parent, &client);
    GetWindowRect(parent, &frame);
    CHECK(client.right == PreviewWidth && client.bottom == PreviewHeight, "the parent's client is %ld x %ld",
          client.right, client.bottom);
    CHECK(frame.right - frame.left > PreviewWidth, "the parent has no frame to tell window and client apart");
    NameWindow(parent, "parent");
    return parent;
}

// ---------------------------------------------------------------------------------------------------
// A recorded run: RunSaverWindow with a thread timer that looks at the window from inside the run and
// then ends it by destroying the saver window (or the given window, e.g. the preview's parent).

struct WindowFacts {
    bool seen;
    HWND window;
    char className[64];
    char title[64];
    DWORD style;
    DWORD exStyle;
    RECT rect;  // in the parent's client coordinates for a child, else the screen's
    HWND parent;
    HWND foreground;
    BOOL isPreview;
    BOOL classFound;
    WNDCLASSA saverClass;
    HMODULE loadedVerifier;  // PASSWORD.CPL as the process sees it
    FARPROC exportedCheck;   // its VerifyScreenSavePwd
    HMODULE verifierLibrary;
    VerifyPasswordProc verifyPassword;
    BOOL running;
};

static WindowFacts Facts;

struct InsideRun {
    UINT_PTR timer;
    HWND endBy;
};

static InsideRun Inside;
static SaverStateRecord PristineState;

static void ObserveWindow(HWND saver)
{
    Facts = WindowFacts();
    Facts.seen = true;
    Facts.window = saver;
    GetClassNameA(saver, Facts.className, sizeof Facts.className);
    GetWindowTextA(saver, Facts.title, sizeof Facts.title);
    Facts.style = static_cast<DWORD>(GetWindowLongA(saver, GWL_STYLE));
    Facts.exStyle = static_cast<DWORD>(GetWindowLongA(saver, GWL_EXSTYLE));
    Facts.parent = GetParent(saver);
    GetWindowRect(saver, &Facts.rect);
    if (Facts.style & WS_CHILD)
        MapWindowPoints(HWND_DESKTOP, Facts.parent, reinterpret_cast<POINT*>(&Facts.rect), 2);
    Facts.foreground = GetForegroundWindow();
    Facts.isPreview = SaverState.isPreview;
    Facts.classFound = GetClassInfoA(SaverState.instance, SAVER_CLASS_NAME, &Facts.saverClass);
    Facts.loadedVerifier = GetModuleHandleA("PASSWORD.CPL");
    Facts.exportedCheck = Facts.loadedVerifier ? GetProcAddress(Facts.loadedVerifier, "VerifyScreenSavePwd") : nullptr;
    Facts.verifierLibrary = SaverState.verifierLibrary;
    Facts.verifyPassword = SaverState.verifyPassword;
    Facts.running = ScreenSaverRunning();
}

static VOID CALLBACK EndRunFromInside(HWND, UINT, UINT_PTR, DWORD)
{
    KillTimer(nullptr, Inside.timer);
    Note("run");
    HostCalls.recording = false;
    HWND saver = SaverState.saverWindow;
    if (saver != nullptr)
        ObserveWindow(saver);
    HostCalls.recording = true;
    HWND victim = Inside.endBy ? Inside.endBy : saver;
    if (victim != nullptr)
        DestroyWindow(victim);
    else
        PostQuitMessage(99);
}

// Starts recording the host's calls, with the timer set that acts inside a run of the saver's loop.
static void BeginRecording(HWND endBy)
{
    Facts = WindowFacts();
    Inside.endBy = endBy;
    Inside.timer = SetTimer(nullptr, 0, InsideRunDelayMs, EndRunFromInside);
    sequence::Clear();
    HostCalls.loadedPath[0] = '\0';
    HostCalls.create = CreateArguments();
    HostCalls.recording = true;
}

static void EndRecording(void)
{
    HostCalls.recording = false;
    // A run that returned at once never reached its loop, so the timer is still set.
    KillTimer(nullptr, Inside.timer);
}

static int RunRecorded(HWND parent, HWND endBy)
{
    BeginRecording(endBy);
    int result = RunSaverWindow(parent);
    EndRecording();
    return result;
}

// Lets the next run in this process start as the first one did: the class goes, the record is new.
static void ForgetRun(void)
{
    UnregisterClassA(SAVER_CLASS_NAME, SaverState.instance);
    HINSTANCE instance = SaverState.instance;
    SaverState = PristineState;
    SaverState.instance = instance;
}

// The screen-saver-running state is the desktop's, not the process's: it outlives a process that left
// it on, so each case starts from off and leaves it off.
static void SwitchRunningStateOff(void)
{
    UINT previous;
    SystemParametersInfoA(SPI_SCREENSAVERRUNNING, FALSE, &previous, 0);
}

static void BeginCase(void)
{
    SaverState.instance = GetModuleHandleA(nullptr);
    PristineState = SaverState;
    SwitchRunningStateOff();
    InstallHooks();
    SavePasswordSetting();
    PlacePasswordStub(NoStub);
}

static void EndCase(void)
{
    PlacePasswordStub(NoStub);
    RestorePasswordSetting();
    SwitchRunningStateOff();
}

// ---------------------------------------------------------------------------------------------------
// The class and the two kinds of window.

TEST_CASE(class_record_as_registered)
{
    BeginCase();
    CHECK_EQ(RunRecorded(nullptr, nullptr), 0);
    CHECK(Facts.classFound, "GetClassInfoA found no \"%s\" during the run", SAVER_CLASS_NAME);
    const WNDCLASSA& saverClass = Facts.saverClass;
    CHECK_EQ(saverClass.style, SaverClassStyle);
    CHECK(saverClass.lpfnWndProc == SaverClassProc, "the class procedure is %p, not SaverClassProc",
          reinterpret_cast<void*>(saverClass.lpfnWndProc));
    CHECK_EQ(saverClass.cbClsExtra, 0);
    CHECK_EQ(saverClass.cbWndExtra, 0);
    CHECK(saverClass.hInstance == SaverState.instance, "the class belongs to %p",
          static_cast<void*>(saverClass.hInstance));
    // The program has the module's icon 102, but the class asks for 100, which it lacks.
    CHECK(LoadIconA(SaverState.instance, MAKEINTRESOURCEA(IDI_SAVER)) != nullptr, "icon 102 is missing");
    CHECK(saverClass.hIcon == nullptr, "the class has an icon");
    CHECK(saverClass.hCursor == nullptr, "the class has a cursor");
    CHECK(saverClass.hbrBackground == GetStockObject(BLACK_BRUSH), "the background is %p, not the black stock brush",
          static_cast<void*>(saverClass.hbrBackground));
    CHECK(saverClass.lpszMenuName == nullptr, "the class has a menu");
    EndCase();
}

struct WindowKindRow {
    const char* name;
    bool preview;
    bool endByParent;  // else the saver window itself is destroyed
    DWORD exStyle;
    DWORD style;
    const char* title;
    const sequence::Entry* calls;
};

static const WindowKindRow WindowKinds[] = {
    { "full screen", false, false, WS_EX_TOPMOST, FullScreenStyle, "Screen Saver", FullScreenUnarmed },
    { "preview, ended by its parent", true, true, 0, PreviewStyle, "Preview", PreviewRun },
    { "preview, ended by itself", true, false, 0, PreviewStyle, "Preview", PreviewRun },
};

TEST_CASE(full_screen_and_preview_windows)
{
    BeginCase();
    WritePasswordSetting(Setting0);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    for (const WindowKindRow& row : WindowKinds) {
        HWND parent = row.preview ? CreatePreviewParent() : nullptr;
        int result = RunRecorded(parent, row.endByParent ? parent : nullptr);
        CHECK(result == 0, "%s: RunSaverWindow returned %d", row.name, result);
        CHECK_SEQUENCE(row.calls, row.name);
        // What the host asked for: no menu, no creation data, at 0,0 of the screen or the parent's client.
        int width = row.preview ? PreviewWidth : screenWidth;
        int height = row.preview ? PreviewHeight : screenHeight;
        const CreateArguments& create = HostCalls.create;
        CHECK(create.made, "%s: no CreateWindowExA of the saver class", row.name);
        CHECK(create.exStyle == row.exStyle && create.style == row.style && strcmp(create.title, row.title) == 0,
              "%s: CreateWindowExA(0x%lx, \"%s\", 0x%lx), expected (0x%lx, \"%s\", 0x%lx)", row.name, create.exStyle,
              create.title, create.style, row.exStyle, row.title, row.style);
        CHECK(create.x == 0 && create.y == 0 && create.width == width && create.height == height,
              "%s: CreateWindowExA at %d,%d size %d x %d, expected 0,0 size %d x %d", row.name, create.x, create.y,
              create.width, create.height, width, height);
        CHECK(create.parent == parent && create.menu == nullptr && create.instance == SaverState.instance &&
                  create.data == nullptr,
              "%s: CreateWindowExA with parent %p, menu %p, instance %p, data %p", row.name,
              static_cast<void*>(create.parent), static_cast<void*>(create.menu),
              static_cast<void*>(create.instance), create.data);
        // What came about.
        CHECK(Facts.seen, "%s: no saver window during the run", row.name);
        CHECK(strcmp(Facts.className, SAVER_CLASS_NAME) == 0, "%s: class \"%s\"", row.name, Facts.className);
        CHECK(strcmp(Facts.title, row.title) == 0, "%s: title \"%s\"", row.name, Facts.title);
        CHECK(Facts.exStyle == row.exStyle, "%s: extended style 0x%lx, expected 0x%lx", row.name, Facts.exStyle,
              row.exStyle);
        CHECK(Facts.style == row.style, "%s: style 0x%lx, expected 0x%lx", row.name, Facts.style, row.style);
        CHECK(Facts.rect.left == 0 && Facts.rect.top == 0 && Facts.rect.right == width && Facts.rect.bottom == height,
              "%s: window at (%ld,%ld)-(%ld,%ld), expected (0,0)-(%d,%d)", row.name, Facts.rect.left, Facts.rect.top,
              Facts.rect.right, Facts.rect.bottom, width, height);
        CHECK(Facts.parent == parent, "%s: parent %p, expected %p", row.name, static_cast<void*>(Facts.parent),
              static_cast<void*>(parent));
        CHECK(Facts.isPreview == (row.preview ? TRUE : FALSE), "%s: isPreview %d", row.name, Facts.isPreview);
        if (!row.preview)
            CHECK(Facts.foreground == Facts.window, "full screen: the foreground window is %p, not the saver %p",
                  static_cast<void*>(Facts.foreground), static_cast<void*>(Facts.window));
        CHECK(!IsWindow(Facts.window), "%s: the saver window outlived the run", row.name);
        if (parent != nullptr && !row.endByParent) {
            CHECK(IsWindow(parent), "%s: the parent went with the preview", row.name);
            DestroyWindow(parent);
        }
        ForgetRun();
    }
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The single-instance rule, against a saver window of another process.

static HWND HeldWindow;

static bool HeldWindowGone(void)
{
    return !IsWindow(HeldWindow);
}

// Run by the case below in a second process (with HoldWindowVariable set): keeps a top-level window of
// the saver's class and title until someone closes it. Run on its own it only makes and finds it.
TEST_CASE(other_process_holds_a_saver_window)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = SAVER_CLASS_NAME;
    CHECK(RegisterClassA(&windowClass) != 0, "the saver class could not be registered");
    HeldWindow = CreateWindowExA(0, SAVER_CLASS_NAME, "Screen Saver", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
    CHECK(HeldWindow != nullptr && FindWindowA(SAVER_CLASS_NAME, "Screen Saver") == HeldWindow,
          "the look-alike saver window is not found by class and title");
    char hold[8];
    if (GetEnvironmentVariableA(HoldWindowVariable, hold, sizeof hold) != 0)
        CHECK(harness::PumpMessagesFor(60000, HeldWindowGone), "nobody closed the held window");
    else
        DestroyWindow(HeldWindow);
}

static DWORD WINAPI HoldSaverWindowInOtherProcess(LPVOID)
{
    return harness::RunSelf("--case other_process_holds_a_saver_window", 90000);
}

TEST_CASE(full_screen_gives_way_to_another_saver_and_preview_does_not)
{
    BeginCase();
    SetEnvironmentVariableA(HoldWindowVariable, "1");
    HANDLE holder = CreateThread(nullptr, 0, HoldSaverWindowInOtherProcess, nullptr, 0, nullptr);
    HWND other = nullptr;
    for (int i = 0; i < 400 && other == nullptr; ++i) {
        Sleep(50);
        other = FindWindowA(SAVER_CLASS_NAME, "Screen Saver");
    }
    SetEnvironmentVariableA(HoldWindowVariable, nullptr);
    CHECK(other != nullptr, "the other process's saver window did not appear");
    NameWindow(other, "other");

    // The password is on and its check lies ready: a full-screen run that got going would arm it.
    WritePasswordSetting(Setting1);
    PlacePasswordStub(CheckStub);
    int result = RunRecorded(nullptr, nullptr);
    CHECK_EQ(result, 0);
    CHECK_SEQUENCE(GivesWayToOtherSaver, "full screen");
    CHECK(!Facts.seen, "a saver window ran although another saver exists");
    WNDCLASSA unused;
    CHECK(!GetClassInfoA(SaverState.instance, SAVER_CLASS_NAME, &unused), "the class was registered");
    CHECK(GetModuleHandleA("PASSWORD.CPL") == nullptr, "PASSWORD.CPL is loaded");
    CHECK(!ScreenSaverRunning(), "the screen-saver-running state is on");

    HWND parent = CreatePreviewParent();
    result = RunRecorded(parent, nullptr);
    CHECK_EQ(result, 0);
    CHECK_SEQUENCE(PreviewRun, "preview");
    CHECK(Facts.seen && Facts.parent == parent && strcmp(Facts.title, "Preview") == 0,
          "the preview did not run inside its parent");
    DestroyWindow(parent);

    if (other != nullptr)
        PostMessageA(other, WM_CLOSE, 0, 0);
    CHECK(WaitForSingleObject(holder, 30000) == WAIT_OBJECT_0, "the other process did not end");
    DWORD holderResult = 0xFFFFFFFFu;
    GetExitCodeThread(holder, &holderResult);
    CHECK_EQ(holderResult, 0);
    CloseHandle(holder);
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The password arming: armed exactly when the setting is nonzero and the check routine exists.

struct ArmingRow {
    const PasswordSetting* setting;
    StubKind stub;
    bool preview;
    bool armed;
    const sequence::Entry* calls;
};

static const ArmingRow ArmingRows[] = {
    { &Setting0, CheckStub, false, false, FullScreenUnarmed },
    { &Setting1, CheckStub, false, true, FullScreenArmed },
    { &Setting256, CheckStub, false, true, FullScreenArmed },
    { &SettingMissing, CheckStub, false, false, FullScreenUnarmed },
    // Longer than the four bytes the host reads: the query fails, so the password counts as off.
    { &SettingEightBytes, CheckStub, false, false, FullScreenUnarmed },
    { &Setting0, BareStub, false, false, FullScreenUnarmed },
    { &Setting1, BareStub, false, false, FullScreenCheckMissing },
    { &Setting256, BareStub, false, false, FullScreenCheckMissing },
    { &SettingMissing, BareStub, false, false, FullScreenUnarmed },
    // The preview never arms, whatever the setting.
    { &Setting1, CheckStub, true, false, PreviewRun },
};

static const char* StubName(StubKind kind)
{
    return kind == CheckStub ? "with VerifyScreenSavePwd" : "without VerifyScreenSavePwd";
}

TEST_CASE(password_arming)
{
    BeginCase();
    for (const ArmingRow& row : ArmingRows) {
        char name[120];
        snprintf(name, sizeof name, "%s, setting %s, PASSWORD.CPL %s", row.preview ? "preview" : "full screen",
                 row.setting->name, StubName(row.stub));
        WritePasswordSetting(*row.setting);
        PlacePasswordStub(row.stub);
        CHECK(!ScreenSaverRunning(), "%s: the screen-saver-running state is on before the run", name);
        HWND parent = row.preview ? CreatePreviewParent() : nullptr;

        int result = RunRecorded(parent, nullptr);
        CHECK(result == 0, "%s: RunSaverWindow returned %d", name, result);
        CHECK_SEQUENCE(row.calls, name);
        CHECK(Facts.seen, "%s: no saver window during the run", name);
        if (row.armed) {
            CHECK(Facts.loadedVerifier != nullptr && Facts.verifierLibrary == Facts.loadedVerifier,
                  "%s: PASSWORD.CPL is not held during the run", name);
            CHECK(Facts.verifyPassword != nullptr &&
                      reinterpret_cast<FARPROC>(Facts.verifyPassword) == Facts.exportedCheck,
                  "%s: the armed check is %p, not the library's VerifyScreenSavePwd %p", name,
                  reinterpret_cast<void*>(Facts.verifyPassword), reinterpret_cast<void*>(Facts.exportedCheck));
            CHECK(Facts.running, "%s: the screen-saver-running state is off while armed", name);
        } else {
            CHECK(Facts.loadedVerifier == nullptr && Facts.verifierLibrary == nullptr &&
                      Facts.verifyPassword == nullptr,
                  "%s: not armed, yet PASSWORD.CPL %p, verifierLibrary %p, verifyPassword %p", name,
                  static_cast<void*>(Facts.loadedVerifier), static_cast<void*>(Facts.verifierLibrary),
                  reinterpret_cast<void*>(Facts.verifyPassword));
            CHECK(!Facts.running, "%s: the screen-saver-running state is on although not armed", name);
        }
        CHECK(GetModuleHandleA("PASSWORD.CPL") == nullptr, "%s: PASSWORD.CPL is still loaded after the run", name);
        CHECK(SaverState.verifierLibrary == nullptr && SaverState.verifyPassword == nullptr,
              "%s: the host still holds the check after the run", name);
        CHECK(!ScreenSaverRunning(), "%s: the screen-saver-running state is on after the run", name);
        if (parent != nullptr)
            DestroyWindow(parent);
        ForgetRun();
    }
    EndCase();
}

// A library planted in the current folder is not taken; the same file beside the program is.
TEST_CASE(password_check_comes_from_the_program_folder_not_the_current_one)
{
    BeginCase();
    WritePasswordSetting(Setting1);
    char planted[MAX_PATH];
    harness::InProgramFolder(planted, sizeof planted, "planted\\");
    CreateDirectoryA(planted, nullptr);
    PlaceStub(planted, "PASSWORD.CPL", CheckStub);
    CHECK(SetCurrentDirectoryA(planted), "could not change to %s", planted);
    // The plant is within reach of a plain load by name, so the host's refusal is its own doing.
    HMODULE naive = LoadLibraryExA("PASSWORD.CPL", nullptr, 0);
    CHECK(naive != nullptr, "a plain load does not find the planted PASSWORD.CPL");
    if (naive != nullptr)
        FreeLibrary(naive);

    CHECK_EQ(RunRecorded(nullptr, nullptr), 0);
    CHECK_SEQUENCE(FullScreenUnarmed, "planted in the current folder");
    CHECK(Facts.seen && Facts.loadedVerifier == nullptr && Facts.verifyPassword == nullptr,
          "the planted PASSWORD.CPL was armed");
    ForgetRun();

    PlacePasswordStub(CheckStub);
    CHECK_EQ(RunRecorded(nullptr, nullptr), 0);
    CHECK_SEQUENCE(FullScreenArmed, "beside the program");
    char besideProgram[MAX_PATH];
    harness::InProgramFolder(besideProgram, sizeof besideProgram, "PASSWORD.CPL");
    CHECK(lstrcmpiA(HostCalls.loadedPath, besideProgram) == 0, "loaded \"%s\", expected \"%s\"", HostCalls.loadedPath,
          besideProgram);
    CHECK(Facts.seen && Facts.verifyPassword != nullptr, "the PASSWORD.CPL beside the program was not armed");
    ForgetRun();

    SetCurrentDirectoryA(harness::ProgramFolder());
    PlaceStub(planted, "PASSWORD.CPL", NoStub);
    RemoveDirectoryA(planted);
    EndCase();
}

// With the class name taken, no window comes about, and the check armed for it is disarmed again.
TEST_CASE(failed_registration_returns_minus_one_and_disarms)
{
    BeginCase();
    WNDCLASSA impostor = {};
    impostor.lpfnWndProc = DefWindowProcA;
    impostor.hInstance = SaverState.instance;
    impostor.lpszClassName = SAVER_CLASS_NAME;
    CHECK(RegisterClassA(&impostor) != 0, "the impostor class could not be registered");
    WritePasswordSetting(Setting1);
    PlacePasswordStub(CheckStub);

    CHECK_EQ(RunRecorded(nullptr, nullptr), -1);
    CHECK_SEQUENCE(RegistrationFails, "class name taken");
    CHECK(!Facts.seen && SaverState.saverWindow == nullptr, "a saver window came about");
    CHECK(GetModuleHandleA("PASSWORD.CPL") == nullptr, "PASSWORD.CPL is still loaded");
    CHECK(SaverState.verifierLibrary == nullptr && SaverState.verifyPassword == nullptr, "the check is still armed");
    CHECK(!ScreenSaverRunning(), "the screen-saver-running state is on");
    WNDCLASSA found;
    CHECK(GetClassInfoA(SaverState.instance, SAVER_CLASS_NAME, &found) && found.lpfnWndProc == impostor.lpfnWndProc,
          "the impostor's class was replaced");
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The preview switch: the text names the parent, which must exist.

TEST_CASE(preview_switch_needs_an_existing_window)
{
    BeginCase();
    HWND gone = CreateTestWindow("gone", WS_OVERLAPPEDWINDOW, 100, 100);
    DestroyWindow(gone);
    NameWindow(gone, "gone");
    HWND parent = CreatePreviewParent();

    struct PreviewRow {
        const char* name;
        const char* text;
        HWND window;  // written as decimal text when there is no text
        int result;
        const sequence::Entry* calls;
    };
    const PreviewRow rows[] = {
        { "no digits", "", nullptr, -1, NoCalls },
        // 0 names no window and is not even asked about.
        { "zero", "0", nullptr, -1, NoCalls },
        { "a window that is gone", nullptr, gone, -1, AsksAboutAGoneWindow },
        { "an existing window", nullptr, parent, 0, PreviewInItsParent },
    };
    for (const PreviewRow& row : rows) {
        char text[32];
        if (row.text)
            lstrcpynA(text, row.text, sizeof text);
        else
            snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(row.window)));
        BeginRecording(nullptr);
        int result = StartPreview(text);
        EndRecording();
        CHECK(result == row.result, "%s (\"%s\"): StartPreview returned %d, expected %d", row.name, text, result,
              row.result);
        CHECK_SEQUENCE(row.calls, row.name);
        if (row.result == 0)
            CHECK(Facts.seen && Facts.parent == parent && Facts.isPreview, "%s: no preview ran in the window",
                  row.name);
        else
            CHECK(!Facts.seen, "%s: a saver window ran", row.name);
    }
    DestroyWindow(parent);
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The password-change switch, with a stand-in MPR.DLL that writes down how it was called.

// Wine puts its own mpr in place of a library of that name loaded by its full path unless told to take
// the native one. The loader reads its overrides when a process starts, and a WINEDLLOVERRIDES changed
// here does not reach a child (Wine passes the Unix one on), so the case sets this program's own
// override in the registry and runs again in a child.
static const char* const MprChildVariable = "SAVER_TEST_NATIVE_MPR";

static bool NativeMprOverrideSet(const char* key)
{
    HKEY overrides;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &overrides) != ERROR_SUCCESS)
        return false;
    char value[32] = "";
    DWORD size = sizeof value - 1;
    bool set = RegQueryValueExA(overrides, "mpr", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
                   ERROR_SUCCESS && strcmp(value, "native") == 0;
    RegCloseKey(overrides);
    return set;
}

// True in the process that is to do the work; the parent only reports how its child did.
static bool InProcessPreferringNativeMpr(const char* caseName)
{
    char appKey[MAX_PATH], overridesKey[MAX_PATH], program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    snprintf(appKey, sizeof appKey, "Software\\Wine\\AppDefaults\\%s", BaseName(program));
    snprintf(overridesKey, sizeof overridesKey, "%s\\DllOverrides", appKey);
    if (NativeMprOverrideSet(overridesKey))
        return true;
    char child[4];
    if (GetEnvironmentVariableA(MprChildVariable, child, sizeof child) != 0) {
        CHECK(false, "the native mpr override set by the parent is not in force");
        return false;
    }
    HKEY overrides;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, overridesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &overrides,
                        nullptr) != ERROR_SUCCESS) {
        CHECK(false, "could not create HKCU\\%s", overridesKey);
        return false;
    }
    RegSetValueExA(overrides, "mpr", 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), 7);
    RegCloseKey(overrides);
    SetEnvironmentVariableA(MprChildVariable, "1");
    char arguments[200];
    snprintf(arguments, sizeof arguments, "--case %s", caseName);
    CHECK_EQ(harness::RunSelf(arguments, 60000), 0);
    SetEnvironmentVariableA(MprChildVariable, nullptr);
    RegDeleteKeyA(HKEY_CURRENT_USER, overridesKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, appKey);
    return false;
}

static void ReadChangeLog(char* text, DWORD capacity)
{
    char path[MAX_PATH];
    harness::InProgramFolder(path, sizeof path, "MPR.LOG");
    text[0] = '\0';
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD read = 0;
    ReadFile(file, text, capacity - 1, &read, nullptr);
    text[read] = '\0';
    CloseHandle(file);
    DeleteFileA(path);
}

static bool ForegroundIs(HWND window)
{
    return GetForegroundWindow() == window;
}

static HWND WantedForeground;

static bool WantedForegroundArrived(void)
{
    return ForegroundIs(WantedForeground);
}

TEST_CASE(password_change_owner_and_arguments)
{
    if (!InProcessPreferringNativeMpr("password_change_owner_and_arguments"))
        return;
    BeginCase();
    HWND named = CreateTestWindow("named owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 100);
    HWND foreground = CreateTestWindow("foreground", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 100);
    HWND gone = CreateTestWindow("gone", WS_OVERLAPPEDWINDOW, 100, 100);
    DestroyWindow(gone);
    NameWindow(named, "named");
    NameWindow(foreground, "foreground");
    NameWindow(gone, "gone");
    SetForegroundWindow(foreground);
    WantedForeground = foreground;
    CHECK(harness::PumpMessagesFor(5000, WantedForegroundArrived), "the foreground window did not come forward");

    char stubPath[MAX_PATH];
    harness::InProgramFolder(stubPath, sizeof stubPath, "MPR.DLL");
    char changeLog[512];
    ReadChangeLog(changeLog, sizeof changeLog);

    enum Routine { ThroughSwitch, Direct };
    struct ChangeRow {
        const char* name;
        StubKind stub;        // beside the program as MPR.DLL
        Routine routine;
        const char* text;     // for StartPasswordChange; null: the window's handle in decimal
        HWND window;          // the handle to write, or ChangeSaverPassword's argument
        bool called;          // PwdChangePasswordA ran
        HWND owner;
        const sequence::Entry* calls;
    };
    const ChangeRow rows[] = {
        { "switch naming a window", MprStub, ThroughSwitch, nullptr, named, true, named, ChangeForTheNamedWindow },
        { "switch naming 0", MprStub, ThroughSwitch, "0", nullptr, true, foreground, ChangeForTheForegroundWindow },
        { "switch without digits", MprStub, ThroughSwitch, "", nullptr, true, foreground,
          ChangeForTheForegroundWindow },
        { "switch naming a window that is gone", MprStub, ThroughSwitch, nullptr, gone, true, foreground,
          ChangeAfterAGoneWindow },
        { "direct, with a window", MprStub, Direct, nullptr, named, true, named, ChangeDirect },
        { "direct, without a window", MprStub, Direct, nullptr, nullptr, true, nullptr, ChangeDirect },
        // A library of that name without the routine is loaded and let go again.
        { "MPR.DLL without PwdChangePasswordA", BareStub, ThroughSwitch, "0", nullptr, false, nullptr,
          ChangeForTheForegroundWindow },
        // None beside the program; the prefix's own, in the system folder, refuses to load as native.
        { "no MPR.DLL", NoStub, ThroughSwitch, "0", nullptr, false, nullptr, ChangeWithoutMpr },
    };
    for (const ChangeRow& row : rows) {
        PlaceStub(harness::ProgramFolder(), "MPR.DLL", row.stub);
        char text[32];
        if (row.text)
            lstrcpynA(text, row.text, sizeof text);
        else
            snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(row.window)));
        CHECK(ForegroundIs(foreground), "%s: the foreground window moved", row.name);
        BeginRecording(nullptr);
        int result = 0;
        if (row.routine == ThroughSwitch)
            result = StartPasswordChange(text);
        else
            ChangeSaverPassword(row.window);
        EndRecording();
        CHECK(result == 0, "%s: StartPasswordChange returned %d", row.name, result);
        CHECK_SEQUENCE(row.calls, row.name);
        ReadChangeLog(changeLog, sizeof changeLog);
        char expected[200] = "";
        if (row.called)
            snprintf(expected, sizeof expected, "SCRSAVE %p 0 %p\n", static_cast<void*>(row.owner), nullptr);
        CHECK(strcmp(changeLog, expected) == 0, "%s: PwdChangePasswordA calls\n      got:      %s\n      expected: %s",
              row.name, changeLog, expected);
        CHECK(GetModuleHandleA(stubPath) == nullptr, "%s: MPR.DLL is still loaded", row.name);
    }
    PlaceStub(harness::ProgramFolder(), "MPR.DLL", NoStub);
    DestroyWindow(named);
    DestroyWindow(foreground);
    EndCase();
}
