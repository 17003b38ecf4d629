// The host's two window procedures: SaverClassProc sees every message first, SaverDefaultProc last,
// after the drawing code. Between them they make the window behave as a screen saver.
#include "saver_host.h"

// System commands a full-screen saver swallows: window switching and a nested screen-saver start.
static BOOL IsSwallowedCommand(WPARAM command)
{
    return command == SC_NEXTWINDOW || command == SC_PREVWINDOW || command == SC_SCREENSAVE;
}

static_assert(SystemCommandSize == SC_SIZE && SystemCommandMove == SC_MOVE && SystemCommandMinimize == SC_MINIMIZE &&
                  SystemCommandMaximize == SC_MAXIMIZE && SystemCommandRestore == SC_RESTORE,
              "the hold's system commands are the platform's");
static_assert(PositionNoSize == SWP_NOSIZE && PositionNoMove == SWP_NOMOVE && PositionHide == SWP_HIDEWINDOW,
              "the hold's position flags are the platform's");

// Whoever asks to hide, move or size the locked saver, it stays shown over the area it covers.
static void KeepCoveringTheScreen(WINDOWPOS* position)
{
    AskedPosition asked = { position->flags, { position->x, position->y, position->cx, position->cy } };
    AskedPosition kept = KeepCovering(asked, SaverState.coveredArea);
    position->flags = kept.flags;
    position->x = kept.place.left;
    position->y = kept.place.top;
    position->cx = kept.place.width;
    position->cy = kept.place.height;
}

static void DetachInputMethod(HWND window)
{
    SaverState.imeModule = GetModuleHandleA("IMM32.DLL");
    if (SaverState.imeModule == nullptr)
        return;
    SaverState.associateContext = reinterpret_cast<AssociateContextProc>(
        GetProcAddress(SaverState.imeModule, "ImmAssociateContext"));
    if (SaverState.associateContext != nullptr)
        SaverState.savedImeContext = SaverState.associateContext(window, nullptr);
}

static void RestoreInputMethod(HWND window)
{
    if (SaverState.imeModule != nullptr && SaverState.associateContext != nullptr &&
        SaverState.savedImeContext != nullptr)
        SaverState.associateContext(window, SaverState.savedImeContext);
}

static void HideCursorInFullScreen(void)
{
    if (!SaverState.isPreview)
        SetCursor(nullptr);
}

// How long a help request may wait for the preview's parent; a hung parent is not waited for at all.
static const UINT HelpSendTimeoutMs = 1000;

// A preview hands help requests to the window that holds it, with that window's own handle as wParam.
// WM_HELP carries a pointer into this process, which only a sent message can carry across; it is sent
// with a timeout so that a stuck parent cannot stop the preview.
static void ForwardHelpToParent(HWND window, UINT message, LPARAM lParam)
{
    HWND parent = GetParent(window);
    if (parent == nullptr || !IsWindow(parent))
        return;
    if (message == WM_HELP) {
        DWORD_PTR answer;
        SendMessageTimeoutA(parent, message, reinterpret_cast<WPARAM>(parent), lParam, SMTO_ABORTIFHUNG,
                            HelpSendTimeoutMs, &answer);
    } else {
        PostMessageA(parent, message, reinterpret_cast<WPARAM>(parent), lParam);
    }
}

LRESULT CALLBACK SaverClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETTEXT:
        // The title stays as created, so that a later full-screen start still finds it.
        return 0;

    case WM_CREATE:
        DetachInputMethod(window);
        GetCursorPos(&SaverState.lastCursor);
        HideCursorInFullScreen();
        break;

    case WM_DESTROY:
        // While the lock holds only its confirmed close destroys the saver, after which it holds no more: a
        // WM_DESTROY before that is another program's, and nothing is destroyed. A window that really goes
        // all the same posts its quit at the very end (WM_NCDESTROY), which the loop takes once the window
        // is no more.
        if (SaverIsLocked())
            return 0;
        RestoreInputMethod(window);
        PostQuitMessage(0);
        break;

    case WM_NCDESTROY:
        if (!SaverIsLocked())
            break;
        // The platform sends the real one on the saver's own thread, never from another.
        if (InSendMessage())
            return 0;
        PostQuitMessage(0);
        break;

    case WM_PAINT:
        if (SaverState.closeConfirmed)
            return DefWindowProcA(window, message, wParam, lParam);
        HideCursorInFullScreen();
        break;

    case WM_HELP:
    case WM_CONTEXTMENU:
        if (!SaverState.isPreview)
            break;
        ForwardHelpToParent(window, message, lParam);
        return 1;

    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        if (SaverState.closeConfirmed)
            return DefWindowProcA(window, message, wParam, lParam);
        break;

    case WM_DISPLAYCHANGE:
        // The drawing code follows the new size after this.
        if (!SaverState.isPreview)
            CoverVirtualScreen(window);
        break;

    case WM_SYSCOMMAND:
        if (!SaverState.isPreview && IsSwallowedCommand(wParam))
            return 0;
        if (SaverIsLocked() && IsRefusedWhileLocked(static_cast<uint32_t>(wParam)))
            return 0;
        break;

    case WM_WINDOWPOSCHANGING:
        if (SaverIsLocked())
            KeepCoveringTheScreen(reinterpret_cast<WINDOWPOS*>(lParam));
        break;

    case WM_WINDOWPOSCHANGED:
        // Minimised or maximised anyway (the style changes outside the position): the guard shows it whole.
        if (SaverIsLocked() && (IsIconic(window) || IsZoomed(window) || !IsWindowVisible(window)))
            PostMessageA(window, SAVER_FRONT_ALERT, 0, 0);
        break;

    case WM_ACTIVATEAPP:
        // Sent while the platform is still moving the activation; the look comes after it. An unarmed
        // saver lets the activation go.
        if (!wParam && !SaverState.isPreview && IsArmed())
            PostMessageA(window, SAVER_FRONT_ALERT, 0, 0);
        break;

    case SAVER_FRONT_ALERT:
        AnswerFrontAlert(wParam == SAVER_ALERT_RESTACK);
        // A press the hold ate asks to close as it would have, so that the first key still brings the box.
        if (wParam == SAVER_ALERT_PRESS_EATEN && SaverIsLocked() && !SaverState.checkingPassword)
            PostMessageA(window, WM_CLOSE, 0, 0);
        return 0;

    case WM_TIMER:
        // Once the close is confirmed no further letter is drawn.
        if (SaverState.closeConfirmed)
            return 0;
        Sleep(0);  // gives the rest of the time slice to other programs before each letter
        if (!SaverState.isPreview)
            NoticeLayoutChange(window);
        break;
    }
    return ScreenSaverProc(window, message, wParam, lParam);
}

// Asks to close when the cursor has gone further than the threshold from the reference point;
// smaller movements add up, since the reference point stays where it was.
static void CheckMouseMovement(HWND window)
{
    POINT cursor;
    GetCursorPos(&cursor);
    uint32_t distance = CursorDistance(SaverState.lastCursor.x, SaverState.lastCursor.y, cursor.x, cursor.y);
    if (MovedBeyond(distance, SaverState.mouseThreshold)) {
        PostMessageA(window, WM_CLOSE, 0, 0);
        SaverState.lastCursor = cursor;
    }
}

static LRESULT AnswerPasswordRequest(HWND window)
{
    if (IsArmed())
        return AskHoldingQuits(SaverState.verifyPassword, window);
    return 1;
}

LRESULT CALLBACK SaverDefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A preview never closes on input, and after a confirmed close nothing is held back.
    if (SaverState.isPreview || SaverState.closeConfirmed)
        return DefWindowProcA(window, message, wParam, lParam);

    if (message == WM_CLOSE) {
        if (ConfirmClose(window))
            return DefWindowProcA(window, message, wParam, lParam);
        GetCursorPos(&SaverState.lastCursor);
        return 0;
    }
    // Answered before the test below: the request arrives while checkingPassword is set.
    if (message == SAVER_PASSWORD_REQUEST)
        return AnswerPasswordRequest(window);
    if (SaverState.checkingPassword)
        return DefWindowProcA(window, message, wParam, lParam);

    switch (message) {
    case WM_SHOWWINDOW:
        if (wParam)
            SetCursor(nullptr);
        break;

    case WM_SETCURSOR:
        SetCursor(nullptr);
        return 1;

    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        PostMessageA(window, WM_CLOSE, 0, 0);
        break;

    case WM_MOUSEMOVE:
        CheckMouseMovement(window);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
