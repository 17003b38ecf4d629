// Another program's window for the end-to-end tests: it opens over whatever runs and logs each key it receives.
//
//   intruder LOG [--topmost] [--noactivate] [--after-window CLASS TITLE]
//
// Opens a top-level window "e2e intruder" (client area 300 x 120 at (100, 100), filled with the colour
// IntruderColour) with an edit field that has the keyboard focus, shown and activated as a program's
// main window is. --topmost puts it in the topmost band, as a system-modal message box is; --noactivate
// shows it without activating it (it only comes above); --after-window waits until a visible top-level
// window of that class and title exists, as a program started earlier opens its window later. Appends to the file LOG one line per thing seen, flushed
// at once so that a test can read it while the program runs:
//   shown HWND         the window is on the screen
//   activated          it became the active window (WM_ACTIVATE), so it had taken the foreground
//   deactivated        it lost the activation again
//   key VK / char CODE a WM_KEYDOWN or WM_SYSKEYDOWN / WM_CHAR or WM_SYSCHAR that reached any of its
//                      windows (the edit field or the frame)
// It runs until it is killed or its window is closed; exit code 2 for a usage error, 4 when the window
// or the log could not be made.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char IntruderClass[] = "E2eIntruder";
// A colour no letter of the saver has, so that a screenshot tells the intruder's pixels apart.
static const COLORREF IntruderColour = RGB(0x12, 0xC8, 0x22);
static const UINT_PTR WaitTimerId = 1;
static const UINT WaitPeriodMs = 50;

static struct {
    FILE* log;
    HWND frame;
    HWND edit;
    BOOL topmost;
    BOOL noActivate;
    const char* awaitedClass;
    const char* awaitedTitle;
} Intruder = { nullptr, nullptr, nullptr, FALSE, FALSE, nullptr, nullptr };

static void Log(const char* format, unsigned long long value)
{
    fprintf(Intruder.log, format, value);
    fputc('\n', Intruder.log);
    fflush(Intruder.log);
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
        SetFocus(Intruder.edit);
    }
    Log("shown %llu", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(frame)));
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
        Intruder.edit = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10,
                                        260, 24, window, nullptr, nullptr, nullptr);
        return Intruder.edit != nullptr ? 0 : -1;

    case WM_TIMER:
        if (wParam != WaitTimerId)
            break;
        if (AwaitedWindowIsThere()) {
            KillTimer(window, WaitTimerId);
            ShowIntruder(window);
        }
        return 0;

    case WM_ACTIVATE:
        Log(LOWORD(wParam) == WA_INACTIVE ? "deactivated" : "activated", 0);
        if (LOWORD(wParam) != WA_INACTIVE)
            SetFocus(Intruder.edit);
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

int main(int argc, char** argv)
{
    const char* logPath = nullptr;
    BOOL usageError = FALSE;
    for (int i = 1; i < argc && !usageError; ++i) {
        if (strcmp(argv[i], "--topmost") == 0) {
            Intruder.topmost = TRUE;
        } else if (strcmp(argv[i], "--noactivate") == 0) {
            Intruder.noActivate = TRUE;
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
        fprintf(stderr, "usage: intruder LOG [--topmost] [--noactivate] [--after-window CLASS TITLE]\n");
        return 2;
    }
    Intruder.log = fopen(logPath, "a");
    if (Intruder.log == nullptr)
        return 4;

    WNDCLASSA intruderClass = {};
    intruderClass.lpfnWndProc = IntruderProc;
    intruderClass.hInstance = GetModuleHandleA(nullptr);
    intruderClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    intruderClass.hbrBackground = CreateSolidBrush(IntruderColour);
    intruderClass.lpszClassName = IntruderClass;
    if (!RegisterClassA(&intruderClass))
        return 4;
    RECT frame = { 100, 100, 400, 220 };
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    Intruder.frame = CreateWindowExA(0, IntruderClass, "e2e intruder", WS_OVERLAPPEDWINDOW, frame.left, frame.top,
                                     frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                     intruderClass.hInstance, nullptr);
    if (Intruder.frame == nullptr)
        return 4;
    if (Intruder.awaitedClass == nullptr)
        ShowIntruder(Intruder.frame);
    else
        SetTimer(Intruder.frame, WaitTimerId, WaitPeriodMs, nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        LogInput(message);
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    fclose(Intruder.log);
    return 0;
}
