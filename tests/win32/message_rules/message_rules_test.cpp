// The saver window's message rules: what SaverClassProc and SaverDefaultProc do with each message in each state.
#include "harness.h"
#include "saver_fixture.h"

#include <cstdio>

using namespace saver_fixture;
using sequence::Entry;
using sequence::Call;
using sequence::Default;
using sequence::LParam;
using sequence::Posted;
using sequence::Result;
using sequence::Sent;
using sequence::WParam;

// Where the cursor rests when a window is created: the reference point of the mouse-movement rule.
static const POINT Reference = { 200, 200 };

// ---------------------------------------------------------------------------------------------------
// The message tables: each input sent to the saver window in each state, and the sequence the record must
// show for it. A sequence holds what the saver window is handed (sent: SaverClassProc passed it on to
// the drawing code; default: it ended in DefWindowProcA, with the answer there), what was posted, the
// platform calls ("SetCursor null", "check saver": the armed check asked about the saver window), and
// then what the send left behind, as observations: the answer, the messages still queued, and whether
// the window remains with its title or ended with the quit message 0.

enum State {
    FullScreen,     // running, no password check armed
    Armed,          // running, a check armed that answers 7
    Preview,        // a child of a holder window; a check armed, which a preview must ignore
    OrphanPreview,  // a preview window with no parent
    Checking,       // a password request under way (no check armed)
    Confirmed,      // the close has been confirmed
    StateCount
};

static const char* const StateNames[StateCount] = {
    "full screen", "armed", "preview", "orphan preview", "checking", "confirmed",
};

static const LPARAM ClientPoint = MAKELPARAM(10, 10);
static const LPARAM ClientHit = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
static const LPARAM ScreenPoint = MAKELPARAM(50, 100);
static const LPARAM NewTitle = reinterpret_cast<LPARAM>("Changed");
// Wine's default procedure shows its About box for SC_SCREENSAVE + 1, so the low bits used here are 0xF.
static const WPARAM ScreenSaveLowBitsSet = SC_SCREENSAVE | 0x000F;
// A window's handle is known only once the window exists: in a table this stands for the holder's own
// handle, and the run puts the real one in its place.
static const WPARAM HolderHandle = 0x484F4C44;

// A platform call or an observation, told by its text alone.
// Kept by hand: clang-format 14 takes a macro's braced body for a function body and spreads it over four lines.
// clang-format off
#define CALL(text) { 0, Call, 0, 0, 0, text }
// clang-format on

// Answered by SaverClassProc: neither the drawing code nor the default procedure sees the message.
static const Entry AnsweredZeroSeq[] = {
    CALL("answered 0"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry AnsweredOneSeq[] = {
    CALL("answered 1"),
    CALL("remains, title kept"),
    { 0 },
};

// WM_PAINT: the cursor is hidden before the drawing code paints, but not in a preview; after a confirmed
// close the default procedure validates without the drawing code.
static const Entry PaintHidingTheCursorSeq[] = {
    CALL("SetCursor null"),
    { WM_PAINT, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { WM_PAINT, Default | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry PaintSeq[] = {
    { WM_PAINT, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { WM_PAINT, Default | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry PaintAfterConfirmSeq[] = {
    { WM_PAINT, Default | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// WM_TIMER: a letter in every state until the close is confirmed, then answered 0 (AnsweredZeroSeq).
static const Entry TimerSeq[] = {
    { WM_TIMER, Sent | WParam | LParam, 1, 0, 0, "saver" },
    { WM_TIMER, Default | WParam | LParam, 1, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// Keys and buttons ask to close in a running full-screen saver only; in a preview and while a request
// is under way they pass through, and after a confirmed close SaverClassProc defaults them itself.
static const Entry KeyDownClosingSeq[] = {
    { WM_KEYDOWN, Sent | WParam | LParam, 'A', 0, 0, "saver" },
    { WM_CLOSE, Posted | WParam | LParam, 0, 0, 0, "saver" },
    { WM_KEYDOWN, Default | WParam | LParam, 'A', 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("WM_CLOSE queued"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry KeyDownSeq[] = {
    { WM_KEYDOWN, Sent | WParam | LParam, 'A', 0, 0, "saver" },
    { WM_KEYDOWN, Default | WParam | LParam, 'A', 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry KeyDownAfterConfirmSeq[] = {
    { WM_KEYDOWN, Default | WParam | LParam, 'A', 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry SysKeyDownClosingSeq[] = {
    { WM_SYSKEYDOWN, Sent | WParam | LParam, 'A', 0, 0, "saver" },
    { WM_CLOSE, Posted | WParam | LParam, 0, 0, 0, "saver" },
    { WM_SYSKEYDOWN, Default | WParam | LParam, 'A', 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("WM_CLOSE queued"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry SysKeyDownSeq[] = {
    { WM_SYSKEYDOWN, Sent | WParam | LParam, 'A', 0, 0, "saver" },
    { WM_SYSKEYDOWN, Default | WParam | LParam, 'A', 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry SysKeyDownAfterConfirmSeq[] = {
    { WM_SYSKEYDOWN, Default | WParam | LParam, 'A', 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry LButtonDownClosingSeq[] = {
    { WM_LBUTTONDOWN, Sent | WParam | LParam, MK_LBUTTON, ClientPoint, 0, "saver" },
    { WM_CLOSE, Posted | WParam | LParam, 0, 0, 0, "saver" },
    { WM_LBUTTONDOWN, Default | WParam | LParam, MK_LBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("WM_CLOSE queued"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry LButtonDownSeq[] = {
    { WM_LBUTTONDOWN, Sent | WParam | LParam, MK_LBUTTON, ClientPoint, 0, "saver" },
    { WM_LBUTTONDOWN, Default | WParam | LParam, MK_LBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry LButtonDownAfterConfirmSeq[] = {
    { WM_LBUTTONDOWN, Default | WParam | LParam, MK_LBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry RButtonDownClosingSeq[] = {
    { WM_RBUTTONDOWN, Sent | WParam | LParam, MK_RBUTTON, ClientPoint, 0, "saver" },
    { WM_CLOSE, Posted | WParam | LParam, 0, 0, 0, "saver" },
    { WM_RBUTTONDOWN, Default | WParam | LParam, MK_RBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("WM_CLOSE queued"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry RButtonDownSeq[] = {
    { WM_RBUTTONDOWN, Sent | WParam | LParam, MK_RBUTTON, ClientPoint, 0, "saver" },
    { WM_RBUTTONDOWN, Default | WParam | LParam, MK_RBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry RButtonDownAfterConfirmSeq[] = {
    { WM_RBUTTONDOWN, Default | WParam | LParam, MK_RBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry MButtonDownClosingSeq[] = {
    { WM_MBUTTONDOWN, Sent | WParam | LParam, MK_MBUTTON, ClientPoint, 0, "saver" },
    { WM_CLOSE, Posted | WParam | LParam, 0, 0, 0, "saver" },
    { WM_MBUTTONDOWN, Default | WParam | LParam, MK_MBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("WM_CLOSE queued"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry MButtonDownSeq[] = {
    { WM_MBUTTONDOWN, Sent | WParam | LParam, MK_MBUTTON, ClientPoint, 0, "saver" },
    { WM_MBUTTONDOWN, Default | WParam | LParam, MK_MBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry MButtonDownAfterConfirmSeq[] = {
    { WM_MBUTTONDOWN, Default | WParam | LParam, MK_MBUTTON, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// The cursor has not moved from the reference point, so a movement asks to close in no state.
static const Entry MouseMoveSeq[] = {
    { WM_MOUSEMOVE, Sent | WParam | LParam, 0, ClientPoint, 0, "saver" },
    { WM_MOUSEMOVE, Default | WParam | LParam, 0, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry MouseMoveAfterConfirmSeq[] = {
    { WM_MOUSEMOVE, Default | WParam | LParam, 0, ClientPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// WM_SETCURSOR: a running full-screen saver hides the cursor and answers 1 without the default procedure.
static const Entry SetCursorHidingSeq[] = {
    { WM_SETCURSOR, Sent | WParam | LParam, 0, ClientHit, 0, "saver" },
    CALL("SetCursor null"),
    CALL("answered 1"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry SetCursorSeq[] = {
    { WM_SETCURSOR, Sent | WParam | LParam, 0, ClientHit, 0, "saver" },
    { WM_SETCURSOR, Default | WParam | LParam, 0, ClientHit, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// WM_SHOWWINDOW: showing hides the cursor in a running full-screen saver; hiding does nothing anywhere.
static const Entry ShowWindowHidingTheCursorSeq[] = {
    { WM_SHOWWINDOW, Sent | WParam | LParam, TRUE, 0, 0, "saver" },
    CALL("SetCursor null"),
    { WM_SHOWWINDOW, Default | WParam | LParam, TRUE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry ShowWindowSeq[] = {
    { WM_SHOWWINDOW, Sent | WParam | LParam, TRUE, 0, 0, "saver" },
    { WM_SHOWWINDOW, Default | WParam | LParam, TRUE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry HideWindowSeq[] = {
    { WM_SHOWWINDOW, Sent | WParam | LParam, FALSE, 0, 0, "saver" },
    { WM_SHOWWINDOW, Default | WParam | LParam, FALSE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// The password request: the armed check's answer, 1 with none armed (also while a request is under
// way), and the default's answer in a preview and after a confirmed close.
static const Entry RequestWithoutCheckSeq[] = {
    { SAVER_PASSWORD_REQUEST, Sent | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered 1"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry RequestAskingTheCheckSeq[] = {
    { SAVER_PASSWORD_REQUEST, Sent | WParam | LParam, 0, 0, 0, "saver" },
    CALL("check saver"),
    CALL("answered 7"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry RequestDefaultedSeq[] = {
    { SAVER_PASSWORD_REQUEST, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { SAVER_PASSWORD_REQUEST, Default | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// WM_ACTIVATEAPP: an armed full-screen saver that loses the activation to another program posts itself
// the front alert before passing the message on; everywhere else, and on a gain, it is only passed on.
// The alert itself is the host's: the drawing code never sees it.
static const Entry ActivationLostAlertingSeq[] = {
    { SAVER_FRONT_ALERT, Posted | WParam | LParam, 0, 0, 0, "saver" },
    { WM_ACTIVATEAPP, Sent | WParam | LParam, FALSE, 0, 0, "saver" },
    { WM_ACTIVATEAPP, Default | WParam | LParam, FALSE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("front alert queued"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry ActivationLostSeq[] = {
    { WM_ACTIVATEAPP, Sent | WParam | LParam, FALSE, 0, 0, "saver" },
    { WM_ACTIVATEAPP, Default | WParam | LParam, FALSE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry ActivationGainedSeq[] = {
    { WM_ACTIVATEAPP, Sent | WParam | LParam, TRUE, 0, 0, "saver" },
    { WM_ACTIVATEAPP, Default | WParam | LParam, TRUE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// WM_CLOSE: with no check armed it goes ahead at once; armed, the check is asked through the request
// first (its 7 counts as yes); while a request is under way it is refused.
static const Entry CloseEndingSeq[] = {
    { WM_CLOSE, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { WM_DESTROY, Sent, 0, 0, 0, "saver" },
    { WM_DESTROY, Default, 0, 0, 0, "saver" },
    { WM_CLOSE, Default | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("ended, quit 0 posted"),
    { 0 },
};
static const Entry CloseAskingThenEndingSeq[] = {
    { WM_CLOSE, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { SAVER_PASSWORD_REQUEST, Sent | WParam | LParam, 0, 0, 0, "saver" },
    CALL("check saver"),
    { WM_DESTROY, Sent, 0, 0, 0, "saver" },
    { WM_DESTROY, Default, 0, 0, 0, "saver" },
    { WM_CLOSE, Default | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("ended, quit 0 posted"),
    { 0 },
};
static const Entry CloseRefusedSeq[] = {
    { WM_CLOSE, Sent | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered 0"),
    CALL("remains, title kept"),
    { 0 },
};

// System commands: a full-screen saver swallows the nested start and window switching (AnsweredZeroSeq);
// a preview passes them on.
static const Entry ScreenSavePassedOnSeq[] = {
    { WM_SYSCOMMAND, Sent | WParam | LParam, SC_SCREENSAVE, 0, 0, "saver" },
    { WM_SYSCOMMAND, Default | WParam | LParam, SC_SCREENSAVE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry NextWindowPassedOnSeq[] = {
    { WM_SYSCOMMAND, Sent | WParam | LParam, SC_NEXTWINDOW, 0, 0, "saver" },
    { WM_SYSCOMMAND, Default | WParam | LParam, SC_NEXTWINDOW, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry PrevWindowPassedOnSeq[] = {
    { WM_SYSCOMMAND, Sent | WParam | LParam, SC_PREVWINDOW, 0, 0, "saver" },
    { WM_SYSCOMMAND, Default | WParam | LParam, SC_PREVWINDOW, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
// The command is compared whole: with its low bits set it is no screen-saver start.
static const Entry ScreenSaveLowBitsSeq[] = {
    { WM_SYSCOMMAND, Sent | WParam | LParam, ScreenSaveLowBitsSet, 0, 0, "saver" },
    { WM_SYSCOMMAND, Default | WParam | LParam, ScreenSaveLowBitsSet, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
// The default procedure turns SC_CLOSE into a WM_CLOSE, which travels the whole path and goes the way
// of a close in each state.
static const Entry SysCloseEndingSeq[] = {
    { WM_SYSCOMMAND, Sent | WParam | LParam, SC_CLOSE, 0, 0, "saver" },
    { WM_CLOSE, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { WM_DESTROY, Sent, 0, 0, 0, "saver" },
    { WM_DESTROY, Default, 0, 0, 0, "saver" },
    { WM_CLOSE, Default, 0, 0, 0, "saver" },
    { WM_SYSCOMMAND, Default | WParam | LParam, SC_CLOSE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("ended, quit 0 posted"),
    { 0 },
};
static const Entry SysCloseAskingThenEndingSeq[] = {
    { WM_SYSCOMMAND, Sent | WParam | LParam, SC_CLOSE, 0, 0, "saver" },
    { WM_CLOSE, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { SAVER_PASSWORD_REQUEST, Sent | WParam | LParam, 0, 0, 0, "saver" },
    CALL("check saver"),
    { WM_DESTROY, Sent, 0, 0, 0, "saver" },
    { WM_DESTROY, Default, 0, 0, 0, "saver" },
    { WM_CLOSE, Default, 0, 0, 0, "saver" },
    { WM_SYSCOMMAND, Default | WParam | LParam, SC_CLOSE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("ended, quit 0 posted"),
    { 0 },
};
static const Entry SysCloseRefusedSeq[] = {
    { WM_SYSCOMMAND, Sent | WParam | LParam, SC_CLOSE, 0, 0, "saver" },
    { WM_CLOSE, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { WM_SYSCOMMAND, Default | WParam | LParam, SC_CLOSE, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};

// Help requests: a preview hands them to its holder with the holder's handle as wParam, WM_HELP sent with
// SendMessageTimeoutA and SMTO_ABORTIFHUNG (its lParam is a pointer, which the platform refuses to post:
// ERROR_MESSAGE_SYNC_ONLY), WM_CONTEXTMENU posted; a preview without a holder answers 1 (AnsweredOneSeq).
// A full-screen saver passes them on.
static const Entry HelpPassedOnSeq[] = {
    { WM_HELP, Sent | WParam | LParam, 0, ScreenPoint, 0, "saver" },
    { WM_HELP, Default | WParam | LParam, 0, ScreenPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry HelpSentToTheHolderSeq[] = {
    { WM_HELP, Sent | WParam | LParam | Result, HolderHandle, ScreenPoint, SMTO_ABORTIFHUNG, "holder" },
    CALL("answered 1"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry ContextMenuPassedOnSeq[] = {
    { WM_CONTEXTMENU, Sent | WParam | LParam, 0, ScreenPoint, 0, "saver" },
    { WM_CONTEXTMENU, Default | WParam | LParam, 0, ScreenPoint, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    { 0 },
};
static const Entry ContextMenuPostedToTheHolderSeq[] = {
    { WM_CONTEXTMENU, Posted | WParam | LParam, HolderHandle, ScreenPoint, 0, "holder" },
    CALL("answered 1"),
    CALL("WM_CONTEXTMENU queued for the holder"),
    CALL("remains, title kept"),
    { 0 },
};

// The hold of the locked saver (armed, full screen, the close not confirmed). A press that the input hold ate
// comes as the alert with SAVER_ALERT_PRESS_EATEN, and asks to close as the press would have; elsewhere
// the alert does nothing (AnsweredZeroSeq).
static const Entry AlertOfAnEatenPressSeq[] = {
    { WM_CLOSE, Posted | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered 0"),
    CALL("WM_CLOSE queued"),
    CALL("remains, title kept"),
    { 0 },
};
// A WM_DESTROY while the window still stands: the locked saver refuses it (AnsweredZeroSeq), without the
// drawing code and without a quit; everywhere else it takes its usual way and posts the quit 0.
static const Entry DestroyPassedOnSeq[] = {
    { WM_DESTROY, Sent | WParam | LParam, 0, 0, 0, "saver" },
    { WM_DESTROY, Default | WParam | LParam, 0, 0, 0, "saver" },
    CALL("answered as the default"),
    CALL("remains, title kept"),
    CALL("quit 0 queued"),
    { 0 },
};

#undef CALL

// An input and its expected sequence in each state, in the order of State.
struct Input {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const Entry* expected[StateCount];
};

// Besides the holder's handle, the one part filled in rather than written out: a row whose input no rule
// tells apart by state (the title refused, a hide, a command that only looks like a screen-saver start)
// names its table once, and that table is checked in each state all the same.
// Kept by hand, as CALL above.
// clang-format off
#define IN_EVERY_STATE(sequence) { sequence, sequence, sequence, sequence, sequence, sequence }
// clang-format on

static int checkCalls;
static HWND cellWindow;  // the window of the cell under way
static HWND cellHolder;  // its holder, when it has one

static BOOL WINAPI AnswerSeven(HWND window)
{
    ++checkCalls;
    sequence::RecordCall("check %s", window == cellWindow ? "saver" : "another window");
    return 7;
}

// The windows the cells share: states that differ only in SaverState fields use the same window, since
// making and taking down a window costs Wine time. A cell that ends its window makes the next one
// create a new one.
static HWND fullScreenWindow, previewWindow, holderWindow, orphanWindow;

static HWND WindowFor(State state, HWND* holder)
{
    *holder = nullptr;
    switch (state) {
    case Preview:
        if (holderWindow == nullptr)
            holderWindow = CreatePlainWindow();
        if (previewWindow == nullptr)
            previewWindow = CreatePreview(holderWindow);
        *holder = holderWindow;
        return previewWindow;
    case OrphanPreview:
        if (orphanWindow == nullptr)
            orphanWindow = CreatePreview(nullptr);
        return orphanWindow;
    default:
        if (fullScreenWindow == nullptr)
            fullScreenWindow = CreateFullScreen();
        return fullScreenWindow;
    }
}

static void ForgetWindow(HWND window)
{
    HWND* cached[] = { &fullScreenWindow, &previewWindow, &orphanWindow };
    for (HWND* entry : cached) {
        if (*entry == window)
            *entry = nullptr;
    }
}

static HWND OpenWindowIn(State state, HWND* holder)
{
    ResetSaverState();
    SetCursorPos(Reference.x, Reference.y);
    SaverState.isPreview = state == Preview || state == OrphanPreview;
    HWND window = WindowFor(state, holder);
    cellWindow = window;
    cellHolder = *holder;
    SaverState.lastCursor = Reference;
    if (state == Armed || state == Preview)
        SaverState.verifyPassword = AnswerSeven;
    if (state == Checking)
        SaverState.checkingPassword = TRUE;
    if (state == Confirmed)
        SaverState.closeConfirmed = 1;
    sequence::ForgetWindowNames();
    sequence::NameWindow(window, "saver");
    if (*holder != nullptr)
        sequence::NameWindow(*holder, "holder");
    return window;
}

// Only the input itself and the messages of a window's end are recorded, and of those only what the
// saver window is handed and what is posted; the platform's own traffic (painting, activation, what the
// default procedure hands a child's parent) is left out.
static UINT currentInput;

static bool IsRecorded(unsigned kind, HWND window, UINT message)
{
    // A sent help request is recorded by the fixture's SendMessageTimeoutA hook, for the holder.
    return (window == cellWindow || kind == sequence::Posted || (kind == sequence::Sent && window == cellHolder)) &&
           (message == currentInput || message == WM_CLOSE || message == WM_DESTROY ||
            message == SAVER_PASSWORD_REQUEST || message == SAVER_FRONT_ALERT);
}

// What the cell's send left behind, as observations in the record: the answer (told against the default
// procedure's when the input reached it), the closes and help messages in the queue, and whether the
// window remains with its title or ended with the quit message 0.
static void ObserveAfterwards(const Input& input, HWND window, HWND holder, LRESULT result, const char* title)
{
    const Entry* defaulted = sequence::Find(sequence::Default, window, input.message, input.wParam);
    if (defaulted == nullptr)
        sequence::RecordCall("answered %ld", static_cast<long>(result));
    else if (defaulted->result == result)
        sequence::RecordCall("answered as the default");
    else
        sequence::RecordCall("answered %ld, the default %ld", static_cast<long>(result),
                             static_cast<long>(defaulted->result));

    bool remains = IsWindow(window) != FALSE;
    for (int closes = TakePosted(remains ? window : nullptr, WM_CLOSE); closes > 0; --closes)
        sequence::RecordCall("WM_CLOSE queued");
    for (int alerts = TakePosted(remains ? window : nullptr, SAVER_FRONT_ALERT); alerts > 0; --alerts)
        sequence::RecordCall("front alert queued");
    static const UINT helpMessages[] = { WM_HELP, WM_CONTEXTMENU };
    for (UINT kind : helpMessages) {
        MSG posted;
        for (int i = 0; i < 100 && PeekMessageA(&posted, nullptr, kind, kind, PM_REMOVE); ++i) {
            if (posted.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(posted.wParam));
                break;
            }
            bool asRuled = holder != nullptr && posted.hwnd == holder && posted.message == input.message &&
                           posted.wParam == reinterpret_cast<WPARAM>(holder) && posted.lParam == input.lParam;
            sequence::RecordCall("%s queued %s", sequence::MessageName(kind), asRuled ? "for the holder" : "astray");
        }
    }
    if (remains) {
        char now[64];
        GetWindowTextA(window, now, sizeof now);
        sequence::RecordCall(strcmp(now, title) == 0 ? "remains, title kept" : "remains, TITLE CHANGED");
        WPARAM code = 0;
        if (TakeQuit(&code))
            sequence::RecordCall("quit %d queued", static_cast<int>(code));
    } else {
        ForgetWindow(window);
        WPARAM code = 1;
        sequence::RecordCall(TakeQuit(&code) && code == 0 ? "ended, quit 0 posted" : "ended, NO QUIT 0");
    }
}

static bool IsEnd(const Entry& entry)
{
    return entry.message == 0 && entry.flags == 0 && entry.text == nullptr;
}

// The table of the cell as it is checked: a copy with the holder's handle where the table has HolderHandle.
static bool CopyWithHolder(const Entry* table, HWND holder, Entry* out, int capacity)
{
    for (int i = 0; i < capacity; ++i) {
        out[i] = table[i];
        if ((out[i].flags & sequence::WParam) && out[i].wParam == HolderHandle)
            out[i].wParam = reinterpret_cast<WPARAM>(holder);
        if (IsEnd(out[i]))
            return true;
    }
    return false;
}

static void RunCell(State state, const Input& input)
{
    HWND holder;
    HWND window = OpenWindowIn(state, &holder);
    char title[64];
    GetWindowTextA(window, title, sizeof title);
    checkCalls = 0;
    currentInput = input.message;
    sequence::SetFilter(IsRecorded);
    sequence::Clear();

    LRESULT result = SendMessageA(window, input.message, input.wParam, input.lParam);
    ObserveAfterwards(input, window, holder, result, title);

    char context[96];
    snprintf(context, sizeof context, "%s, %s (%llx, %llx)", StateNames[state], sequence::MessageName(input.message),
             static_cast<unsigned long long>(input.wParam), static_cast<unsigned long long>(input.lParam));
    Entry expected[24];
    if (CopyWithHolder(input.expected[state], holder, expected, 24))
        CHECK_SEQUENCE(expected, context);
    else
        CHECK(false, "%s: the expected table has no end within 24 entries", context);
    sequence::SetFilter(nullptr);
    DestroyAndDrain(nullptr);
}

// Every state for every input: each row has a table for each.
static void RunInputs(const Input* inputs, int count)
{
    Install();
    for (int i = 0; i < count; ++i)
        for (int state = 0; state < StateCount; ++state)
            RunCell(static_cast<State>(state), inputs[i]);
}

// The columns of the rows below: full screen, armed, preview, orphan preview, checking, confirmed.

TEST_CASE(messages_by_state)
{
    static const Input inputs[] = {
        { WM_SETTEXT, 0, NewTitle, IN_EVERY_STATE(AnsweredZeroSeq) },
        { WM_PAINT,
          0,
          0,
          { PaintHidingTheCursorSeq, PaintHidingTheCursorSeq, PaintSeq, PaintSeq, PaintHidingTheCursorSeq,
            PaintAfterConfirmSeq } },
        { WM_TIMER, 1, 0, { TimerSeq, TimerSeq, TimerSeq, TimerSeq, TimerSeq, AnsweredZeroSeq } },
        { WM_KEYDOWN,
          'A',
          0,
          { KeyDownClosingSeq, KeyDownClosingSeq, KeyDownSeq, KeyDownSeq, KeyDownSeq, KeyDownAfterConfirmSeq } },
        { WM_SYSKEYDOWN,
          'A',
          0,
          { SysKeyDownClosingSeq, SysKeyDownClosingSeq, SysKeyDownSeq, SysKeyDownSeq, SysKeyDownSeq,
            SysKeyDownAfterConfirmSeq } },
        { WM_MOUSEMOVE,
          0,
          ClientPoint,
          { MouseMoveSeq, MouseMoveSeq, MouseMoveSeq, MouseMoveSeq, MouseMoveSeq, MouseMoveAfterConfirmSeq } },
        { WM_LBUTTONDOWN,
          MK_LBUTTON,
          ClientPoint,
          { LButtonDownClosingSeq, LButtonDownClosingSeq, LButtonDownSeq, LButtonDownSeq, LButtonDownSeq,
            LButtonDownAfterConfirmSeq } },
        { WM_RBUTTONDOWN,
          MK_RBUTTON,
          ClientPoint,
          { RButtonDownClosingSeq, RButtonDownClosingSeq, RButtonDownSeq, RButtonDownSeq, RButtonDownSeq,
            RButtonDownAfterConfirmSeq } },
        { WM_MBUTTONDOWN,
          MK_MBUTTON,
          ClientPoint,
          { MButtonDownClosingSeq, MButtonDownClosingSeq, MButtonDownSeq, MButtonDownSeq, MButtonDownSeq,
            MButtonDownAfterConfirmSeq } },
        { WM_SETCURSOR,
          0,
          ClientHit,
          { SetCursorHidingSeq, SetCursorHidingSeq, SetCursorSeq, SetCursorSeq, SetCursorSeq, SetCursorSeq } },
        { WM_SHOWWINDOW,
          TRUE,
          0,
          { ShowWindowHidingTheCursorSeq, ShowWindowHidingTheCursorSeq, ShowWindowSeq, ShowWindowSeq, ShowWindowSeq,
            ShowWindowSeq } },
        { WM_SHOWWINDOW, FALSE, 0, IN_EVERY_STATE(HideWindowSeq) },
        { SAVER_PASSWORD_REQUEST,
          0,
          0,
          { RequestWithoutCheckSeq, RequestAskingTheCheckSeq, RequestDefaultedSeq, RequestDefaultedSeq,
            RequestWithoutCheckSeq, RequestDefaultedSeq } },
        { WM_CLOSE,
          0,
          0,
          { CloseEndingSeq, CloseAskingThenEndingSeq, CloseEndingSeq, CloseEndingSeq, CloseRefusedSeq,
            CloseEndingSeq } },
        { WM_ACTIVATEAPP,
          FALSE,
          0,
          { ActivationLostSeq, ActivationLostAlertingSeq, ActivationLostSeq, ActivationLostSeq, ActivationLostSeq,
            ActivationLostSeq } },
        { WM_ACTIVATEAPP, TRUE, 0, IN_EVERY_STATE(ActivationGainedSeq) },
        { SAVER_FRONT_ALERT, 0, 0, IN_EVERY_STATE(AnsweredZeroSeq) },
        { SAVER_FRONT_ALERT,
          SAVER_ALERT_PRESS_EATEN,
          0,
          { AnsweredZeroSeq, AlertOfAnEatenPressSeq, AnsweredZeroSeq, AnsweredZeroSeq, AnsweredZeroSeq,
            AnsweredZeroSeq } },
        { WM_DESTROY,
          0,
          0,
          { DestroyPassedOnSeq, AnsweredZeroSeq, DestroyPassedOnSeq, DestroyPassedOnSeq, DestroyPassedOnSeq,
            DestroyPassedOnSeq } },
    };
    RunInputs(inputs, sizeof inputs / sizeof inputs[0]);
}

TEST_CASE(system_commands)
{
    static const Input inputs[] = {
        { WM_SYSCOMMAND,
          SC_SCREENSAVE,
          0,
          { AnsweredZeroSeq, AnsweredZeroSeq, ScreenSavePassedOnSeq, ScreenSavePassedOnSeq, AnsweredZeroSeq,
            AnsweredZeroSeq } },
        { WM_SYSCOMMAND,
          SC_NEXTWINDOW,
          0,
          { AnsweredZeroSeq, AnsweredZeroSeq, NextWindowPassedOnSeq, NextWindowPassedOnSeq, AnsweredZeroSeq,
            AnsweredZeroSeq } },
        { WM_SYSCOMMAND,
          SC_PREVWINDOW,
          0,
          { AnsweredZeroSeq, AnsweredZeroSeq, PrevWindowPassedOnSeq, PrevWindowPassedOnSeq, AnsweredZeroSeq,
            AnsweredZeroSeq } },
        { WM_SYSCOMMAND, ScreenSaveLowBitsSet, 0, IN_EVERY_STATE(ScreenSaveLowBitsSeq) },
        { WM_SYSCOMMAND,
          SC_CLOSE,
          0,
          { SysCloseEndingSeq, SysCloseAskingThenEndingSeq, SysCloseEndingSeq, SysCloseEndingSeq, SysCloseRefusedSeq,
            SysCloseEndingSeq } },
    };
    RunInputs(inputs, sizeof inputs / sizeof inputs[0]);
}

// The commands that would move, size, minimise, maximise or restore the locked saver are answered 0 and
// reach neither the drawing code nor the default procedure. Unlocked, the default procedure would act on
// them (a move or size loop, a minimised window), so only the locked column is run here.
TEST_CASE(locked_saver_refuses_the_commands_that_would_uncover_it)
{
    static const WPARAM commands[] = { SC_MINIMIZE,
                                       SC_MAXIMIZE,
                                       SC_RESTORE,
                                       SC_MOVE,
                                       SC_MOVE | HTCAPTION,
                                       SC_SIZE,
                                       SC_SIZE | WMSZ_BOTTOMRIGHT,
                                       SC_MAXIMIZE | HTCAPTION };
    Install();
    for (WPARAM command : commands) {
        Input input = { WM_SYSCOMMAND, command, 0, {} };
        input.expected[Armed] = AnsweredZeroSeq;
        RunCell(Armed, input);
    }
}

// What another program's ShowWindow or SetWindowPos makes of the saver window: locked, it keeps covering
// the area it was fitted to and stays shown, and what changes it anyway (a minimise or maximise, which
// change the style; a hide) posts the alert, on which the guard shows the window whole again; unlocked,
// the change is made.
enum PositionAction { Move, Size, MoveAndSize, Hide, Minimise, Maximise };

struct PositionRow {
    const char* what;
    PositionAction action;
    bool locked;
    const char* outcome;
};

static const PositionRow PositionRows[] = {
    { "move", Move, true, "covers, shown, no alert" },
    { "size", Size, true, "covers, shown, no alert" },
    { "move and size", MoveAndSize, true, "covers, shown, no alert" },
    { "hide", Hide, true, "covers, shown, alert" },
    // The platform puts a minimised window in its place itself: the guard, on the alert, puts it back.
    { "minimise", Minimise, true, "MOVED, shown, alert" },
    { "maximise", Maximise, true, "covers, shown, alert" },
    { "move, unlocked", Move, false, "MOVED, shown, no alert" },
    { "size, unlocked", Size, false, "MOVED, shown, no alert" },
    { "hide, unlocked", Hide, false, "covers, HIDDEN, no alert" },
};

static void ActOn(HWND window, PositionAction action)
{
    static const UINT Flags = SWP_NOZORDER | SWP_NOACTIVATE;
    switch (action) {
    case Move:
        SetWindowPos(window, nullptr, 300, 200, 0, 0, Flags | SWP_NOSIZE);
        break;
    case Size:
        SetWindowPos(window, nullptr, 0, 0, 50, 50, Flags | SWP_NOMOVE);
        break;
    case MoveAndSize:
        SetWindowPos(window, nullptr, 10, 10, 50, 50, Flags);
        break;
    case Hide:
        ShowWindow(window, SW_HIDE);
        break;
    case Minimise:
        ShowWindow(window, SW_MINIMIZE);
        break;
    case Maximise:
        ShowWindow(window, SW_MAXIMIZE);
        break;
    }
}

TEST_CASE(locked_saver_keeps_covering_the_screen)
{
    Install();
    for (const PositionRow& row : PositionRows) {
        ResetSaverState();
        HWND window = CreateFullScreen();
        if (row.locked)
            SaverState.verifyPassword = AnswerSeven;
        TakePosted(window, SAVER_FRONT_ALERT);
        ActOn(window, row.action);
        RECT frame = {};
        GetWindowRect(window, &frame);
        const ScreenArea& covered = SaverState.coveredArea;
        bool covers = frame.left == covered.left && frame.top == covered.top &&
                      frame.right - frame.left == covered.width && frame.bottom - frame.top == covered.height;
        bool shown = IsWindowVisible(window) != FALSE;
        int alerts = TakePosted(window, SAVER_FRONT_ALERT);
        char outcome[64];
        snprintf(outcome, sizeof outcome, "%s, %s, %s", covers ? "covers" : "MOVED", shown ? "shown" : "HIDDEN",
                 alerts > 0 ? "alert" : "no alert");
        CHECK(strcmp(outcome, row.outcome) == 0, "%s: %s, expected %s", row.what, outcome, row.outcome);
        // Taken down as the saver's own confirmed close would: the lock lifted first.
        SaverState.closeConfirmed = 1;
        DestroyAndDrain(window);
    }
}

// The front alerts posted to the saver over this long, the other messages handled as they come: the
// window-event watch answers on this thread, between messages.
static int AlertsWithin(HWND saver, DWORD spanMs, int* restacks)
{
    int alerts = 0;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < spanMs) {
        MSG message;
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            continue;
        }
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (message.hwnd == saver && message.message == SAVER_FRONT_ALERT) {
            ++alerts;
            *restacks += message.wParam == SAVER_ALERT_RESTACK;
            continue;
        }
        DispatchMessageA(&message);
    }
    return alerts;
}

// The armed saver's own windows (its box made, shown over it, given the foreground) raise no front alert,
// though a platform may tell the window-event watch of them: a take-back for its own box would restack and
// repaint the saver, and the painting hides the cursor the box shows.
TEST_CASE(own_box_raises_no_front_alert)
{
    static const DWORD WatchSpanMs = 400;
    Install();
    ResetSaverState();
    HWND saver = CreateFullScreen();
    SaverState.verifyPassword = AnswerSeven;
    StartFrontGuard();
    int restacks = 0;
    int before = AlertsWithin(saver, WatchSpanMs, &restacks);
    CHECK(before == 0, "the armed saver alone raised %d front alerts (%d to restack): nothing to judge by", before,
          restacks);

    struct Way {
        const char* what;
        bool activate;
    };
    static const Way ways[] = { { "shown without the foreground", false }, { "shown and given the foreground", true } };
    for (const Way& way : ways) {
        HWND box = CreateWindowExA(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, "STATIC", "box", WS_POPUP | WS_CAPTION, 300,
                                   250, 240, 120, saver, nullptr, SaverState.instance, nullptr);
        CHECK(box != nullptr, "%s: the box was not created", way.what);
        ShowWindow(box, way.activate ? SW_SHOW : SW_SHOWNOACTIVATE);
        if (way.activate)
            SetForegroundWindow(box);
        restacks = 0;
        int alerts = AlertsWithin(saver, WatchSpanMs, &restacks);
        CHECK(alerts == 0, "%s: the saver's own box raised %d front alerts (%d to restack)", way.what, alerts,
              restacks);
        DestroyWindow(box);
        AlertsWithin(saver, 50, &restacks);
    }

    StopFrontGuard();
    SaverState.closeConfirmed = 1;
    DestroyAndDrain(saver);
}

TEST_CASE(help_requests_of_the_preview_go_to_its_parent)
{
    static const Input inputs[] = {
        { WM_HELP,
          0,
          ScreenPoint,
          { HelpPassedOnSeq, HelpPassedOnSeq, HelpSentToTheHolderSeq, AnsweredOneSeq, HelpPassedOnSeq,
            HelpPassedOnSeq } },
        { WM_CONTEXTMENU,
          0,
          ScreenPoint,
          { ContextMenuPassedOnSeq, ContextMenuPassedOnSeq, ContextMenuPostedToTheHolderSeq, AnsweredOneSeq,
            ContextMenuPassedOnSeq, ContextMenuPassedOnSeq } },
    };
    RunInputs(inputs, sizeof inputs / sizeof inputs[0]);
}

// ---------------------------------------------------------------------------------------------------
// The mouse-movement rule, with the real cursor.

struct CursorStep {
    const char* what;
    bool fromReference;  // cursor and reference point back at the reference first
    int dx, dy;          // where the cursor is moved, from the reference
    LPARAM lParam;       // the message's coordinates, which the rule must not use
    int closes;
    int lastDx, lastDy;  // the reference point afterwards, from the original reference
};

static const LPARAM AtReference = MAKELPARAM(200, 200);

TEST_CASE(cursor_movement_beyond_four_pixels_asks_to_close)
{
    static const CursorStep steps[] = {
        { "4 right: at the threshold", true, 4, 0, AtReference, 0, 0, 0 },
        { "4 down", true, 0, 4, AtReference, 0, 0, 0 },
        { "2 right, 2 down", true, 2, 2, AtReference, 0, 0, 0 },
        { "5 right", true, 5, 0, AtReference, 1, 5, 0 },
        { "3 right, 2 down", true, 3, 2, AtReference, 1, 3, 2 },
        { "3 left, 2 up", true, -3, -2, AtReference, 1, -3, -2 },
        { "3 right ...", true, 3, 0, AtReference, 0, 0, 0 },
        { "... then 3 left", false, 0, 0, AtReference, 0, 0, 0 },
        { "4 right ...", true, 4, 0, AtReference, 0, 0, 0 },
        { "... then 1 more: small moves add up", false, 5, 0, AtReference, 1, 5, 0 },
        { "still, but lParam elsewhere", true, 0, 0, MAKELPARAM(400, 300), 0, 0, 0 },
    };
    const int count = sizeof steps / sizeof steps[0];
    Install();
    SetCursorPos(Reference.x, Reference.y);
    HWND window = CreateFullScreen();
    CHECK(SaverState.lastCursor.x == Reference.x && SaverState.lastCursor.y == Reference.y,
          "the reference point after creation is (%ld, %ld), expected (%ld, %ld)", SaverState.lastCursor.x,
          SaverState.lastCursor.y, Reference.x, Reference.y);
    // Whatever the window's appearance queued (Wine's first WM_MOUSEMOVE among it) is not dispatched.
    TakePosted(window, WM_CLOSE);

    // Each step's outcome is an observation in the record: the closes it queued and the reference point
    // afterwards, both as the table has them and as seen.
    static char expectedText[count][96];
    Entry expected[count + 1];
    sequence::Clear();
    for (int i = 0; i < count; ++i) {
        const CursorStep& step = steps[i];
        snprintf(expectedText[i], sizeof expectedText[i], "%s: %d close(s), reference (%ld, %ld)", step.what,
                 step.closes, Reference.x + step.lastDx, Reference.y + step.lastDy);
        expected[i] = { 0, sequence::Call, 0, 0, 0, expectedText[i] };
        if (step.fromReference) {
            SetCursorPos(Reference.x, Reference.y);
            SaverState.lastCursor = Reference;
        }
        SetCursorPos(Reference.x + step.dx, Reference.y + step.dy);
        // Only the observations are recorded: the message's own trip is the messages table's concern.
        sequence::SetFilter([](unsigned, HWND, UINT) { return false; });
        SendMessageA(window, WM_MOUSEMOVE, 0, step.lParam);
        sequence::SetFilter(nullptr);
        sequence::RecordCall("%s: %d close(s), reference (%ld, %ld)", step.what, TakePosted(window, WM_CLOSE),
                             SaverState.lastCursor.x, SaverState.lastCursor.y);
    }
    expected[count] = { 0 };
    CHECK_SEQUENCE(expected, "cursor steps");
    DestroyAndDrain(window);
}

// ---------------------------------------------------------------------------------------------------
// The input method: detached from the window at creation, given back at destruction.

typedef HIMC(WINAPI* GetContextFunction)(HWND);
typedef BOOL(WINAPI* ReleaseContextFunction)(HWND, HIMC);
typedef HMODULE(WINAPI* GetModuleHandleFunction)(LPCSTR);
typedef FARPROC(WINAPI* GetProcAddressFunction)(HMODULE, LPCSTR);

static GetModuleHandleFunction realGetModuleHandle;
static GetProcAddressFunction realGetProcAddress;
static AssociateContextProc realAssociate;
static bool hideInputMethodLibrary;   // GetModuleHandleA answers null for IMM32.DLL
static bool reportNoPreviousContext;  // the associate call answers null
static GetContextFunction getContext;
static ReleaseContextFunction releaseContext;

struct AssociateCall {
    HWND window;
    HIMC context;
};
static AssociateCall associateCalls[8];
static int associateCount;

static HIMC ContextOf(HWND window)
{
    HIMC context = getContext(window);
    if (context != nullptr)
        releaseContext(window, context);
    return context;
}

static HIMC WINAPI RecordingAssociate(HWND window, HIMC context)
{
    if (associateCount < 8) {
        associateCalls[associateCount].window = window;
        associateCalls[associateCount].context = context;
    }
    ++associateCount;
    HIMC previous = realAssociate(window, context);
    return reportNoPreviousContext ? nullptr : previous;
}

static HMODULE WINAPI FilteringGetModuleHandle(LPCSTR name)
{
    if (hideInputMethodLibrary && name != nullptr && lstrcmpiA(name, "IMM32.DLL") == 0)
        return nullptr;
    return realGetModuleHandle(name);
}

static FARPROC WINAPI WrappingGetProcAddress(HMODULE module, LPCSTR name)
{
    FARPROC found = realGetProcAddress(module, name);
    if (found != nullptr && HIWORD(reinterpret_cast<ULONG_PTR>(name)) != 0 &&
        strcmp(name, "ImmAssociateContext") == 0) {
        realAssociate = reinterpret_cast<AssociateContextProc>(found);
        return reinterpret_cast<FARPROC>(RecordingAssociate);
    }
    return found;
}

// Seen by the drawing code on WM_DESTROY, after SaverClassProc's part.
static HIMC contextAtDestroy;
static bool quitPostedBeforeDrawingCode;
static bool destroySeen;

static void LookAtDestroy(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message != WM_DESTROY)
        return;
    destroySeen = true;
    contextAtDestroy = ContextOf(window);
    MSG quit;
    quitPostedBeforeDrawingCode = PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

struct InputMethodRow {
    const char* what;
    bool libraryHidden;
    bool noPreviousContext;
    bool detachedAtCreation;  // the window has no context while it exists
    bool restoredAtDestruction;
};

static const InputMethodRow InputMethodRows[] = {
    // what                                   hidden  no previous  detached  restored
    { "IMM32 present", false, false, true, true },
    { "no previous context to give back", false, true, true, false },
    { "IMM32 not in the process", true, false, false, false },
};

static void RunInputMethodRow(const InputMethodRow& row)
{
    hideInputMethodLibrary = row.libraryHidden;
    reportNoPreviousContext = row.noPreviousContext;
    associateCount = 0;
    destroySeen = quitPostedBeforeDrawingCode = false;
    contextAtDestroy = nullptr;
    ResetSaverState();

    // What a window of this thread is given by default, to compare with.
    HWND plain = CreatePlainWindow();
    HIMC usual = ContextOf(plain);
    CHECK(usual != nullptr, "%s: Wine gave a plain window no input context", row.what);

    HWND window = CreateFullScreen();
    HIMC whileAlive = ContextOf(window);
    if (row.detachedAtCreation) {
        CHECK(associateCount >= 1 && associateCalls[0].window == window && associateCalls[0].context == nullptr,
              "%s: no ImmAssociateContext(window, null) at creation (%d calls)", row.what, associateCount);
        CHECK(whileAlive == nullptr, "%s: the window still has the input context %p", row.what, whileAlive);
    } else {
        CHECK(whileAlive == usual, "%s: the window's context %p is not the usual %p", row.what, whileAlive, usual);
    }
    CHECK(SaverState.savedImeContext == (row.restoredAtDestruction ? usual : nullptr),
          "%s: savedImeContext is %p (usual context %p)", row.what, SaverState.savedImeContext, usual);
    CHECK(associateCount == (row.detachedAtCreation ? 1 : 0), "%s: %d associate calls at creation", row.what,
          associateCount);

    DestroyWindow(window);
    CHECK(destroySeen, "%s: the drawing code did not see WM_DESTROY", row.what);
    int expectedCalls = (row.detachedAtCreation ? 1 : 0) + (row.restoredAtDestruction ? 1 : 0);
    CHECK(associateCount == expectedCalls, "%s: %d associate calls in all, expected %d", row.what, associateCount,
          expectedCalls);
    if (row.restoredAtDestruction) {
        CHECK(associateCount >= 2 && associateCalls[1].window == window && associateCalls[1].context == usual,
              "%s: the saved context was not given back to the window", row.what);
        CHECK(contextAtDestroy == usual, "%s: at WM_DESTROY the drawing code saw the context %p, expected %p", row.what,
              contextAtDestroy, usual);
    }
    CHECK(quitPostedBeforeDrawingCode, "%s: the quit message was not posted before the drawing code's WM_DESTROY",
          row.what);
    WPARAM code = 1;
    CHECK(TakeQuit(&code) && code == 0, "%s: no quit message with 0 after destruction", row.what);
    DestroyAndDrain(plain);
}

TEST_CASE(input_context_detached_while_the_window_exists)
{
    // Wine loads IMM32.DLL into every process with user32; the test asks for it all the same, as a
    // program that uses an input method would. The last row hides it from the host through GetModuleHandleA.
    HMODULE imm = LoadLibraryA("imm32.dll");
    CHECK(imm != nullptr, "IMM32.DLL did not load");
    if (imm == nullptr)
        return;
    getContext = reinterpret_cast<GetContextFunction>(GetProcAddress(imm, "ImmGetContext"));
    releaseContext = reinterpret_cast<ReleaseContextFunction>(GetProcAddress(imm, "ImmReleaseContext"));

    Install();
    harness::HookRoutine(realGetModuleHandle, "kernel32.dll", "GetModuleHandleA", FilteringGetModuleHandle);
    harness::HookRoutine(realGetProcAddress, "kernel32.dll", "GetProcAddress", WrappingGetProcAddress);
    onDrawingCode = LookAtDestroy;
    for (const InputMethodRow& row : InputMethodRows)
        RunInputMethodRow(row);
}

// ---------------------------------------------------------------------------------------------------
// The password dialog on a monitor that went away comes back to the cursor's monitor, whatever dialog
// the check shows: the host looks at its front window on a display change and at each look at the
// layout, every second while armed and every 15 s otherwise, and only while the check is asked.

static BOOL WINAPI RefusingCheck(HWND)
{
    return FALSE;
}

enum LayoutTrigger { DisplayChange, LetterTick };

struct FrontWindowRow {
    const char* name;
    BOOL asking;  // a password request is under way
    bool armed;   // a check is armed
    POINT at;     // where the owned window stands
    LayoutTrigger trigger;
    DWORD lookAgoMs;  // for LetterTick: how long ago the layout was last looked at
    bool comesBack;
};

static const FrontWindowRow FrontWindowRows[] = {
    { "asked, on no monitor, a display change", TRUE, false, { -5000, -5000 }, DisplayChange, 0, true },
    { "asked, on the monitor", TRUE, false, { 100, 100 }, DisplayChange, 0, false },
    { "asked, across the monitor's edge", TRUE, false, { -150, 100 }, DisplayChange, 0, false },
    { "not asked, on no monitor", FALSE, false, { -5000, -5000 }, DisplayChange, 0, false },
    { "armed, asked, the look 1.5 s ago", TRUE, true, { -5000, -5000 }, LetterTick, 1500, true },
    { "armed, asked, the look 0.5 s ago", TRUE, true, { -5000, -5000 }, LetterTick, 500, false },
    { "armed, not asked, the look 1.5 s ago", FALSE, true, { -5000, -5000 }, LetterTick, 1500, false },
    { "unarmed, asked, the look 1.5 s ago", TRUE, false, { -5000, -5000 }, LetterTick, 1500, false },
    { "unarmed, asked, the look 16 s ago", TRUE, false, { -5000, -5000 }, LetterTick, 16000, true },
};

TEST_CASE(password_dialog_on_no_monitor_comes_back_to_the_cursor)
{
    static const int DialogWidth = 200, DialogHeight = 100;
    Install();
    SetCursorPos(Reference.x, Reference.y);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    CHECK(GetMonitorInfoA(MonitorFromPoint(Reference, MONITOR_DEFAULTTOPRIMARY), &monitor), "no monitor info");
    const RECT& work = monitor.rcWork;
    POINT centred = { work.left + (work.right - work.left - DialogWidth) / 2,
                      work.top + (work.bottom - work.top - DialogHeight) / 2 };
    for (const FrontWindowRow& row : FrontWindowRows) {
        ResetSaverState();
        HWND saver = CreateFullScreen();
        HWND dialog = CreateWindowExA(WS_EX_TOPMOST, "STATIC", "check", WS_POPUP | WS_VISIBLE, row.at.x, row.at.y,
                                      DialogWidth, DialogHeight, saver, nullptr, SaverState.instance, nullptr);
        CHECK(dialog != nullptr, "%s: the owned window was not created", row.name);
        SaverState.checkingPassword = row.asking;
        SaverState.verifyPassword = row.armed ? RefusingCheck : nullptr;
        if (row.trigger == DisplayChange) {
            SendMessageA(saver, WM_DISPLAYCHANGE, 0, 0);
        } else {
            SaverState.lastLayoutLook = GetTickCount() - row.lookAgoMs;
            SendMessageA(saver, WM_TIMER, 1, 0);
        }
        RECT frame = {};
        GetWindowRect(dialog, &frame);
        POINT expected = row.comesBack ? centred : row.at;
        CHECK(frame.left == expected.x && frame.top == expected.y, "%s: the window is at (%ld, %ld), not (%ld, %ld)",
              row.name, frame.left, frame.top, expected.x, expected.y);
        CHECK(frame.right - frame.left == DialogWidth && frame.bottom - frame.top == DialogHeight,
              "%s: the window's size changed", row.name);
        SaverState.verifyPassword = nullptr;
        SaverState.checkingPassword = FALSE;
        DestroyWindow(dialog);
        DestroyAndDrain(saver);
    }
}
