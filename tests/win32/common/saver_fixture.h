// A saver window under test: the host's class and procedures, a recording ScreenSaverProc for the drawing code.
//
// The recording ScreenSaverProc records each message it is handed (sequence::Sent) and ends in
// SaverDefaultProc, as the drawing code must. DefWindowProcA, SetCursor and PostMessageA are hooked in
// the program's import table, so the record tells for every message whether it reached the drawing code,
// whether it ended in the default procedure (sequence::Default, with its answer), when the cursor was
// hidden (the call "SetCursor null") and what was posted (sequence::Posted, with whether it was).
// SendMessageTimeoutA is hooked too: each call is recorded as sequence::Sent to its window, with its
// flags as the result.
#pragma once
#include <windows.h>

#include "host/saver_host.h"
#include "sequence.h"

namespace saver_fixture {

// Called by the recording ScreenSaverProc before it passes a message on; null for none.
typedef void (*DrawingCodeHook)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern DrawingCodeHook onDrawingCode;

// Registers the saver class with SaverClassProc and hooks DefWindowProcA, SetCursor, PostMessageA and
// SendMessageTimeoutA.
// Once per process.
void Install();
// SaverState as it is before any window exists (instance set to this program).
void ResetSaverState();

// A full-screen saver window as the host makes it; the cursor position at creation is the reference point.
HWND CreateFullScreen();
// A plain top-level window to hold a preview or to receive messages.
HWND CreatePlainWindow();
// A preview saver window: a child filling the parent's client area, or, with no parent, a top-level
// window titled like a preview. SaverState.isPreview must be set by the caller first.
HWND CreatePreview(HWND parent);

// Removes the posted messages of this kind for the window (null: any window) and counts them.
int TakePosted(HWND window, UINT message);
// Removes a pending quit message; true with its wParam when there was one.
bool TakeQuit(WPARAM* wParam);
// Destroys the window if it still exists (null: none) and empties the thread's queue without dispatching.
void DestroyAndDrain(HWND window);

}  // namespace saver_fixture
