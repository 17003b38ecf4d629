// The saver-window fixture: the recording ScreenSaverProc, the import hooks, window makers, queue helpers.
#include "saver_fixture.h"

#include "harness.h"

namespace saver_fixture {

// Watches a window's message traffic by standing in for the imported user32 functions and for the
// drawing code, writing each call to a global log before or after passing it on. Install comes
// first: the wrappers call through the pointers it saves, and the window makers need the classes
// it registers. A test then creates a window, lets messages flow, and reads the logs with Find or
// the queue with TakePosted and TakeQuit. The logs and SaverState are shared by the whole process,
// so ClearLogs and ResetSaverState separate one phase from the next.
Log drawingCode;
Log defaultProc;
Log postCalls;
Log sendTimeoutCalls;
int cursorHides;
DrawingCodeHook onDrawingCode;

typedef LRESULT (WINAPI *DefWindowProcFunction)(HWND, UINT, WPARAM, LPARAM);
typedef HCURSOR (WINAPI *SetCursorFunction)(HCURSOR);
typedef BOOL (WINAPI *PostMessageFunction)(HWND, UINT, WPARAM, LPARAM);
static DefWindowProcFunction realDefWindowProc;
static SetCursorFunction realSetCursor;
static PostMessageFunction realPostMessage;
typedef LRESULT (WINAPI *SendMessageTimeoutFunction)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
static SendMessageTimeoutFunction realSendMessageTimeout;

static const char PlainClassName[] = "SaverTestPlainWindow";

// A full log keeps its earliest entries: the 513th call leaves count at 512 and raises dropped to
// 1. A missing entry therefore proves nothing unless dropped is 0.
static void Append(Log& log, HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT result)
{
    if (log.count == static_cast<int>(sizeof log.entries / sizeof log.entries[0])) {
        ++log.dropped;
        return;
    }
    Seen& entry = log.entries[log.count++];
    entry.window = window;
    entry.message = message;
    entry.wParam = wParam;
    entry.lParam = lParam;
    entry.result = result;
}

static LRESULT WINAPI LoggingDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = realDefWindowProc(window, message, wParam, lParam);
    // Logging after the return puts nested calls first: when the default handling of WM_CLOSE
    // destroys the window, a WM_DESTROY that also ends here is logged before the WM_CLOSE.
    Append(defaultProc, window, message, wParam, lParam, result);
    return result;
}

static HCURSOR WINAPI CountingSetCursor(HCURSOR cursor)
{
    if (cursor == nullptr)
        ++cursorHides;
    return realSetCursor(cursor);
}

static BOOL WINAPI LoggingPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    BOOL posted = realPostMessage(window, message, wParam, lParam);
    // A refused post is logged too, with result 0.
    Append(postCalls, window, message, wParam, lParam, posted);
    return posted;
}

static LRESULT WINAPI LoggingSendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                UINT flags, UINT timeout, PDWORD_PTR answer)
{
    // Logged before the call, which may block until the timeout, so the entry is there even while
    // the call is still waiting. The answer is not recorded.
    Append(sendTimeoutCalls, window, message, wParam, lParam, flags);
    return realSendMessageTimeout(window, message, wParam, lParam, flags, timeout, answer);
}

static LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This call goes through the hooked import as well, so plain windows add entries to
    // defaultProc; the window handle tells them from the saver's.
    return DefWindowProcA(window, message, wParam, lParam);
}

void Install()
{
    // Must precede the registrations: both classes take SaverState.instance, and the window makers
    // pass the same instance to find them.
    ResetSaverState();
    realDefWindowProc = reinterpret_cast<DefWindowProcFunction>(
        harness::HookImport("user32.dll", "DefWindowProcA", reinterpret_cast<void*>(LoggingDefWindowProc)));
    realSetCursor = reinterpret_cast<SetCursorFunction>(
        harness::HookImport("user32.dll", "SetCursor", reinterpret_cast<void*>(CountingSetCursor)));
    realPostMessage = reinterpret_cast<PostMessageFunction>(
        harness::HookImport("user32.dll", "PostMessageA", reinterpret_cast<void*>(LoggingPostMessage)));
    realSendMessageTimeout = reinterpret_cast<SendMessageTimeoutFunction>(harness::HookImport(
        "user32.dll", "SendMessageTimeoutA", reinterpret_cast<void*>(LoggingSendMessageTimeout)));

    // The class as RunSaverWindow registers it.
    WNDCLASSA saverClass = {};
    // The hCursor field stays null, so the class supplies no cursor of its own.
    saverClass.style = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    saverClass.lpfnWndProc = SaverClassProc;
    saverClass.hInstance = SaverState.instance;
    saverClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    saverClass.lpszClassName = SAVER_CLASS_NAME;
    CHECK(RegisterClassA(&saverClass) != 0, "the saver class did not register (error %lu)", GetLastError());

    WNDCLASSA plainClass = {};
    plainClass.lpfnWndProc = PlainWindowProc;
    plainClass.hInstance = SaverState.instance;
    plainClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    plainClass.lpszClassName = PlainClassName;
    CHECK(RegisterClassA(&plainClass) != 0, "the plain class did not register (error %lu)", GetLastError());
}

// Only assigns fields: a window or library still recorded here is forgotten, not destroyed or
// freed. It also turns isPreview off, so call it before setting that flag for CreatePreview.
void ResetSaverState()
{
    SaverState.instance = GetModuleHandleA(nullptr);
    SaverState.saverWindow = nullptr;
    SaverState.isPreview = FALSE;
    SaverState.closeConfirmed = 0;
    SaverState.checkingPassword = FALSE;
    SaverState.lastCheckTick = NoPasswordRequestYet;
    SaverState.verifierLibrary = nullptr;
    SaverState.verifyPassword = nullptr;
    SaverState.imeModule = nullptr;
    SaverState.associateContext = nullptr;
    SaverState.savedImeContext = nullptr;
    SaverState.mouseThreshold = DefaultMouseThreshold;
    SaverState.lastCursor.x = 0;
    SaverState.lastCursor.y = 0;
}

void ClearLogs()
{
    // The entries stay in memory, but readers stop at count. The onDrawingCode hook is left in
    // place.
    drawingCode.count = drawingCode.dropped = 0;
    defaultProc.count = defaultProc.dropped = 0;
    postCalls.count = postCalls.dropped = 0;
    sendTimeoutCalls.count = sendTimeoutCalls.dropped = 0;
    cursorHides = 0;
}

HWND CreateFullScreen()
{
    // Creation sends messages such as WM_CREATE before this call returns, so the logs already hold
    // them. Clear the logs afterwards to see only later traffic.
    HWND window = CreateWindowExA(WS_EX_TOPMOST, SAVER_CLASS_NAME, SAVER_FULLSCREEN_TITLE,
                                  WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
                                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                  SaverState.instance, nullptr);
    CHECK(window != nullptr, "the full-screen saver window was not created (error %lu)", GetLastError());
    return window;
}

HWND CreatePlainWindow()
{
    HWND window = CreateWindowExA(0, PlainClassName, "Holder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 400, 240, 180,
                                  nullptr, nullptr, SaverState.instance, nullptr);
    CHECK(window != nullptr, "the plain window was not created (error %lu)", GetLastError());
    return window;
}

HWND CreatePreview(HWND parent)
{
    HWND window;
    if (parent != nullptr) {
        RECT client;
        GetClientRect(parent, &client);
        // A client rectangle starts at 0,0, so right and bottom serve as width and height.
        window = CreateWindowExA(0, SAVER_CLASS_NAME, SAVER_PREVIEW_TITLE, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                 0, 0, client.right, client.bottom, parent, nullptr, SaverState.instance, nullptr);
    } else {
        window = CreateWindowExA(0, SAVER_CLASS_NAME, SAVER_PREVIEW_TITLE, WS_POPUP | WS_VISIBLE, 600, 400, 200, 150,
                                 nullptr, nullptr, SaverState.instance, nullptr);
    }
    CHECK(window != nullptr, "the preview window was not created (error %lu)", GetLastError());
    return window;
}

const Seen* Find(const Log& log, HWND window, UINT message, WPARAM wParam)
{
    // Searches from the newest entry back and ignores lParam. The returned pointer leads into the
    // log itself, so entries added after ClearLogs can overwrite what it shows.
    for (int i = log.count - 1; i >= 0; --i) {
        const Seen& entry = log.entries[i];
        if (entry.window == window && entry.message == message && entry.wParam == wParam)
            return &entry;
    }
    return nullptr;
}

int TakePosted(HWND window, UINT message)
{
    int count = 0;
    MSG posted;
    // The limit ends the loop for a message that removal does not clear, such as WM_PAINT for an
    // invalid window. A message of 0 makes both filter bounds 0, which matches every message.
    while (count < 1000 && PeekMessageA(&posted, window, message, message, PM_REMOVE)) {
        // A pending quit message comes whatever the filter: put it back for TakeQuit.
        if (posted.message == WM_QUIT) {
            // The exit code travels along in wParam. Without the break, the next peek would fetch
            // the same quit again.
            PostQuitMessage(static_cast<int>(posted.wParam));
            break;
        }
        ++count;
    }
    return count;
}

bool TakeQuit(WPARAM* wParam)
{
    MSG quit;
    // With no quit pending, the caller's wParam is left untouched.
    if (!PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        return false;
    *wParam = quit.wParam;
    return true;
}

void DestroyAndDrain(HWND window)
{
    if (window != nullptr && IsWindow(window))
        DestroyWindow(window);
    MSG pending;
    // The null filter takes everything for the thread, a pending WM_QUIT included, so call
    // TakeQuit before this if the quit matters.
    for (int i = 0; i < 1000 && PeekMessageA(&pending, nullptr, 0, 0, PM_REMOVE); ++i) {
        // A paint message stays until its window is validated.
        if (pending.message == WM_PAINT)
            ValidateRect(pending.hwnd, nullptr);
    }
}

const char* MessageName(UINT message)
{
    switch (message) {
    case WM_CREATE: return "WM_CREATE";
    case WM_DESTROY: return "WM_DESTROY";
    case WM_SETTEXT: return "WM_SETTEXT";
    case WM_PAINT: return "WM_PAINT";
    case WM_CLOSE: return "WM_CLOSE";
    case WM_SHOWWINDOW: return "WM_SHOWWINDOW";
    case WM_SETCURSOR: return "WM_SETCURSOR";
    case WM_HELP: return "WM_HELP";
    case WM_CONTEXTMENU: return "WM_CONTEXTMENU";
    case WM_KEYDOWN: return "WM_KEYDOWN";
    case WM_SYSKEYDOWN: return "WM_SYSKEYDOWN";
    case WM_SYSCOMMAND: return "WM_SYSCOMMAND";
    case WM_TIMER: return "WM_TIMER";
    case WM_MOUSEMOVE: return "WM_MOUSEMOVE";
    case WM_LBUTTONDOWN: return "WM_LBUTTONDOWN";
    case WM_RBUTTONDOWN: return "WM_RBUTTONDOWN";
    case WM_MBUTTONDOWN: return "WM_MBUTTONDOWN";
    case WM_APP: return "WM_APP";
    }
    // One buffer serves every unnamed message, so a second such call overwrites the text of the
    // first. The longest text, "0x" with eight digits, fits with its terminator.
    static char other[16];
    wsprintfA(other, "0x%04X", message);
    return other;
}

}  // namespace saver_fixture

// The drawing code's place in the message path: log, then end in SaverDefaultProc like the real one.
extern "C" LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The result is logged as 0 because the answer is not known yet; look in defaultProc for it.
    saver_fixture::Append(saver_fixture::drawingCode, window, message, wParam, lParam, 0);
    // The hook returns nothing and cannot stop the message, which goes on to SaverDefaultProc even
    // if the hook destroyed the window.
    if (saver_fixture::onDrawingCode != nullptr)
        saver_fixture::onDrawingCode(window, message, wParam, lParam);
    return SaverDefaultProc(window, message, wParam, lParam);
}
