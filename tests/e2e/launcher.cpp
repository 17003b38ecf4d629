// The end-to-end tests' launcher: starts the module with an exact command line and drives its windows by messages.
//
// Every subcommand does one job and reports on stdout, one tab-separated line per event
// ("event<TAB>key=value<TAB>..."), flushed at once so that a test can react while it runs:
//
//   run [OPTIONS] MODULE PIECE...   start "\"MODULE\" <tail>" and wait for it
//   line [OPTIONS] PIECE...         start the line made of the pieces alone (the test gives the whole line)
//     A PIECE is hex bytes (so blanks, tabs and bytes of 128 and above pass unchanged; Wine would
//     re-quote a plain argument) or a token that is replaced by the decimal handle of a window the
//     launcher makes: @parent (the preview parent, client area 320 x 240), @owner (a second top-level
//     window), @dead (a window that was made and destroyed again, so the handle names no window);
//     "@parent+K" writes the handle plus K; @desktop is the desktop window's handle.
//     OPTIONS: --timeout MS (default 60000: then the process is ended and "timeout" reported),
//     --foreground (make a window of the launcher's own the foreground window first),
//     --destroy-parent-after MS (once a child window has appeared in @parent, report it, wait MS and
//     destroy the parent), --bystander X Y W H (a top-level window "e2e bystander" with that screen
//     rectangle, shown before the module starts; it reports each mouse button pressed on it, "button").
//     Reports: "window" for each window made, "pid", "child", "destroyed", then "exit code=N" (N as
//     the unsigned 32-bit value GetExitCodeProcess gives) or "timeout".
//   find PID CLASS TITLE TIMEOUT_MS [--foreground]   wait for a visible top-level window of process PID
//     with that class and title ("*" matches any), and with --foreground until it is the foreground
//     window; reports "found" with its handle, rectangle, styles, owner and the screen size, or "notfound".
//   scroll HWND ID CODE POS     send the dialog WM_HSCROLL (CODE, POS) from its control ID
//   scrollpos HWND ID           report GetScrollPos of the dialog's scroll bar ID
//   click HWND ID               press the dialog's button ID (BM_CLICK)
//   close HWND                  post a window WM_CLOSE
//   move HWND X Y               move a window (SetWindowPos) and report where it is
//   load NAME                   LoadLibraryA(NAME) as a plain program would, and report the file taken
//   kill PID                    end a process (TerminateProcess); for a test's cleanup
//   host TIMEOUT_MS [--owner [--hang-when-disabled]]  make a preview parent (as @parent) in a process of its own and serve it
//                               until killed or the time is up; reports "window" and "pid". With --owner
//                               the window is "e2e owner" instead, made the foreground window, and a
//                               WM_CLOSE destroys it (reported as "destroyed window=owner"), as a
//                               program closes its window; the process goes on serving. With
//                               --hang-when-disabled as well, the owner answers every message until
//                               another program disables it: then it reports "hanging" and answers
//                               nothing more (its thread sleeps in the WM_ENABLE), as a hung program
//   burst N [OPTIONS] MODULE PIECE...   start "\"MODULE\" <tail>" N times back to back, report "pid" for
//                               each (with the time since the first start), then "exit" for each (with
//                               its pid) as they end; OPTIONS: --timeout MS for all of them together
//   count CLASS TITLE           report how many visible top-level windows have that class and title
//   child HWND TIMEOUT_MS       wait for a visible child window of HWND; reports "child" or "notfound"
//   front HWND                  SetForegroundWindow(HWND), as another program may do; reports the result
//   monitors                    report the virtual screen ("screen") and each monitor ("monitor": its
//                               rectangle, work area, primary flag), and the system DPI ("dpi")
//   awareness HWND              report the DPI awareness of a window and of its thread's process (0 unaware,
//                               1 system, 2 per monitor; -1 when the platform cannot tell)
//   controls HWND [FACE POINTS]  report the DPI and whether FACE is an outline face ("dialog": scalable), then
//                               each child window of a dialog ("control": class, id, screen
//                               rectangle, whether it is visible, text) with the size its text takes in the face FACE of POINTS
//                               points at the system DPI (default the dialogs' "MS Sans Serif" 8), the
//                               '&' of a mnemonic left out: its advance (extent_*) and, drawn whole in
//                               black on white, the width and height of its dark pixels (ink_*)
//   help HWND X Y               send a window WM_HELP (a HELPINFO with MousePos X, Y) and post it
//                               WM_CONTEXTMENU at (X, Y), as the platform does on F1 and a right click
//
// The preview parent (@parent) reports each WM_HELP ("help", with the HELPINFO it got) and WM_CONTEXTMENU
// ("contextmenu") it receives.
//
// The exit code is 0 when the job was done, 2 for a usage error, 3 when the awaited thing did not
// happen in time, 4 when a platform call failed.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/win32/common/window_search.h"

static const char ParentClassName[] = "VolantE2eParent";
static const int PreviewWidth = 320;
static const int PreviewHeight = 240;
static const DWORD SendTimeoutMs = 10000;

struct LaunchState {
    HWND parent;      // the preview parent (@parent)
    HWND owner;       // the second top-level window (@owner)
    HWND foreground;  // the window made the foreground window (--foreground)
    DWORD timeoutMs;
    LONG destroyParentAfterMs;  // -1: leave the parent alone
};

static LaunchState Launch = { nullptr, nullptr, nullptr, 60000, -1 };
// The window that a WM_CLOSE destroys (host --owner); every other one refuses it.
static HWND closableWindow;
// The window whose thread hangs once the window is disabled (host --owner --hang-when-disabled).
static HWND hangingWindow;

static void Report(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    putchar('\n');
    fflush(stdout);
}

static unsigned long long HandleValue(HWND window)
{
    return static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window));
}

static HWND HandleFromText(const char* text)
{
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(strtoull(text, nullptr, 10)));
}

static void ReportHelp(HWND window, WPARAM wParam, LPARAM lParam)
{
    const HELPINFO* info = reinterpret_cast<const HELPINFO*>(lParam);
    if (info == nullptr) {
        Report("help\thwnd=%llu\twparam=%llu\tinfo=none", HandleValue(window), static_cast<unsigned long long>(wParam));
        return;
    }
    Report("help\thwnd=%llu\twparam=%llu\tsize=%u\ttype=%d\tid=%d\tx=%ld\ty=%ld", HandleValue(window),
           static_cast<unsigned long long>(wParam), info->cbSize, info->iContextType, info->iCtrlId, info->MousePos.x,
           info->MousePos.y);
}

static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        // Only the launcher destroys its windows, when it is told to.
        if (window == closableWindow) {
            DestroyWindow(window);
            closableWindow = nullptr;
            Report("destroyed\twindow=owner");
        }
        return 0;
    case WM_ENABLE:
        if (window == hangingWindow && !wParam) {
            Report("hanging\thwnd=%llu", HandleValue(window));
            Sleep(INFINITE);
        }
        break;
    case WM_HELP:
        ReportHelp(window, wParam, lParam);
        return TRUE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_MOUSEACTIVATE:
        Report("button\thwnd=%llu\tmessage=0x%04x", HandleValue(window), message);
        break;
    case WM_CONTEXTMENU:
        Report("contextmenu\thwnd=%llu\twparam=%llu\tx=%d\ty=%d", HandleValue(window),
               static_cast<unsigned long long>(wParam), static_cast<short>(LOWORD(lParam)),
               static_cast<short>(HIWORD(lParam)));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A visible top-level window of the launcher's class whose client area is width x height.
static HWND MakeWindow(const char* title, int x, int y, int width, int height)
{
    static ATOM parentClass;
    if (parentClass == 0) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = ParentProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = ParentClassName;
        parentClass = RegisterClassA(&windowClass);
    }
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT frame = { 0, 0, width, height };
    AdjustWindowRect(&frame, style, FALSE);
    HWND window = CreateWindowExA(0, ParentClassName, title, style, x, y, frame.right - frame.left,
                                  frame.bottom - frame.top, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
        RECT client;
        GetClientRect(window, &client);
        Report("window\tname=%s\thwnd=%llu\twidth=%ld\theight=%ld", title, HandleValue(window), client.right,
               client.bottom);
    }
    return window;
}

static void PumpMessages(void)
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

static bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Appends one piece of the command line: a token for a window handle, or hex bytes.
static bool AppendPiece(std::string& line, const char* piece)
{
    char number[32];
    HWND window = nullptr;
    // "@name+K" stands for the handle plus K, written in decimal (for the 32-bit wrap of the digits).
    unsigned long long added = 0;
    char token[32];
    const char* plus = piece[0] == '@' ? strchr(piece, '+') : nullptr;
    if (plus != nullptr && static_cast<size_t>(plus - piece) < sizeof token) {
        added = strtoull(plus + 1, nullptr, 10);
        memcpy(token, piece, plus - piece);
        token[plus - piece] = '\0';
        piece = token;
    }
    if (strcmp(piece, "@parent") == 0) {
        if (Launch.parent == nullptr)
            Launch.parent = MakeWindow("e2e preview parent", 40, 40, PreviewWidth, PreviewHeight);
        window = Launch.parent;
    } else if (strcmp(piece, "@owner") == 0) {
        if (Launch.owner == nullptr)
            Launch.owner = MakeWindow("e2e owner", 420, 40, 200, 100);
        window = Launch.owner;
    } else if (strcmp(piece, "@desktop") == 0) {
        window = GetDesktopWindow();
    } else if (strcmp(piece, "@dead") == 0) {
        window = MakeWindow("e2e dead", 420, 200, 100, 50);
        if (window == nullptr || !DestroyWindow(window) || IsWindow(window))
            return false;
    } else {
        size_t length = strlen(piece);
        if (length % 2 != 0)
            return false;
        for (size_t i = 0; i < length; i += 2) {
            if (!IsHexDigit(piece[i]) || !IsHexDigit(piece[i + 1]))
                return false;
            char byte = static_cast<char>(HexValue(piece[i]) * 16 + HexValue(piece[i + 1]));
            if (byte == '\0')
                return false;
            line += byte;
        }
        return true;
    }
    if (window == nullptr)
        return false;
    snprintf(number, sizeof number, "%llu", HandleValue(window) + added);
    line += number;
    return true;
}

// The command line: "\"MODULE\" " and the pieces (withModule), or the pieces alone.
static bool BuildLine(std::string& line, int argc, char** argv, bool withModule)
{
    int i = 0;
    if (withModule) {
        if (i >= argc)
            return false;
        line = std::string("\"") + argv[i++] + "\"";
        if (i < argc)
            line += ' ';
    }
    for (; i < argc; ++i) {
        if (!AppendPiece(line, argv[i])) {
            fprintf(stderr, "launcher: bad piece \"%s\"\n", argv[i]);
            return false;
        }
    }
    return true;
}

static void ReportChild(HWND child)
{
    char className[128] = "";
    char title[128] = "";
    GetClassNameA(child, className, sizeof className);
    GetWindowTextA(child, title, sizeof title);
    RECT client = {};
    GetClientRect(child, &client);
    RECT onScreen = {};
    GetWindowRect(child, &onScreen);
    Report("child\thwnd=%llu\tclass=%s\ttitle=%s\twidth=%ld\theight=%ld\tleft=%ld\ttop=%ld\tstyle=0x%08lx"
           "\texstyle=0x%08lx\tparent=%llu",
           HandleValue(child), className, title, client.right, client.bottom, onScreen.left, onScreen.top,
           static_cast<unsigned long>(GetWindowLongPtrA(child, GWL_STYLE)),
           static_cast<unsigned long>(GetWindowLongPtrA(child, GWL_EXSTYLE)), HandleValue(GetParent(child)));
}

// Waits for the started process while serving the launcher's windows; reports how it ended.
static int WaitForProcess(HANDLE process)
{
    DWORD start = GetTickCount();
    DWORD childSeenAt = 0;
    bool childSeen = false;
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= Launch.timeoutMs) {
            TerminateProcess(process, 0xDEAD);
            WaitForSingleObject(process, 5000);
            Report("timeout\tms=%lu", static_cast<unsigned long>(Launch.timeoutMs));
            return 3;
        }
        DWORD slice = Launch.timeoutMs - elapsed;
        if (Launch.destroyParentAfterMs >= 0 && Launch.parent != nullptr && slice > 50)
            slice = 50;
        DWORD wait = MsgWaitForMultipleObjects(1, &process, FALSE, slice, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0)
            break;
        PumpMessages();

        if (Launch.destroyParentAfterMs < 0 || Launch.parent == nullptr)
            continue;
        if (!childSeen) {
            // A child is reported once its creation is over: WS_VISIBLE is set last.
            HWND child = FindWindowExA(Launch.parent, nullptr, nullptr, nullptr);
            if (child != nullptr && IsWindowVisible(child)) {
                ReportChild(child);
                childSeen = true;
                childSeenAt = GetTickCount();
            }
        } else if (GetTickCount() - childSeenAt >= static_cast<DWORD>(Launch.destroyParentAfterMs)) {
            DestroyWindow(Launch.parent);
            Launch.parent = nullptr;
            Report("destroyed\twindow=parent");
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    Report("exit\tcode=%lu", static_cast<unsigned long>(code));
    return 0;
}

// run and line: arguments after the options are the module (for run) and the pieces.
static int Start(int argc, char** argv, bool withModule)
{
    int i = 0;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            Launch.timeoutMs = strtoul(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--destroy-parent-after") == 0 && i + 1 < argc)
            Launch.destroyParentAfterMs = strtol(argv[++i], nullptr, 10);
        else if (strcmp(argv[i], "--foreground") == 0)
            Launch.foreground = MakeWindow("e2e foreground", 40, 400, 200, 100);
        else if (strcmp(argv[i], "--bystander") == 0 && i + 4 < argc) {
            int x = atoi(argv[i + 1]), y = atoi(argv[i + 2]), width = atoi(argv[i + 3]), height = atoi(argv[i + 4]);
            i += 4;
            if (MakeWindow("e2e bystander", x, y, width, height) == nullptr)
                return 4;
        } else
            return 2;
    }
    std::string line;
    if (!BuildLine(line, argc - i, argv + i, withModule))
        return 2;
    if (Launch.foreground != nullptr) {
        SetForegroundWindow(Launch.foreground);
        PumpMessages();
        Report("foreground\thwnd=%llu\tactual=%llu", HandleValue(Launch.foreground),
               HandleValue(GetForegroundWindow()));
    }

    std::string hex;
    for (unsigned char c : line) {
        char two[3];
        snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    Report("line\thex=%s", hex.c_str());

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // CreateProcessA keeps the line exactly as it is given; the module's start-up code reads it back.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        Report("failed\tcall=CreateProcessA\terror=%lu", GetLastError());
        return 4;
    }
    CloseHandle(process.hThread);
    Report("pid\tpid=%lu", process.dwProcessId);
    int result = WaitForProcess(process.hProcess);
    CloseHandle(process.hProcess);
    if (Launch.parent != nullptr)
        DestroyWindow(Launch.parent);
    return result;
}

// "*" matches any text; anything else must match exactly.
static const char* TextWanted(const char* argument)
{
    return strcmp(argument, "*") == 0 ? nullptr : argument;
}

static int Find(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    DWORD processId = strtoul(argv[0], nullptr, 10);
    const char* className = TextWanted(argv[1]);
    const char* title = TextWanted(argv[2]);
    DWORD timeoutMs = strtoul(argv[3], nullptr, 10);
    bool wantForeground = argc >= 5 && strcmp(argv[4], "--foreground") == 0;
    DWORD start = GetTickCount();
    HWND found;
    for (;;) {
        found = FindShownWindow(processId, className, title);
        if (found != nullptr && (!wantForeground || GetForegroundWindow() == found))
            break;
        if (GetTickCount() - start >= timeoutMs) {
            Report("notfound\tpid=%lu\tforeground=%llu", static_cast<unsigned long>(processId),
                   HandleValue(GetForegroundWindow()));
            return 3;
        }
        Sleep(50);
    }
    RECT frame = {};
    GetWindowRect(found, &frame);
    Report("found\thwnd=%llu\tleft=%ld\ttop=%ld\tright=%ld\tbottom=%ld\tstyle=0x%08lx\texstyle=0x%08lx"
           "\towner=%llu\tforeground=%llu\tscreen_width=%d\tscreen_height=%d",
           HandleValue(found), frame.left, frame.top, frame.right, frame.bottom,
           static_cast<unsigned long>(GetWindowLongPtrA(found, GWL_STYLE)),
           static_cast<unsigned long>(GetWindowLongPtrA(found, GWL_EXSTYLE)), HandleValue(GetWindow(found, GW_OWNER)),
           HandleValue(GetForegroundWindow()), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return 0;
}

// The control of a dialog that a subcommand works on, or none (reported).
static HWND DialogItem(const char* dialogText, const char* idText)
{
    HWND dialog = HandleFromText(dialogText);
    HWND item = IsWindow(dialog) ? GetDlgItem(dialog, atoi(idText)) : nullptr;
    if (item == nullptr)
        Report("failed\tcall=GetDlgItem\tdialog=%s\tid=%s", dialogText, idText);
    return item;
}

static int Scroll(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    HWND bar = DialogItem(argv[0], argv[1]);
    if (bar == nullptr)
        return 4;
    WPARAM wParam = MAKEWPARAM(atoi(argv[2]), atoi(argv[3]));
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(HandleFromText(argv[0]), WM_HSCROLL, wParam, reinterpret_cast<LPARAM>(bar), SMTO_NORMAL,
                             SendTimeoutMs, &answer)) {
        Report("failed\tcall=SendMessageTimeoutA\terror=%lu", GetLastError());
        return 4;
    }
    Report("scrolled\tanswer=%llu\tpos=%d", static_cast<unsigned long long>(answer), GetScrollPos(bar, SB_CTL));
    return 0;
}

static int ScrollPos(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HWND bar = DialogItem(argv[0], argv[1]);
    if (bar == nullptr)
        return 4;
    Report("scrollpos\tpos=%d", GetScrollPos(bar, SB_CTL));
    return 0;
}

static int Click(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HWND button = DialogItem(argv[0], argv[1]);
    if (button == nullptr)
        return 4;
    // Posted: the button ends the dialog, and the process may be gone before a sent message returns.
    if (!PostMessageA(button, BM_CLICK, 0, 0)) {
        Report("failed\tcall=PostMessageA\terror=%lu", GetLastError());
        return 4;
    }
    Report("clicked\tid=%s", argv[1]);
    return 0;
}

static int Close(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    if (!PostMessageA(HandleFromText(argv[0]), WM_CLOSE, 0, 0)) {
        Report("failed\tcall=PostMessageA\terror=%lu", GetLastError());
        return 4;
    }
    Report("closed\thwnd=%s", argv[0]);
    return 0;
}

static int Move(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    HWND window = HandleFromText(argv[0]);
    if (!SetWindowPos(window, nullptr, atoi(argv[1]), atoi(argv[2]), 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        Report("failed\tcall=SetWindowPos\terror=%lu", GetLastError());
        return 4;
    }
    RECT frame = {};
    GetWindowRect(window, &frame);
    Report("moved\tleft=%ld\ttop=%ld\tright=%ld\tbottom=%ld", frame.left, frame.top, frame.right, frame.bottom);
    return 0;
}

static int Load(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HMODULE library = LoadLibraryA(argv[0]);
    if (library == nullptr) {
        Report("notloaded\tname=%s\terror=%lu", argv[0], GetLastError());
        return 4;
    }
    char path[MAX_PATH] = "";
    GetModuleFileNameA(library, path, sizeof path);
    Report("loaded\tname=%s\tpath=%s", argv[0], path);
    FreeLibrary(library);
    return 0;
}

static int Kill(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, strtoul(argv[0], nullptr, 10));
    if (process == nullptr) {
        Report("gone\tpid=%s", argv[0]);
        return 0;
    }
    TerminateProcess(process, 0xDEAD);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
    Report("killed\tpid=%s", argv[0]);
    return 0;
}

// A preview parent whose process is not the test's launcher, so that a test can kill it.
static int Host(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    DWORD timeoutMs = strtoul(argv[0], nullptr, 10);
    bool owner = argc >= 2 && strcmp(argv[1], "--owner") == 0;
    HWND parent = owner ? MakeWindow("e2e owner", 420, 40, 200, 100)
                        : MakeWindow("e2e preview parent", 40, 40, PreviewWidth, PreviewHeight);
    if (parent == nullptr)
        return 4;
    if (owner) {
        closableWindow = parent;
        if (argc >= 3 && strcmp(argv[2], "--hang-when-disabled") == 0)
            hangingWindow = parent;
        SetForegroundWindow(parent);
        PumpMessages();
        Report("foreground\thwnd=%llu\tactual=%llu", HandleValue(parent), HandleValue(GetForegroundWindow()));
    }
    Report("pid\tpid=%lu", GetCurrentProcessId());
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        PumpMessages();
    }
    Report("timeout\tms=%lu", static_cast<unsigned long>(timeoutMs));
    return 3;
}

// Starts the same line N times as fast as the platform allows, then waits for all of them.
static int Burst(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    int count = atoi(argv[0]);
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            Launch.timeoutMs = strtoul(argv[++i], nullptr, 10);
        else
            return 2;
    }
    std::string line;
    if (count < 1 || count > MAXIMUM_WAIT_OBJECTS || !BuildLine(line, argc - i, argv + i, true))
        return 2;
    HANDLE processes[MAXIMUM_WAIT_OBJECTS];
    DWORD ids[MAXIMUM_WAIT_OBJECTS];
    DWORD startedAt[MAXIMUM_WAIT_OBJECTS];
    DWORD first = GetTickCount();
    for (int n = 0; n < count; ++n) {
        std::string copy = line;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        if (!CreateProcessA(nullptr, &copy[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            Report("failed\tcall=CreateProcessA\terror=%lu", GetLastError());
            for (int k = 0; k < n; ++k)
                TerminateProcess(processes[k], 0xDEAD);
            return 4;
        }
        CloseHandle(process.hThread);
        processes[n] = process.hProcess;
        ids[n] = process.dwProcessId;
        startedAt[n] = GetTickCount() - first;
    }
    for (int n = 0; n < count; ++n)
        Report("pid\tpid=%lu\tms=%lu", static_cast<unsigned long>(ids[n]), static_cast<unsigned long>(startedAt[n]));
    int left = count;
    bool ended[MAXIMUM_WAIT_OBJECTS] = {};
    while (left > 0) {
        DWORD elapsed = GetTickCount() - first;
        if (elapsed >= Launch.timeoutMs) {
            for (int n = 0; n < count; ++n)
                if (!ended[n])
                    TerminateProcess(processes[n], 0xDEAD);
            Report("timeout\tms=%lu", static_cast<unsigned long>(Launch.timeoutMs));
            return 3;
        }
        HANDLE waiting[MAXIMUM_WAIT_OBJECTS];
        int which[MAXIMUM_WAIT_OBJECTS];
        int k = 0;
        for (int n = 0; n < count; ++n)
            if (!ended[n]) {
                waiting[k] = processes[n];
                which[k++] = n;
            }
        DWORD wait = WaitForMultipleObjects(k, waiting, FALSE, Launch.timeoutMs - elapsed);
        if (wait >= WAIT_OBJECT_0 + static_cast<DWORD>(k))
            continue;
        int n = which[wait - WAIT_OBJECT_0];
        DWORD code = 0;
        GetExitCodeProcess(processes[n], &code);
        Report("exit\tpid=%lu\tcode=%lu", static_cast<unsigned long>(ids[n]), static_cast<unsigned long>(code));
        ended[n] = true;
        --left;
    }
    for (int n = 0; n < count; ++n)
        CloseHandle(processes[n]);
    return 0;
}

struct CountQuery {
    const char* className;
    const char* title;
    int count;
};

static BOOL CALLBACK CountWindow(HWND window, LPARAM lParam)
{
    CountQuery* query = reinterpret_cast<CountQuery*>(lParam);
    char className[128] = "";
    char title[128] = "";
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, title, sizeof title);
    if (IsWindowVisible(window) && (query->className == nullptr || strcmp(query->className, className) == 0) &&
        (query->title == nullptr || strcmp(query->title, title) == 0))
        ++query->count;
    return TRUE;
}

static int Count(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    CountQuery query = { TextWanted(argv[0]), TextWanted(argv[1]), 0 };
    EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&query));
    Report("count\tcount=%d", query.count);
    return 0;
}

static int Child(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HWND parent = HandleFromText(argv[0]);
    DWORD timeoutMs = strtoul(argv[1], nullptr, 10);
    DWORD start = GetTickCount();
    for (;;) {
        HWND child = FindWindowExA(parent, nullptr, nullptr, nullptr);
        if (child != nullptr && IsWindowVisible(child)) {
            ReportChild(child);
            return 0;
        }
        if (GetTickCount() - start >= timeoutMs) {
            Report("notfound\tparent=%s", argv[0]);
            return 3;
        }
        Sleep(20);
    }
}

static int Front(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    BOOL done = SetForegroundWindow(HandleFromText(argv[0]));
    Report("front\thwnd=%s\tresult=%d", argv[0], done);
    return 0;
}

static BOOL CALLBACK ReportMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM)
{
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info))
        return TRUE;
    const RECT& r = info.rcMonitor;
    const RECT& w = info.rcWork;
    Report("monitor\tleft=%ld\ttop=%ld\tright=%ld\tbottom=%ld\twork_left=%ld\twork_top=%ld\twork_right=%ld"
           "\twork_bottom=%ld\tprimary=%d",
           r.left, r.top, r.right, r.bottom, w.left, w.top, w.right, w.bottom,
           (info.dwFlags & MONITORINFOF_PRIMARY) ? 1 : 0);
    return TRUE;
}

static int Monitors(int, char**)
{
    Report("screen\tleft=%d\ttop=%d\twidth=%d\theight=%d\tprimary_width=%d\tprimary_height=%d\tcount=%d",
           GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
           GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN), GetSystemMetrics(SM_CXSCREEN),
           GetSystemMetrics(SM_CYSCREEN), GetSystemMetrics(SM_CMONITORS));
    EnumDisplayMonitors(nullptr, nullptr, ReportMonitor, 0);
    HDC screen = GetDC(nullptr);
    Report("dpi\tlogpixels=%d", GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    return 0;
}

// The DPI routines are looked up: the launcher must start on systems (and Wines) without them.
typedef HANDLE(WINAPI* GetWindowAwarenessContextProc)(HWND);
typedef int(WINAPI* GetAwarenessFromContextProc)(HANDLE);
typedef HRESULT(WINAPI* GetProcessAwarenessProc)(HANDLE, int*);

static int Awareness(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HWND window = HandleFromText(argv[0]);
    HMODULE user = GetModuleHandleA("user32.dll");
    GetWindowAwarenessContextProc windowContext = reinterpret_cast<GetWindowAwarenessContextProc>(
        GetProcAddress(user, "GetWindowDpiAwarenessContext"));
    GetAwarenessFromContextProc fromContext = reinterpret_cast<GetAwarenessFromContextProc>(
        GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext"));
    int windowAwareness = -1;
    if (windowContext != nullptr && fromContext != nullptr)
        windowAwareness = fromContext(windowContext(window));
    int processAwareness = -1;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HMODULE shcore = LoadLibraryA("shcore.dll");
    GetProcessAwarenessProc processQuery = shcore == nullptr ? nullptr
                                                             : reinterpret_cast<GetProcessAwarenessProc>(
                                                                   GetProcAddress(shcore, "GetProcessDpiAwareness"));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (processQuery != nullptr && process != nullptr && processQuery(process, &processAwareness) != S_OK)
        processAwareness = -1;
    if (process != nullptr)
        CloseHandle(process);
    if (shcore != nullptr)
        FreeLibrary(shcore);
    Report("awareness\thwnd=%s\twindow=%d\tprocess=%d", argv[0], windowAwareness, processAwareness);
    return 0;
}

struct ControlQuery {
    HDC dc;
};

// The bounding box of the pixels darker than mid-grey when the text is drawn whole, black on white.
static SIZE InkOfText(HDC fontDC, const char* text, int length, SIZE extent)
{
    SIZE ink = { 0, 0 };
    if (length == 0)
        return ink;
    int width = extent.cx + 8, height = extent.cy + 8;
    HDC memory = CreateCompatibleDC(fontDC);
    HBITMAP bitmap = CreateCompatibleBitmap(fontDC, width, height);
    HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    HGDIOBJ oldFont = SelectObject(memory, GetCurrentObject(fontDC, OBJ_FONT));
    RECT all = { 0, 0, width, height };
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(memory, RGB(0, 0, 0));
    SetBkMode(memory, TRANSPARENT);
    TextOutA(memory, 4, 4, text, length);
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            COLORREF colour = GetPixel(memory, x, y);
            if (GetRValue(colour) + GetGValue(colour) + GetBValue(colour) < 3 * 128) {
                left = x < left ? x : left;
                right = x > right ? x : right;
                top = y < top ? y : top;
                bottom = y > bottom ? y : bottom;
            }
        }
    if (right >= left) {
        ink.cx = right - left + 1;
        ink.cy = bottom - top + 1;
    }
    SelectObject(memory, oldFont);
    SelectObject(memory, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return ink;
}

static BOOL CALLBACK ReportControl(HWND control, LPARAM lParam)
{
    const ControlQuery* query = reinterpret_cast<const ControlQuery*>(lParam);
    char className[64] = "";
    char text[256] = "";
    GetClassNameA(control, className, sizeof className);
    GetWindowTextA(control, text, sizeof text);
    // The text as drawn: "&&" shows one '&', a single '&' none.
    char shown[256];
    size_t length = 0;
    for (const char* c = text; *c && length + 1 < sizeof shown; ++c) {
        if (*c == '&' && c[1] != '\0')
            ++c;
        shown[length++] = *c;
    }
    shown[length] = '\0';
    SIZE extent = {};
    GetTextExtentPoint32A(query->dc, shown, static_cast<int>(length), &extent);
    SIZE ink = InkOfText(query->dc, shown, static_cast<int>(length), extent);
    RECT frame = {};
    GetWindowRect(control, &frame);
    Report("control\thwnd=%llu\tclass=%s\tid=%d\tleft=%ld\ttop=%ld\tright=%ld\tbottom=%ld\tvisible=%d"
           "\textent_width=%ld\textent_height=%ld\tink_width=%ld\tink_height=%ld\ttext=%s",
           HandleValue(control), className, GetDlgCtrlID(control), frame.left, frame.top, frame.right, frame.bottom,
           IsWindowVisible(control) ? 1 : 0, extent.cx, extent.cy, ink.cx, ink.cy, shown);
    return TRUE;
}

static int Controls(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HWND dialog = HandleFromText(argv[0]);
    if (!IsWindow(dialog))
        return 4;
    const char* face = argc >= 3 ? argv[1] : "MS Sans Serif";
    int points = argc >= 3 ? atoi(argv[2]) : 8;
    ControlQuery query = { GetDC(nullptr) };
    int dpi = GetDeviceCaps(query.dc, LOGPIXELSY);
    LOGFONTA font = {};
    font.lfHeight = -MulDiv(points, dpi, 72);
    font.lfWeight = FW_NORMAL;
    lstrcpynA(font.lfFaceName, face, LF_FACESIZE);
    HFONT handle = CreateFontIndirectA(&font);
    HGDIOBJ previous = SelectObject(query.dc, handle);
    // Whether the face drawn is an outline one, that grows with the DPI, or bitmaps of a few sizes.
    TEXTMETRICA metrics = {};
    GetTextMetricsA(query.dc, &metrics);
    int scalable = (metrics.tmPitchAndFamily & (TMPF_TRUETYPE | TMPF_VECTOR)) != 0;
    Report("dialog\thwnd=%s\tdpi=%d\tfont_height=%ld\tscalable=%d", argv[0], dpi, font.lfHeight, scalable);
    EnumChildWindows(dialog, ReportControl, reinterpret_cast<LPARAM>(&query));
    SelectObject(query.dc, previous);
    DeleteObject(handle);
    ReleaseDC(nullptr, query.dc);
    return 0;
}

static int Help(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    HWND window = HandleFromText(argv[0]);
    HELPINFO info = {};
    info.cbSize = sizeof info;
    info.iContextType = HELPINFO_WINDOW;
    info.iCtrlId = 0;
    info.hItemHandle = window;
    info.MousePos.x = atoi(argv[1]);
    info.MousePos.y = atoi(argv[2]);
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutA(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info), SMTO_NORMAL, SendTimeoutMs,
                             &answer)) {
        Report("failed\tcall=SendMessageTimeoutA\terror=%lu", GetLastError());
        return 4;
    }
    if (!PostMessageA(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window),
                      MAKELPARAM(info.MousePos.x, info.MousePos.y))) {
        Report("failed\tcall=PostMessageA\terror=%lu", GetLastError());
        return 4;
    }
    Report("helped\thwnd=%s\tanswer=%llu", argv[0], static_cast<unsigned long long>(answer));
    return 0;
}

// Rectangles read from other processes and screenshots agree only in physical pixels: the launcher is
// per-monitor aware where the platform has the routine (a high LogPixels would scale them otherwise).
static void BecomeDpiAware(void)
{
    typedef BOOL(WINAPI * SetAwarenessContextProc)(HANDLE);
    SetAwarenessContextProc setContext = reinterpret_cast<SetAwarenessContextProc>(
        GetProcAddress(GetModuleHandleA("user32.dll"), "SetProcessDpiAwarenessContext"));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE.
    if (setContext != nullptr && !setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))))
        setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)));
}

int main(int argc, char** argv)
{
    BecomeDpiAware();
    if (argc < 2) {
        fprintf(stderr, "usage: launcher "
                        "run|line|find|scroll|scrollpos|click|close|move|load|kill|host|burst|count|child|front|"
                        "monitors|awareness|controls|help ...\n");
        return 2;
    }
    const char* command = argv[1];
    int count = argc - 2;
    char** rest = argv + 2;
    if (strcmp(command, "run") == 0)
        return Start(count, rest, true);
    if (strcmp(command, "line") == 0)
        return Start(count, rest, false);
    if (strcmp(command, "find") == 0)
        return Find(count, rest);
    if (strcmp(command, "scroll") == 0)
        return Scroll(count, rest);
    if (strcmp(command, "scrollpos") == 0)
        return ScrollPos(count, rest);
    if (strcmp(command, "click") == 0)
        return Click(count, rest);
    if (strcmp(command, "close") == 0)
        return Close(count, rest);
    if (strcmp(command, "move") == 0)
        return Move(count, rest);
    if (strcmp(command, "load") == 0)
        return Load(count, rest);
    if (strcmp(command, "kill") == 0)
        return Kill(count, rest);
    if (strcmp(command, "host") == 0)
        return Host(count, rest);
    if (strcmp(command, "burst") == 0)
        return Burst(count, rest);
    if (strcmp(command, "count") == 0)
        return Count(count, rest);
    if (strcmp(command, "child") == 0)
        return Child(count, rest);
    if (strcmp(command, "front") == 0)
        return Front(count, rest);
    if (strcmp(command, "monitors") == 0)
        return Monitors(count, rest);
    if (strcmp(command, "awareness") == 0)
        return Awareness(count, rest);
    if (strcmp(command, "help") == 0)
        return Help(count, rest);
    if (strcmp(command, "controls") == 0)
        return Controls(count, rest);
    fprintf(stderr, "launcher: unknown subcommand %s\n", command);
    return 2;
}
