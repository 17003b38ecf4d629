// Another program's window for the end-to-end tests: it opens over whatever runs and logs each key it receives.
//
//   intruder LOG [--topmost] [--noactivate] [--plain] [--windows N] [--fight MS] [--raise MS]
//                [--after-window CLASS TITLE]
//   intruder LOG --attack WHAT
//
// Opens a top-level window "e2e intruder" (client area 300 x 120 at (100, 100), filled with the colour
// IntruderColour) with an edit field that has the keyboard focus, shown and activated as a program's
// main window is. --topmost puts it in the topmost band, as a system-modal message box is; --noactivate
// shows it without activating it (it only comes above); --plain leaves the edit field out, so that the
// keys go to the frame itself; --windows N opens N such windows, each 8 pixels right of and below the one
// before; --fight MS makes each window take the foreground again every MS milliseconds, --raise MS put
// itself on top of the topmost band again as often, without the activation; --after-window waits until
// a visible top-level window of that class and title exists, as a program started earlier opens its
// window later. Appends to the file LOG one line per thing seen, flushed at once so that a test can read
// it while the program runs:
//   shown HWND         a window is on the screen
//   activated          one became the active window (WM_ACTIVATE), so it had taken the foreground
//   deactivated        it lost the activation again
//   key VK / char CODE a WM_KEYDOWN or WM_SYSKEYDOWN / WM_CHAR or WM_SYSCHAR that reached any of its
//                      windows (the edit field or the frame)
// It runs until it is killed or its window is closed; exit code 2 for a usage error, 4 when the window
// or the log could not be made.
//
// --attack WHAT opens no window: it does one thing to the running full-screen saver (the window of class
// WindowsScreenSaverClass titled "Screen Saver") or to its password box (the saver's enabled owned window),
// logs "attacked WHAT RESULT" (the call's result) and ends with 0, or with 3 when there was no such window.
// WHAT is one of quit-window, quit-thread, quit-box (a posted WM_QUIT), destroy (a sent WM_DESTROY), hide,
// minimize, maximize (ShowWindow), sc-minimize, sc-maximize, sc-move (a posted WM_SYSCOMMAND), move, size
// (SetWindowPos to (300, 200), to 50 x 50).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char IntruderClass[] = "E2eIntruder";
// A colour no letter of the saver has, so that a screenshot tells the intruder's pixels apart.
static const COLORREF IntruderColour = RGB(0x12, 0xC8, 0x22);
static const UINT_PTR WaitTimerId = 1;
static const UINT_PTR FightTimerId = 2;
static const UINT_PTR RaiseTimerId = 3;
static const UINT WaitPeriodMs = 50;
static const int MaxWindows = 16;
static const int WindowStep = 8;

static struct {
    FILE* log;
    HWND frames[MaxWindows];
    int windowCount;
    BOOL topmost;
    BOOL noActivate;
    BOOL plain;
    UINT fightMs;
    UINT raiseMs;
    const char* awaitedClass;
    const char* awaitedTitle;
} Intruder = { nullptr, {}, 1, FALSE, FALSE, FALSE, 0, 0, nullptr, nullptr };

static void Log(const char* format, unsigned long long value)
{
    fprintf(Intruder.log, format, value);
    fputc('\n', Intruder.log);
    fflush(Intruder.log);
}

static HWND EditOf(HWND frame)
{
    return GetWindow(frame, GW_CHILD);
}

static void ShowIntruder(HWND frame)
{
    if (Intruder.topmost)
        SetWindowPos(frame, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (Intruder.noActivate) {
        ShowWindow(frame, SW_SHOWNOACTIVATE);
        UpdateWindow(frame);
    } else {
        ShowWindow(frame, SW_SHOWNORMAL);
        UpdateWindow(frame);
        SetForegroundWindow(frame);
        if (EditOf(frame) != nullptr)
            SetFocus(EditOf(frame));
    }
    Log("shown %llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(frame)));
    if (Intruder.fightMs != 0)
        SetTimer(frame, FightTimerId, Intruder.fightMs, nullptr);
    if (Intruder.raiseMs != 0)
        SetTimer(frame, RaiseTimerId, Intruder.raiseMs, nullptr);
}

static void ShowAll(void)
{
    for (int i = 0; i < Intruder.windowCount; ++i)
        ShowIntruder(Intruder.frames[i]);
}

static BOOL AwaitedWindowIsThere(void)
{
    HWND awaited = FindWindowA(Intruder.awaitedClass, Intruder.awaitedTitle);
    return awaited != nullptr && IsWindowVisible(awaited);
}

static LRESULT CALLBACK IntruderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        if (Intruder.plain)
            return 0;
        return CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 260, 24,
                               window, nullptr, nullptr, nullptr) != nullptr
                   ? 0
                   : -1;

    case WM_TIMER:
        if (wParam == FightTimerId) {
            SetForegroundWindow(window);
        } else if (wParam == RaiseTimerId) {
            SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        } else if (wParam == WaitTimerId && AwaitedWindowIsThere()) {
            KillTimer(window, WaitTimerId);
            ShowAll();
        }
        return 0;

    case WM_ACTIVATE:
        Log(LOWORD(wParam) == WA_INACTIVE ? "deactivated" : "activated", 0);
        if (LOWORD(wParam) != WA_INACTIVE && EditOf(window) != nullptr)
            SetFocus(EditOf(window));
        return 0;

    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Keys are logged as they leave the queue, whichever of the program's windows they are for.
static void LogInput(const MSG& message)
{
    switch (message.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        Log("key %llu", message.wParam);
        break;
    case WM_CHAR:
    case WM_SYSCHAR:
        Log("char %llu", message.wParam);
        break;
    }
}

// The attacks on the running saver, each one call from this process.
struct Target {
    HWND saver;
    DWORD thread;
    HWND box;
};

static BOOL CALLBACK MatchBox(HWND window, LPARAM lParam)
{
    Target* target = reinterpret_cast<Target*>(lParam);
    if (GetWindow(window, GW_OWNER) != target->saver || !IsWindowVisible(window) || !IsWindowEnabled(window))
        return TRUE;
    target->box = window;
    return FALSE;
}

static const UINT MoveFlags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
static const UINT SizeFlags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;

struct AttackRow {
    const char* name;
    bool onBox;
    LONG_PTR (*run)(const Target& target);
};

static const AttackRow Attacks[] = {
    { "quit-window", false, [](const Target& t) -> LONG_PTR { return PostMessageA(t.saver, WM_QUIT, 0, 0); } },
    { "quit-thread", false, [](const Target& t) -> LONG_PTR { return PostThreadMessageA(t.thread, WM_QUIT, 0, 0); } },
    { "quit-box", true, [](const Target& t) -> LONG_PTR { return PostMessageA(t.box, WM_QUIT, 0, 0); } },
    { "destroy", false, [](const Target& t) -> LONG_PTR { return SendMessageA(t.saver, WM_DESTROY, 0, 0); } },
    { "hide", false, [](const Target& t) -> LONG_PTR { return ShowWindow(t.saver, SW_HIDE); } },
    { "minimize", false, [](const Target& t) -> LONG_PTR { return ShowWindow(t.saver, SW_MINIMIZE); } },
    { "maximize", false, [](const Target& t) -> LONG_PTR { return ShowWindow(t.saver, SW_MAXIMIZE); } },
    { "sc-minimize", false,
      [](const Target& t) -> LONG_PTR { return PostMessageA(t.saver, WM_SYSCOMMAND, SC_MINIMIZE, 0); } },
    { "sc-maximize", false,
      [](const Target& t) -> LONG_PTR { return PostMessageA(t.saver, WM_SYSCOMMAND, SC_MAXIMIZE, 0); } },
    { "sc-move", false,
      [](const Target& t) -> LONG_PTR { return PostMessageA(t.saver, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0); } },
    { "move", false,
      [](const Target& t) -> LONG_PTR { return SetWindowPos(t.saver, nullptr, 300, 200, 0, 0, MoveFlags); } },
    { "size", false,
      [](const Target& t) -> LONG_PTR { return SetWindowPos(t.saver, nullptr, 0, 0, 50, 50, SizeFlags); } },
};

static int Attack(const char* what)
{
    for (const AttackRow& row : Attacks) {
        if (strcmp(row.name, what) != 0)
            continue;
        Target target = { FindWindowA("WindowsScreenSaverClass", "Screen Saver"), 0, nullptr };
        if (target.saver == nullptr)
            return 3;
        target.thread = GetWindowThreadProcessId(target.saver, nullptr);
        EnumThreadWindows(target.thread, MatchBox, reinterpret_cast<LPARAM>(&target));
        if (row.onBox && target.box == nullptr)
            return 3;
        Log("attacked %lld", static_cast<long long>(row.run(target)));
        return 0;
    }
    return 2;
}

int main(int argc, char** argv)
{
    const char* logPath = nullptr;
    const char* attack = nullptr;
    BOOL usageError = FALSE;
    for (int i = 1; i < argc && !usageError; ++i) {
        if (strcmp(argv[i], "--topmost") == 0) {
            Intruder.topmost = TRUE;
        } else if (strcmp(argv[i], "--noactivate") == 0) {
            Intruder.noActivate = TRUE;
        } else if (strcmp(argv[i], "--plain") == 0) {
            Intruder.plain = TRUE;
        } else if (strcmp(argv[i], "--windows") == 0 && i + 1 < argc) {
            Intruder.windowCount = atoi(argv[++i]);
            usageError = Intruder.windowCount < 1 || Intruder.windowCount > MaxWindows;
        } else if (strcmp(argv[i], "--fight") == 0 && i + 1 < argc) {
            Intruder.fightMs = static_cast<UINT>(atoi(argv[++i]));
        } else if (strcmp(argv[i], "--raise") == 0 && i + 1 < argc) {
            Intruder.raiseMs = static_cast<UINT>(atoi(argv[++i]));
        } else if (strcmp(argv[i], "--attack") == 0 && i + 1 < argc) {
            attack = argv[++i];
        } else if (strcmp(argv[i], "--after-window") == 0 && i + 2 < argc) {
            Intruder.awaitedClass = argv[++i];
            Intruder.awaitedTitle = argv[++i];
        } else if (logPath == nullptr && argv[i][0] != '-') {
            logPath = argv[i];
        } else {
            usageError = TRUE;
        }
    }
    if (logPath == nullptr || usageError) {
        fprintf(stderr, "usage: intruder LOG [--topmost] [--noactivate] [--plain] [--windows N] [--fight MS] "
                        "[--raise MS] [--after-window CLASS TITLE] | LOG --attack WHAT\n");
        return 2;
    }
    Intruder.log = fopen(logPath, "a");
    if (Intruder.log == nullptr)
        return 4;
    if (attack != nullptr)
        return Attack(attack);

    WNDCLASSA intruderClass = {};
    intruderClass.lpfnWndProc = IntruderProc;
    intruderClass.hInstance = GetModuleHandleA(nullptr);
    intruderClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    intruderClass.hbrBackground = CreateSolidBrush(IntruderColour);
    intruderClass.lpszClassName = IntruderClass;
    if (!RegisterClassA(&intruderClass))
        return 4;
    for (int i = 0; i < Intruder.windowCount; ++i) {
        int offset = i * WindowStep;
        RECT frame = { 100 + offset, 100 + offset, 400 + offset, 220 + offset };
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        Intruder.frames[i] = CreateWindowExA(0, IntruderClass, "e2e intruder", WS_OVERLAPPEDWINDOW, frame.left,
                                             frame.top, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                             nullptr, intruderClass.hInstance, nullptr);
        if (Intruder.frames[i] == nullptr)
            return 4;
    }
    if (Intruder.awaitedClass == nullptr)
        ShowAll();
    else
        SetTimer(Intruder.frames[0], WaitTimerId, WaitPeriodMs, nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        LogInput(message);
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    fclose(Intruder.log);
    return 0;
}
