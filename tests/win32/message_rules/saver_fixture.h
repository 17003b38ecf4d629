// A saver window under test: the host's class and procedures, a recording ScreenSaverProc for the drawing code.
//
// The recording ScreenSaverProc logs each message it is handed and ends in SaverDefaultProc, as the
// drawing code must. DefWindowProcA and SetCursor are hooked in the program's import table, so the
// logs tell for every message whether it reached the drawing code, whether it ended in the default
// procedure (and with what result), and how often the cursor was hidden. PostMessageA and
// SendMessageTimeoutA are logged too.
#pragma once
#include <windows.h>

#include "host/saver_host.h"

namespace saver_fixture {

struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;  // the default procedure's answer (defaultProc log only)
};

struct Log {
    Seen entries[512];
    int count;
    int dropped;  // entries that did not fit
};

// Every message ScreenSaverProc was handed, in order.
extern Log drawingCode;
// Every DefWindowProcA call the program made, logged when the call returns.
extern Log defaultProc;
// Every PostMessageA call the program made, with its result (Wine refuses to post some messages).
extern Log postCalls;
// Every SendMessageTimeoutA call the program made; the entry's result holds the call's flags.
extern Log sendTimeoutCalls;
// SetCursor(nullptr) calls made by the program.
extern int cursorHides;

// Called by the recording ScreenSaverProc before it passes a message on; null for none.
typedef void (*DrawingCodeHook)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern DrawingCodeHook onDrawingCode;

// Registers the saver class with SaverClassProc and hooks DefWindowProcA, SetCursor, PostMessageA and
// SendMessageTimeoutA.
// Once per process.
void Install();
// SaverState as it is before any window exists (instance set to this program).
void ResetSaverState();
void ClearLogs();

// A full-screen saver window as the host makes it; the cursor position at creation is the reference point.
HWND CreateFullScreen();
// A plain top-level window to hold a preview or to receive messages.
HWND CreatePlainWindow();
// A preview saver window: a child filling the parent's client area, or, with no parent, a top-level
// window titled like a preview. SaverState.isPreview must be set by the caller first.
HWND CreatePreview(HWND parent);

// The last entry of the log for this window, message and wParam, or null.
const Seen* Find(const Log& log, HWND window, UINT message, WPARAM wParam);
// Removes the posted messages of this kind for the window (null: any window) and counts them.
int TakePosted(HWND window, UINT message);
// Removes a pending quit message; true with its wParam when there was one.
bool TakeQuit(WPARAM* wParam);
// Destroys the window if it still exists (null: none) and empties the thread's queue without dispatching.
void DestroyAndDrain(HWND window);

const char* MessageName(UINT message);

}  // namespace saver_fixture
