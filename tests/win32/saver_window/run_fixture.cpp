// The saver window tests' recorded run: the hooks of the host's platform calls, the password setting,
// the stand-ins, the windows, and the run ended from inside.
#include "run_fixture.h"

#include "harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace run_fixture {

// The timer's callback arrives only when the run dispatches messages, so the delay starts before
// RunSaverWindow but the callback cannot cut into the calls made ahead of its message loop.
static const UINT InsideRunDelayMs = 100;

// ---------------------------------------------------------------------------------------------------
// The host's platform calls while a run is recorded, each a call in the sequence record ("FindWindowA",
// "LoadLibraryExA PASSWORD.CPL"), so that a case compares the whole sequence with a table of its own.

HostCallRecord HostCalls;

struct PlatformRoutines {
    HMODULE(WINAPI* loadLibrary)(LPCSTR);
    HMODULE(WINAPI* loadLibraryEx)(LPCSTR, HANDLE, DWORD);
    BOOL(WINAPI* freeLibrary)(HMODULE);
    BOOL(WINAPI* systemParametersInfo)(UINT, UINT, PVOID, UINT);
    LONG(WINAPI* regOpenKey)(HKEY, LPCSTR, PHKEY);
    LONG(WINAPI* regCloseKey)(HKEY);
    ATOM(WINAPI* registerClass)(const WNDCLASSA*);
    HWND(WINAPI* createWindowEx)(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    HWND(WINAPI* findWindow)(LPCSTR, LPCSTR);
    BOOL(WINAPI* isWindow)(HWND);
    BOOL(WINAPI* setForegroundWindow)(HWND);
    HWND(WINAPI* getForegroundWindow)(void);
    void(WINAPI* outputDebugString)(LPCSTR);
};

static PlatformRoutines Platform;

// Adds one formatted call to the sequence record, or does nothing when no run is being recorded,
// so hooks may call it without testing first. Text beyond 159 characters is cut off.
static void Note(const char* format, ...)
{
    if (!HostCalls.recording)
        return;
    char call[160];
    va_list args;
    va_start(args, format);
    vsnprintf(call, sizeof call, format, args);
    va_end(args);
    // The finished text goes through "%s" so that a percent sign in a file name is not read as a
    // format a second time.
    sequence::RecordCall("%s", call);
}

// Gives a window the name that the notes will show for it. Only the pointer is kept, so the name
// must outlive the recording; string literals do. Windows past the eighth are ignored and show up
// as "unknown".
void NameWindow(HWND window, const char* name)
{
    if (HostCalls.nameCount < 8)
        HostCalls.names[HostCalls.nameCount++] = { window, name };
}

static const char* WindowName(HWND window)
{
    // Null is tested first because saverWindow is itself null until the host has stored its
    // window; otherwise a null argument would be reported as "saver".
    if (window == nullptr)
        return "none";
    if (window == SaverState.saverWindow)
        return "saver";
    for (int i = 0; i < HostCalls.nameCount; ++i)
        if (HostCalls.names[i].window == window)
            return HostCalls.names[i].name;
    return "unknown";
}

// Returns a pointer into the given path, just past its last separator: "C:\stubs\MPR.DLL" gives
// "MPR.DLL", a path without separators comes back whole, and one ending in a separator gives an
// empty string. The path must not be null.
const char* BaseName(const char* path)
{
    const char* base = path;
    for (const char* c = path; *c; ++c)
        if (*c == '\\' || *c == '/')
            base = c + 1;
    return base;
}

static HMODULE WINAPI RecordLoadLibraryA(LPCSTR name)
{
    // The real load comes first because the note tells whether it succeeded.
    HMODULE library = Platform.loadLibrary(name);
    if (HostCalls.recording) {
        Note("LoadLibraryA %s%s", BaseName(name), library ? "" : " (failed)");
        // The note holds just the file name, so the path as the host passed it is kept here. A
        // later successful load replaces it and a failed one leaves it alone.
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
        // Both conditions must hold for the short form. With flags 0 the entry reads
        // "LoadLibraryExA PASSWORD.CPL flags 0x0", which no longer equals the plain entry in a
        // case's table.
        if (flags == LOAD_WITH_ALTERED_SEARCH_PATH && file == nullptr)
            Note("LoadLibraryExA %s%s", BaseName(name), library ? "" : " (failed)");
        else
            Note("LoadLibraryExA %s flags 0x%lx%s", BaseName(name), flags, library ? "" : " (failed)");
        if (library)
            lstrcpynA(HostCalls.loadedPath, name, MAX_PATH);
    }
    return library;
}

// What the host tells a debugger, word for word.
static void WINAPI RecordOutputDebugStringA(LPCSTR text)
{
    Note("OutputDebugStringA %s", text);
    Platform.outputDebugString(text);
}

static BOOL WINAPI RecordFreeLibrary(HMODULE library)
{
    // The name has to be read before the library is freed, since the handle may no longer name a
    // module afterwards. If the lookup fails, path stays empty and the note has no name.
    char path[MAX_PATH] = "";
    GetModuleFileNameA(library, path, MAX_PATH);
    Note("FreeLibrary %s", BaseName(path));
    return Platform.freeLibrary(library);
}

static BOOL WINAPI RecordSystemParametersInfoA(UINT action, UINT number, PVOID data, UINT winIni)
{
    // Other actions, such as the query in ScreenSaverRunning, pass through without a note. The
    // check below applies even when nothing is being recorded.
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
        // Remembered so that RecordRegCloseKey can tell whether the host closes the same key it
        // opened. After a failed open it is null, so closing a real key would then be reported.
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
    // Noted before the real call because creation sends WM_NCCREATE and WM_CREATE before it
    // returns; hooked calls made while handling those must come after this entry.
    Note("CreateWindowExA");
    // A class may be given as an atom, whose high word is zero. Such a value is not a string
    // pointer, so it must be ruled out before strcmp. Test windows have another class and do not
    // overwrite the saver's arguments.
    if (HostCalls.recording && HIWORD(reinterpret_cast<UINT_PTR>(className)) != 0 &&
        strcmp(className, SAVER_CLASS_NAME) == 0) {
        HostCalls.create = { true, exStyle, "", style, x, y, width, height, parent, menu, instance, data };
        // The title is copied into the record's own buffer, so it can be compared after the
        // caller's string is gone.
        lstrcpynA(HostCalls.create.title, title ? title : "(null)", sizeof HostCalls.create.title);
    }
    return Platform.createWindowEx(exStyle, className, title, style, x, y, width, height, parent, menu, instance, data);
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
    // The window is named by its role because handle values differ from run to run and could not
    // be written into an expected table.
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
    // Called here too, so that the program imports it (and the hook is in place) whether the host calls it or not.
    OutputDebugStringA("saver window tests: the host's debugger output is recorded");
    harness::HookRoutine(Platform.outputDebugString, "KERNEL32.dll", "OutputDebugStringA", RecordOutputDebugStringA);
}

// ---------------------------------------------------------------------------------------------------
// The desktop's password setting, the stand-in libraries beside the program, and the windows a case needs.

struct SavedSetting {
    // Tells "nothing was saved yet" apart from "saved, and the value did not exist", which is what
    // present being false means.
    bool saved;
    bool present;
    DWORD type;
    BYTE data[256];
    DWORD size;
};

static SavedSetting OriginalSetting;

static const char* const DesktopKey = "Control Panel\\Desktop";
static const char* const PasswordValue = "ScreenSaveUsePassword";

// Puts the value into the state a case wants: written with the given type and bytes, or deleted
// when the setting is not present. The desktop key is created if it is missing.
void WritePasswordSetting(const PasswordSetting& setting)
{
    HKEY desktop;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, DesktopKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &desktop, nullptr) !=
        ERROR_SUCCESS) {
        CHECK(false, "the desktop key could not be opened for writing");
        return;
    }
    LONG status = setting.present ? RegSetValueExA(desktop, PasswordValue, 0, setting.type, setting.data, setting.size)
                                  : RegDeleteValueA(desktop, PasswordValue);
    // Deleting a value that does not exist already leaves the wanted state, so that status is
    // accepted, but only for a deletion.
    CHECK(status == ERROR_SUCCESS || (!setting.present && status == ERROR_FILE_NOT_FOUND),
          "setting %s: registry status %ld", setting.name, status);
    RegCloseKey(desktop);
}

static void SavePasswordSetting(void)
{
    HKEY desktop;
    // Set before the key is opened, so that a missing desktop key also counts as a saved state:
    // the value is absent, and restoring will delete it.
    OriginalSetting.saved = true;
    OriginalSetting.present = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, DesktopKey, 0, KEY_READ, &desktop) != ERROR_SUCCESS)
        return;
    // The query takes the buffer's capacity in size and replaces it with the length of the value
    // read.
    OriginalSetting.size = sizeof OriginalSetting.data;
    OriginalSetting.present = RegQueryValueExA(desktop, PasswordValue, nullptr, &OriginalSetting.type,
                                               OriginalSetting.data, &OriginalSetting.size) == ERROR_SUCCESS;
    RegCloseKey(desktop);
}

static void RestorePasswordSetting(void)
{
    // Without a saved state, present is false, and going on would delete the user's value.
    if (!OriginalSetting.saved)
        return;
    PasswordSetting original = { "as before", OriginalSetting.present, OriginalSetting.type, {}, 0 };
    if (OriginalSetting.present && OriginalSetting.size <= sizeof original.data) {
        memcpy(original.data, OriginalSetting.data, OriginalSetting.size);
        original.size = OriginalSetting.size;
    }
    WritePasswordSetting(original);
}

// The stand-ins are built into stubs/<target>/ below the program's folder.
static const char* StubSource(StubKind kind)
{
    switch (kind) {
    case CheckStub:
        return "stubs\\password_with_check\\PASSWORD.CPL";
    case BareStub:
        return "stubs\\password_without_check\\PASSWORD.CPL";
    case MprStub:
        return "stubs\\mpr_change_logger\\MPR.DLL";
    // PlaceStub returns before asking for this kind's source, so the null below never reaches
    // CopyFileA.
    case NoStub:
        break;
    }
    return nullptr;
}

void PlaceStub(const char* folder, const char* fileName, StubKind kind)
{
    char target[MAX_PATH];
    snprintf(target, sizeof target, "%s%s", folder, fileName);
    DeleteFileA(target);
    // The file's absence is checked rather than DeleteFileA's result, which is also a failure when
    // there was nothing to delete. A library that is still loaded cannot be deleted and is caught
    // here.
    CHECK(GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES, "%s is still there", target);
    if (kind == NoStub)
        return;
    char source[MAX_PATH];
    harness::InProgramFolder(source, sizeof source, StubSource(kind));
    CHECK(CopyFileA(source, target, FALSE), "%s could not be copied to %s (error %lu)", source, target, GetLastError());
}

void PlacePasswordStub(StubKind kind)
{
    PlaceStub(harness::ProgramFolder(), "PASSWORD.CPL", kind);
}

BOOL ScreenSaverRunning(void)
{
    // Stays FALSE if the query fails.
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return running;
}

// Creates a top-level window whose client area has the requested size. The class is registered on
// the first call and reused by later ones.
HWND CreateTestWindow(const char* title, DWORD style, int clientWidth, int clientHeight)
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
    // The rectangle grows outwards from the client area, so its left and top turn negative. With
    // borders of 4, a client width of 320 becomes -4 to 324, and right minus left gives the 328 to
    // ask for.
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND window = CreateWindowExA(0, "SaverTestWindow", title, style, 40, 40, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    CHECK(window != nullptr, "the test window \"%s\" could not be created", title);
    return window;
}

HWND CreatePreviewParent(void)
{
    HWND parent = CreateTestWindow("Preview holder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, PreviewWidth, PreviewHeight);
    RECT client = {}, frame = {};
    GetClientRect(parent, &client);
    GetWindowRect(parent, &frame);
    // A client rectangle starts at 0,0, so right and bottom are the width and height themselves.
    CHECK(client.right == PreviewWidth && client.bottom == PreviewHeight, "the parent's client is %ld x %ld",
          client.right, client.bottom);
    // If the two widths were equal, a saver sized from the parent's window rectangle would look
    // the same as one sized from its client area.
    CHECK(frame.right - frame.left > PreviewWidth, "the parent has no frame to tell window and client apart");
    // Named here, before BeginRecording, which leaves the list of names as it is.
    NameWindow(parent, "parent");
    return parent;
}

// ---------------------------------------------------------------------------------------------------
// A recorded run: RunSaverWindow with a thread timer that looks at the window from inside the run and
// then ends it by destroying the saver window (or the given window, e.g. the preview's parent).

WindowFacts Facts;

// What the callback needs to know about the current run: the timer to stop and the window to
// destroy, where null means the saver window.
struct InsideRun {
    UINT_PTR timer;
    HWND endBy;
};

static InsideRun Inside;
static SaverStateRecord PristineState;

// Takes a snapshot of the live saver window and the host's state for the case to check after the
// run, when the window no longer exists. Facts is reset first so nothing from an earlier run
// remains.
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
    // A child is compared in its parent's client coordinates, a top-level window in screen
    // coordinates. With the parent's client area at (44,63) on the screen, a child at
    // (44,63)-(364,303) becomes (0,0)-(320,240).
    if (Facts.style & WS_CHILD)
        MapWindowPoints(HWND_DESKTOP, Facts.parent, reinterpret_cast<POINT*>(&Facts.rect), 2);
    Facts.foreground = GetForegroundWindow();
    Facts.isPreview = SaverState.isPreview;
    Facts.classFound = GetClassInfoA(SaverState.instance, SAVER_CLASS_NAME, &Facts.saverClass);
    // This lookup adds no reference to the library, so observing it does not change when the
    // host's FreeLibrary unloads it.
    Facts.loadedVerifier = GetModuleHandleA("PASSWORD.CPL");
    // Looked up independently of the host, so a case can compare it with the verifyPassword the
    // host holds. It is null when the library is not loaded or does not export the routine.
    Facts.exportedCheck = Facts.loadedVerifier ? GetProcAddress(Facts.loadedVerifier, "VerifyScreenSavePwd") : nullptr;
    Facts.verifierLibrary = SaverState.verifierLibrary;
    Facts.verifyPassword = SaverState.verifyPassword;
    Facts.running = ScreenSaverRunning();
}

static VOID CALLBACK EndRunFromInside(HWND, UINT, UINT_PTR, DWORD)
{
    // A timer repeats until it is killed, and a second tick would try to end the run again.
    KillTimer(nullptr, Inside.timer);
    // This entry divides the sequence: calls before it belong to starting up, calls after it to
    // shutting down.
    Note("run");
    // ObserveWindow itself uses routines the host's hooks cover, such as GetForegroundWindow.
    // Recording is paused so they do not appear as the host's calls, then resumed before the
    // window is destroyed.
    HostCalls.recording = false;
    HWND saver = SaverState.saverWindow;
    if (saver != nullptr)
        ObserveWindow(saver);
    HostCalls.recording = true;
    // Destroying the preview's parent also destroys a child saver window, which tests an end that
    // comes from outside the saver.
    HWND victim = Inside.endBy ? Inside.endBy : saver;
    if (victim != nullptr)
        DestroyWindow(victim);
    else
        PostQuitMessage(99);
}

// Arms the timer and clears the results of the previous run. Recording is switched on last, so
// this preparation leaves no entries.
void BeginRecording(HWND endBy)
{
    Facts = WindowFacts();
    Inside.endBy = endBy;
    Inside.timer = SetTimer(nullptr, 0, InsideRunDelayMs, EndRunFromInside);
    sequence::Clear();
    HostCalls.loadedPath[0] = '\0';
    HostCalls.create = CreateArguments();
    HostCalls.recording = true;
}

void EndRecording(void)
{
    HostCalls.recording = false;
    // A run that returned at once never reached its loop, so the timer is still set.
    KillTimer(nullptr, Inside.timer);
}

// Runs the saver window from start to end and returns RunSaverWindow's result. A null endBy ends
// the run through the saver window itself.
int RunRecorded(HWND parent, HWND endBy)
{
    BeginRecording(endBy);
    int result = RunSaverWindow(parent);
    EndRecording();
    return result;
}

// Makes another run possible within the same case. The saver window must be gone by now, because a
// class with a live window cannot be unregistered and the next registration would then fail.
void ForgetRun(void)
{
    UnregisterClassA(SAVER_CLASS_NAME, SaverState.instance);
    // The instance is carried over the reset, so a value the case has set itself survives it.
    HINSTANCE instance = SaverState.instance;
    SaverState = PristineState;
    SaverState.instance = instance;
}

// The screen-saver-running state is the desktop's, not the process's: it outlives a process that left
// it on, so each case starts from off and leaves it off.
static void SwitchRunningStateOff(void)
{
    UINT previous;
    // The old state is not used, but the hook's check demands a place to put it.
    SystemParametersInfoA(SPI_SCREENSAVERRUNNING, FALSE, &previous, 0);
}

// Prepares a case. The instance is set before the state is copied, so PristineState includes it,
// and the user's password setting is saved before the case can write its own.
void BeginCase(void)
{
    SaverState.instance = GetModuleHandleA(nullptr);
    PristineState = SaverState;
    SwitchRunningStateOff();
    InstallHooks();
    SavePasswordSetting();
    PlacePasswordStub(NoStub);
}

void EndCase(void)
{
    PlacePasswordStub(NoStub);
    RestorePasswordSetting();
    SwitchRunningStateOff();
}

}  // namespace run_fixture
