// A recorded run of the host, for the saver window's tests: its platform calls hooked and written to the
// sequence record, the desktop's password setting, the stand-in libraries beside the program, and a run
// of RunSaverWindow looked at and ended from inside.
#pragma once
#include <windows.h>

#include "host/saver_host.h"
#include "sequence.h"

namespace run_fixture {

// The client area of the preview's parent that CreatePreviewParent makes.
const int PreviewWidth = 320;
const int PreviewHeight = 240;

// ---------------------------------------------------------------------------------------------------
// The host's platform calls while a run is recorded, each a call in the sequence record ("FindWindowA",
// "LoadLibraryExA PASSWORD.CPL"), so that a case compares the whole sequence with a table of its own.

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

struct NamedWindow {
    HWND window;
    const char* name;
};

struct HostCallRecord {
    bool recording;
    CreateArguments create;
    char loadedPath[MAX_PATH];  // the last library the host loaded, with its folder
    HKEY openedKey;
    NamedWindow names[8];
    int nameCount;
};

extern HostCallRecord HostCalls;

// Names a window in the recorded calls ("IsWindow parent"); the saver window is "saver" by itself.
void NameWindow(HWND window, const char* name);
// The file name of a path, after its last slash or backslash.
const char* BaseName(const char* path);

// ---------------------------------------------------------------------------------------------------
// The desktop's password setting, the stand-in libraries beside the program, and the windows a case needs.

struct PasswordSetting {
    const char* name;
    bool present;
    DWORD type;
    BYTE data[8];
    DWORD size;
};

// Writes the setting to HKCU\Control Panel\Desktop (a setting not present is deleted).
void WritePasswordSetting(const PasswordSetting& setting);

enum StubKind { NoStub, CheckStub, BareStub, MprStub };

// Puts the stand-in (or nothing) under fileName in the given folder.
void PlaceStub(const char* folder, const char* fileName, StubKind kind);
// The same for PASSWORD.CPL beside the program.
void PlacePasswordStub(StubKind kind);
// The desktop's screen-saver-running state.
BOOL ScreenSaverRunning(void);
// A top-level window of a plain class whose client area has the given size.
HWND CreateTestWindow(const char* title, DWORD style, int clientWidth, int clientHeight);
// A framed window whose client area is PreviewWidth x PreviewHeight, smaller than the window itself,
// named "parent".
HWND CreatePreviewParent(void);

// ---------------------------------------------------------------------------------------------------
// A recorded run: RunSaverWindow with a thread timer that looks at the window from inside the run and
// then ends it by destroying the saver window (or the given window, e.g. the preview's parent).

// The saver window and the host's state as the timer found them during the run.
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

extern WindowFacts Facts;

// Starts recording the host's calls, with the timer set that acts inside a run of the saver's loop; the
// timer notes the call "run" when it acts.
void BeginRecording(HWND endBy);
void EndRecording(void);
// RunSaverWindow(parent), recorded, ended from inside by destroying endBy (null: the saver window).
int RunRecorded(HWND parent, HWND endBy);
// Lets the next run in this process start as the first one did: the class goes, the record is new.
void ForgetRun(void);

// Every case begins and ends with these: the hooks in place, the password setting saved and restored,
// no PASSWORD.CPL beside the program, the screen-saver-running state off.
void BeginCase(void);
void EndCase(void);

}  // namespace run_fixture
