// The behaviour tests' probe: posts a message to a window of another process, or reports where that
// window's thread has its keyboard focus; one tab-separated line per report, as the launcher writes them.
//
//   post HWND MESSAGE WPARAM LPARAM   PostMessageA with the four values (decimal, or hex with 0x)
//   focus HWND                        the focus and active windows of the thread that owns HWND
//   unfocus HWND                      takes the keyboard focus of the thread that owns HWND away from
//                                     every window (its input joined to the probe's for a SetFocus(NULL)),
//                                     then reports as focus does
//
// The exit code is 0 when the job was done, 2 for a usage error, 4 when a platform call failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static unsigned long long HandleValue(HWND window)
{
    return static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window));
}

static UINT_PTR NumberFromText(const char* text)
{
    return static_cast<UINT_PTR>(strtoull(text, nullptr, 0));
}

static int Post(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    HWND window = reinterpret_cast<HWND>(NumberFromText(argv[0]));
    UINT message = static_cast<UINT>(NumberFromText(argv[1]));
    if (!PostMessageA(window, message, static_cast<WPARAM>(NumberFromText(argv[2])),
                      static_cast<LPARAM>(NumberFromText(argv[3])))) {
        printf("failed\tcall=PostMessageA\terror=%lu\n", GetLastError());
        return 4;
    }
    printf("posted\thwnd=%llu\tmessage=0x%04x\n", HandleValue(window), message);
    return 0;
}

static int Focus(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HWND window = reinterpret_cast<HWND>(NumberFromText(argv[0]));
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (thread == 0 || !GetGUIThreadInfo(thread, &info)) {
        printf("failed\tcall=GetGUIThreadInfo\terror=%lu\n", GetLastError());
        return 4;
    }
    printf("focus\thwnd=%llu\tfocus=%llu\tactive=%llu\tforeground=%llu\n", HandleValue(window),
           HandleValue(info.hwndFocus), HandleValue(info.hwndActive), HandleValue(GetForegroundWindow()));
    return 0;
}

// What a burst of input under load has been seen to leave behind: a thread whose focus is on no window.
static int Unfocus(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HWND window = reinterpret_cast<HWND>(NumberFromText(argv[0]));
    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (thread == 0 || !AttachThreadInput(GetCurrentThreadId(), thread, TRUE)) {
        printf("failed\tcall=AttachThreadInput\terror=%lu\n", GetLastError());
        return 4;
    }
    SetFocus(nullptr);
    AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
    return Focus(argc, argv);
}

int main(int argc, char** argv)
{
    int result = 2;
    if (argc >= 2 && strcmp(argv[1], "post") == 0)
        result = Post(argc - 2, argv + 2);
    else if (argc >= 2 && strcmp(argv[1], "focus") == 0)
        result = Focus(argc - 2, argv + 2);
    else if (argc >= 2 && strcmp(argv[1], "unfocus") == 0)
        result = Unfocus(argc - 2, argv + 2);
    else
        fprintf(stderr, "usage: behaviour_probe post HWND MESSAGE WPARAM LPARAM | focus HWND | unfocus HWND\n");
    fflush(stdout);
    return result;
}
