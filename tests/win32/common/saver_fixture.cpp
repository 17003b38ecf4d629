// The saver-window fixture: the recording ScreenSaverProc, the import hooks, window makers, queue helpers.
#include "saver_fixture.h"

#include "harness.h"

namespace saver_fixture {

// Puts logging wrappers in front of four user32 imports and makes the saver, preview and plain
// windows that the tests drive. Install has to run first: it fills the pointers to the real
// routines, which the wrappers call, and registers the classes the window makers use. From then on
// a message for the drawing code goes through ScreenSaverProc into the recorder, then to
// onDrawingCode and SaverDefaultProc, while the wrappers add their entries to the same record. The
// queue helpers see only the calling thread's messages, so call them on the thread that made the
// windows.
DrawingCodeHook onDrawingCode;

typedef LRESULT(WINAPI* DefWindowProcFunction)(HWND, UINT, WPARAM, LPARAM);
typedef HCURSOR(WINAPI* SetCursorFunction)(HCURSOR);
typedef BOOL(WINAPI* PostMessageFunction)(HWND, UINT, WPARAM, LPARAM);
static DefWindowProcFunction realDefWindowProc;
static SetCursorFunction realSetCursor;
static PostMessageFunction realPostMessage;
typedef LRESULT(WINAPI* SendMessageTimeoutFunction)(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR);
static SendMessageTimeoutFunction realSendMessageTimeout;

static const char PlainClassName[] = "SaverTestPlainWindow";

static LRESULT WINAPI LoggingDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The real routine runs first because its answer is part of the entry. Messages sent from
    // inside it are therefore recorded earlier: the WM_DESTROY caused by a defaulted WM_CLOSE
    // comes before the Default entry of that WM_CLOSE.
    LRESULT result = realDefWindowProc(window, message, wParam, lParam);
    sequence::Record(message, sequence::Default, window, wParam, lParam, result);
    return result;
}

static HCURSOR WINAPI CountingSetCursor(HCURSOR cursor)
{
    // Only hiding the cursor leaves an entry; setting a real cursor is passed on unrecorded.
    if (cursor == nullptr)
        sequence::RecordCall("SetCursor null");
    return realSetCursor(cursor);
}

static BOOL WINAPI LoggingPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    BOOL posted = realPostMessage(window, message, wParam, lParam);
    sequence::Record(message, sequence::Posted, window, wParam, lParam, posted);
    return posted;
}

static LRESULT WINAPI LoggingSendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                                UINT timeout, PDWORD_PTR answer)
{
    // Recorded before the call, so that this entry precedes whatever the receiving window records
    // while it handles the message.
    sequence::Record(message, sequence::Sent, window, wParam, lParam, flags);
    return realSendMessageTimeout(window, message, wParam, lParam, flags, timeout, answer);
}

static LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // This call goes through the hooked import, so messages to plain windows also appear as
    // Default entries.
    return DefWindowProcA(window, message, wParam, lParam);
}

void Install()
{
    // Comes first because the plain class below takes its instance from SaverState.
    ResetSaverState();
    harness::HookRoutine(realDefWindowProc, "user32.dll", "DefWindowProcA", LoggingDefWindowProc);
    harness::HookRoutine(realSetCursor, "user32.dll", "SetCursor", CountingSetCursor);
    harness::HookRoutine(realPostMessage, "user32.dll", "PostMessageA", LoggingPostMessage);
    harness::HookRoutine(realSendMessageTimeout, "user32.dll", "SendMessageTimeoutA", LoggingSendMessageTimeout);

    CHECK(RegisterSaverClass(), "the saver class did not register (error %lu)", GetLastError());

    WNDCLASSA plainClass = {};
    plainClass.lpfnWndProc = PlainWindowProc;
    plainClass.hInstance = SaverState.instance;
    plainClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    plainClass.lpszClassName = PlainClassName;
    CHECK(RegisterClassA(&plainClass) != 0, "the plain class did not register (error %lu)", GetLastError());
}

void ResetSaverState()
{
    // Wipes the whole state, isPreview included, so a test sets that flag after this call and
    // before CreatePreview.
    SaverState = SaverStateRecord{};
    SaverState.instance = GetModuleHandleA(nullptr);
}

HWND CreateFullScreen()
{
    HWND window = CreateSaverWindow(nullptr);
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
        window = CreateSaverWindow(parent);
    } else {
        // No kind the host makes: a preview without a parent, as when its holder has gone.
        window = CreateWindowExA(0, SAVER_CLASS_NAME, SAVER_PREVIEW_TITLE, WS_POPUP | WS_VISIBLE, 600, 400, 200, 150,
                                 nullptr, nullptr, SaverState.instance, nullptr);
    }
    CHECK(window != nullptr, "the preview window was not created (error %lu)", GetLastError());
    return window;
}

int TakePosted(HWND window, UINT message)
{
    int count = 0;
    MSG posted;
    // The bound ends the loop even for a message that PM_REMOVE does not take out, such as
    // WM_PAINT.
    while (count < 1000 && PeekMessageA(&posted, window, message, message, PM_REMOVE)) {
        // A pending quit message comes whatever the filter: put it back for TakeQuit.
        if (posted.message == WM_QUIT) {
            // The loop must end here, or the next peek would fetch the same quit message again. It
            // is not counted.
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
    // Without a quit message *wParam keeps the caller's value.
    if (!PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        return false;
    *wParam = quit.wParam;
    return true;
}

void DestroyAndDrain(HWND window)
{
    // The code under test may already have destroyed the window, which is no error here.
    if (window != nullptr && IsWindow(window))
        DestroyWindow(window);
    MSG pending;
    // No window and the range 0, 0 select all messages of the thread, so a WM_QUIT posted during
    // the destruction goes too and cannot end a later loop.
    for (int i = 0; i < 1000 && PeekMessageA(&pending, nullptr, 0, 0, PM_REMOVE); ++i) {
        // A paint message stays until its window is validated.
        if (pending.message == WM_PAINT)
            ValidateRect(pending.hwnd, nullptr);
    }
}

}  // namespace saver_fixture

// The drawing code's place in the message path: log, then end in SaverDefaultProc like the real one.
extern "C" LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The result is 0 because no answer exists yet; the answer shows in the Default entry if the
    // message gets that far.
    sequence::Record(message, sequence::Sent, window, wParam, lParam, 0);
    if (saver_fixture::onDrawingCode != nullptr)
        saver_fixture::onDrawingCode(window, message, wParam, lParam);
    return SaverDefaultProc(window, message, wParam, lParam);
}
