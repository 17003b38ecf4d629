// The behaviour tests' probe: posts a message to a window of another process, or reports where that
// window's thread has its keyboard focus; one tab-separated line per report, as the launcher writes them.
//
//   post HWND MESSAGE WPARAM LPARAM   PostMessageA with the four values (decimal, or hex with 0x)
//   focus HWND                        the focus and active windows of the thread that owns HWND
//   unfocus HWND                      takes the keyboard focus of the thread that owns HWND away from
//                                     every window (its input joined to the probe's for a SetFocus(NULL)),
//                                     then reports as focus does
//   read HWND                         asks an edit box for its text every way a program can (WM_GETTEXT
//                                     wide and ANSI, GetWindowTextW, WM_GETTEXTLENGTH, EM_GETLINE,
//                                     EM_LINELENGTH); one "read" per way, with the answer and the text
//                                     got (hex of its UTF-16 code units)
//   unmask HWND                       EM_SETPASSWORDCHAR 0 sent, then posted, to an edit box; reports the
//                                     box's password character afterwards ("mask")
//   copy HWND                         empties the clipboard, selects all of an edit box and sends it WM_COPY,
//                                     then posts it WM_CUT; reports the clipboard's text ("clipboard", hex)
//   show HWND COMMAND                 ShowWindow(HWND, COMMAND) from this process
//   place HWND FLAGS                  SetWindowPos(HWND) with FLAGS added to SWP_NOMOVE | SWP_NOSIZE |
//                                     SWP_NOZORDER | SWP_NOACTIVATE
//   send HWND MESSAGE WPARAM LPARAM   SendMessageTimeoutA with the four values; reports the answer
//
// The exit code is 0 when the job was done, 2 for a usage error, 4 when a platform call failed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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

static const UINT SendTimeoutMs = 5000;
// Time enough for the receiving thread to have handled a message posted to it.
static const DWORD PostedHandledMs = 300;

static HWND WindowFromText(const char* text)
{
    return reinterpret_cast<HWND>(NumberFromText(text));
}

static void ReportText(const char* way, LRESULT answer, const wchar_t* text)
{
    printf("read\tway=%s\tanswer=%lld\ttext=", way, static_cast<long long>(answer));
    for (const wchar_t* c = text; *c != L'\0'; ++c)
        printf("%04x", static_cast<unsigned>(*c));
    printf("\n");
}

static int Read(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HWND box = WindowFromText(argv[0]);
    wchar_t text[512];
    char ansi[512];
    DWORD_PTR answer = 0;

    wmemset(text, L'x', 511);
    text[511] = L'\0';
    SendMessageTimeoutW(box, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, SendTimeoutMs, &answer);
    ReportText("WM_GETTEXT", static_cast<LRESULT>(answer), answer != 0 ? text : L"");

    memset(ansi, 'x', 511);
    ansi[511] = '\0';
    answer = 0;
    SendMessageTimeoutA(box, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(ansi), SMTO_NORMAL, SendTimeoutMs, &answer);
    MultiByteToWideChar(CP_ACP, 0, answer != 0 ? ansi : "", -1, text, 512);
    ReportText("WM_GETTEXT_ANSI", static_cast<LRESULT>(answer), text);

    text[0] = L'\0';
    int copied = GetWindowTextW(box, text, 512);
    ReportText("GetWindowTextW", copied, text);

    answer = 0;
    SendMessageTimeoutW(box, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, SendTimeoutMs, &answer);
    ReportText("WM_GETTEXTLENGTH", static_cast<LRESULT>(answer), L"");

    wmemset(text, L'x', 511);
    text[0] = 510;  // the buffer's size, as the message asks
    answer = 0;
    SendMessageTimeoutW(box, EM_GETLINE, 0, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, SendTimeoutMs, &answer);
    text[answer < 511 ? answer : 511] = L'\0';
    ReportText("EM_GETLINE", static_cast<LRESULT>(answer), text);

    answer = 0;
    SendMessageTimeoutW(box, EM_LINELENGTH, 0, 0, SMTO_NORMAL, SendTimeoutMs, &answer);
    ReportText("EM_LINELENGTH", static_cast<LRESULT>(answer), L"");
    return 0;
}

static int Unmask(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HWND box = WindowFromText(argv[0]);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(box, EM_SETPASSWORDCHAR, 0, 0, SMTO_NORMAL, SendTimeoutMs, &answer);
    PostMessageW(box, EM_SETPASSWORDCHAR, 0, 0);
    Sleep(PostedHandledMs);
    answer = 0;
    SendMessageTimeoutW(box, EM_GETPASSWORDCHAR, 0, 0, SMTO_NORMAL, SendTimeoutMs, &answer);
    printf("mask\thwnd=%llu\tchar=%llu\n", HandleValue(box), static_cast<unsigned long long>(answer));
    return 0;
}

static int Copy(int argc, char** argv)
{
    if (argc < 1)
        return 2;
    HWND box = WindowFromText(argv[0]);
    if (!OpenClipboard(nullptr)) {
        printf("failed\tcall=OpenClipboard\terror=%lu\n", GetLastError());
        return 4;
    }
    EmptyClipboard();
    CloseClipboard();
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(box, EM_SETSEL, 0, -1, SMTO_NORMAL, SendTimeoutMs, &answer);
    SendMessageTimeoutW(box, WM_COPY, 0, 0, SMTO_NORMAL, SendTimeoutMs, &answer);
    PostMessageW(box, WM_CUT, 0, 0);
    Sleep(PostedHandledMs);
    wchar_t text[512] = L"";
    if (OpenClipboard(nullptr)) {
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        const wchar_t* held = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
        if (held != nullptr) {
            lstrcpynW(text, held, 512);
            GlobalUnlock(data);
        }
        CloseClipboard();
    }
    printf("clipboard\ttext=");
    for (const wchar_t* c = text; *c != L'\0'; ++c)
        printf("%04x", static_cast<unsigned>(*c));
    printf("\n");
    return 0;
}

static int Show(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HWND window = WindowFromText(argv[0]);
    int command = static_cast<int>(NumberFromText(argv[1]));
    BOOL wasVisible = ShowWindow(window, command);
    printf("shown\thwnd=%llu\tcommand=%d\twas_visible=%d\n", HandleValue(window), command, wasVisible ? 1 : 0);
    return 0;
}

static int Place(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HWND window = WindowFromText(argv[0]);
    UINT flags = static_cast<UINT>(NumberFromText(argv[1])) | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
    BOOL placed = SetWindowPos(window, nullptr, 0, 0, 0, 0, flags);
    printf("placed\thwnd=%llu\tflags=0x%04x\tresult=%d\n", HandleValue(window), flags, placed ? 1 : 0);
    return 0;
}

static int Send(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    HWND window = WindowFromText(argv[0]);
    UINT message = static_cast<UINT>(NumberFromText(argv[1]));
    DWORD_PTR answer = 0;
    LRESULT sent = SendMessageTimeoutA(window, message, static_cast<WPARAM>(NumberFromText(argv[2])),
                                       static_cast<LPARAM>(NumberFromText(argv[3])), SMTO_NORMAL, SendTimeoutMs,
                                       &answer);
    printf("sent\thwnd=%llu\tmessage=0x%04x\tdelivered=%d\tanswer=%lld\n", HandleValue(window), message,
           sent != 0 ? 1 : 0, static_cast<long long>(answer));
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
    else if (argc >= 2 && strcmp(argv[1], "read") == 0)
        result = Read(argc - 2, argv + 2);
    else if (argc >= 2 && strcmp(argv[1], "unmask") == 0)
        result = Unmask(argc - 2, argv + 2);
    else if (argc >= 2 && strcmp(argv[1], "copy") == 0)
        result = Copy(argc - 2, argv + 2);
    else if (argc >= 2 && strcmp(argv[1], "show") == 0)
        result = Show(argc - 2, argv + 2);
    else if (argc >= 2 && strcmp(argv[1], "place") == 0)
        result = Place(argc - 2, argv + 2);
    else if (argc >= 2 && strcmp(argv[1], "send") == 0)
        result = Send(argc - 2, argv + 2);
    else
        fprintf(stderr, "usage: behaviour_probe post|send HWND MESSAGE WPARAM LPARAM | focus|unfocus|read|unmask|copy "
                        "HWND | show HWND COMMAND | place HWND FLAGS\n");
    fflush(stdout);
    return result;
}
