// The dialog driver: each wait is bounded; a script that fails closes what it left open so nothing hangs.
#include "dialog_driver.h"

#include "harness.h"
#include "window_search.h"

#include <cwchar>

static const DWORD appearTimeoutMs = 20000;  // a hash under Wine takes about half a second
static const DWORD focusTimeoutMs = 5000;
static const DWORD closeTimeoutMs = 30000;
static const DWORD ownerRereadMs = 500;

HWND FindProcessDialog(DWORD processId, HWND exclude)
{
    return FindShownWindow(processId, "#32770", nullptr, exclude);
}

static HWND AwaitWindow(DWORD processId, HWND exclude, DWORD timeoutMs)
{
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from 0xFFFFFF00
    // to 0x100 gives 0x200, or 512 ms.
    DWORD start = GetTickCount();
    for (;;) {
        HWND found = FindProcessDialog(processId, exclude);
        if (found != nullptr || GetTickCount() - start >= timeoutMs)
            return found;
        Sleep(20);
    }
}

// Asks for the GUI state of the window's own thread, because GetFocus would answer only for the
// calling thread and the script runs on another one.
HWND FocusOf(HWND window)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

static void Look(DialogView* view, HWND dialog)
{
    // The dialog has settled once it holds the foreground with the focus in one of its boxes.
    DWORD start = GetTickCount();
    while (GetTickCount() - start < focusTimeoutMs) {
        HWND focus = FocusOf(dialog);
        if (GetForegroundWindow() == dialog && focus != nullptr && GetParent(focus) == dialog)
            break;
        Sleep(20);
    }
    HWND focus = FocusOf(dialog);
    view->window = dialog;
    // The armed saver's front guard takes the box's owner away for the moment it raises the saver
    // under the box (an owned window is never raised over its owner): an owner read then is read again.
    view->owner = GetWindow(dialog, GW_OWNER);
    for (DWORD since = GetTickCount(); view->owner == nullptr && GetTickCount() - since < ownerRereadMs;) {
        Sleep(10);
        view->owner = GetWindow(dialog, GW_OWNER);
    }
    view->foreground = GetForegroundWindow() == dialog;
    view->focusId = focus != nullptr && GetParent(focus) == dialog ? GetDlgCtrlID(focus) : 0;
    view->topmost = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    RECT box;
    if (view->focusId != 0 && GetWindowRect(focus, &box)) {
        POINT middle = { (box.left + box.right) / 2, (box.top + box.bottom) / 2 };
        view->onTop = WindowFromPoint(middle) == focus;
    }
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr && view->shownCount < 32;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child))
            view->shownIds[view->shownCount++] = GetDlgCtrlID(child);
    }
}

bool ShowsControl(const DialogView& view, int id)
{
    for (int i = 0; i < view.shownCount; ++i)
        if (view.shownIds[i] == id)
            return true;
    return false;
}

// Sends one press and its release. A nonzero character goes as a Unicode keystroke with no virtual
// key, independent of the keyboard layout; with character 0 the virtual key itself is sent. The
// input goes to whatever has the focus, not to a chosen window.
static void PressKey(WORD virtualKey, WORD character)
{
    INPUT inputs[2] = {};
    for (int i = 0; i < 2; ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = virtualKey;
        inputs[i].ki.wScan = character;
        inputs[i].ki.dwFlags = (character ? KEYEVENTF_UNICODE : 0) | (i == 1 ? KEYEVENTF_KEYUP : 0);
    }
    SendInput(2, inputs, sizeof inputs[0]);
}

// Returns false so that a step can end with "condition || Fail(...)", keeping the reason and the
// result in one expression.
static bool Fail(Drive* drive, const char* reason)
{
    lstrcpynA(drive->failure, reason, sizeof drive->failure);
    return false;
}

// Carries out one step and returns whether the script may go on. Apart from AwaitDialog, the steps
// work with the window that AwaitDialog stored in the Drive, so a script that touches controls has
// to begin with that step.
static bool RunStep(Drive* drive, const Step& step)
{
    HWND dialog = drive->dialog.window;
    switch (step.kind) {
    case EndOfScript:
        return true;
    case AwaitDialog:
        dialog = AwaitWindow(drive->processId, nullptr, appearTimeoutMs);
        if (dialog == nullptr)
            return Fail(drive, "no dialog appeared");
        Look(&drive->dialog, dialog);
        return true;
    case AwaitMessageBox: {
        // The dialog stays visible under its message box and has the same window class, so it is
        // excluded from the search; otherwise it could be taken for the box.
        HWND box = AwaitWindow(drive->processId, dialog, appearTimeoutMs);
        if (box == nullptr)
            return Fail(drive, "no message box appeared over the dialog");
        ++drive->messageBoxes;
        drive->messageBoxOwner = GetWindow(box, GW_OWNER);
        // The message box shows its text in a static control with the id 0xFFFF.
        GetDlgItemTextW(box, 0xFFFF, drive->messageText, sizeof drive->messageText / sizeof(wchar_t));
        // The answer is posted as the button's own WM_COMMAND, and the step then waits for the box
        // to vanish, so that the next step does not meet a box that is still closing.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(step.id != 0 ? step.id : IDOK, BN_CLICKED), 0);
        DWORD start = GetTickCount();
        while (IsWindow(box) && GetTickCount() - start < closeTimeoutMs)
            Sleep(20);
        return !IsWindow(box) || Fail(drive, "the message box did not close");
    }
    case SetBoxText: {
        DWORD_PTR answer = 0;
        HWND box = GetDlgItem(dialog, step.id);
        // The timeout bounds the wait for a dialog thread that does not process messages; a return
        // of 0 fails the step.
        if (box == nullptr ||
            !SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(step.text), SMTO_NORMAL, 5000, &answer))
            return Fail(drive, "the text could not be set");
        return true;
    }
    case TypeText:
        for (const wchar_t* c = step.text; *c; ++c)
            PressKey(0, *c);
        return true;
    case TypeKey:
        PressKey(static_cast<WORD>(step.id), 0);
        return true;
    case Click: {
        HWND button = GetDlgItem(dialog, step.id);
        // Posted: the click may open a message box, which must not hold this thread.
        return (button != nullptr && PostMessageW(button, BM_CLICK, 0, 0)) || Fail(drive, "no such button");
    }
    case Act:
        return step.run(dialog) || Fail(drive, "the step's action failed");
    case WaitUntil: {
        DWORD start = GetTickCount();
        // The predicate is asked before the time is checked, so it gets at least one try, and the
        // limit is the same 20 seconds as for a window to appear.
        while (!step.run(dialog)) {
            if (GetTickCount() - start >= appearTimeoutMs)
                return Fail(drive, "what the step waits for never came about");
            Sleep(20);
        }
        return true;
    }
    }
    return Fail(drive, "unknown step");
}

// Closes message boxes and the dialog that a failed script left open.
static void Unblock(Drive* drive)
{
    // Each round closes one window, since a message box may lie over the dialog and has to go
    // first. Ten rounds of 500 ms limit the whole attempt to about five seconds.
    for (int round = 0; round < 10; ++round) {
        HWND window = FindProcessDialog(drive->processId, nullptr);
        if (window == nullptr)
            return;
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(window == drive->dialog.window ? IDCANCEL : IDOK, BN_CLICKED), 0);
        Sleep(500);
        // A dialog that ignores IDCANCEL is ended from here.
        if (round >= 2 && IsWindow(window))
            EndDialog(window, DriveAbortedResult);
    }
}

static DWORD WINAPI RunScript(LPVOID parameter)
{
    Drive* drive = static_cast<Drive*>(parameter);
    // Ends at the EndOfScript entry or after 12 steps, so a script that fills the whole array
    // needs no terminator.
    for (int i = 0; i < MAX_SCRIPT_STEPS && drive->steps[i].kind != EndOfScript; ++i) {
        if (!RunStep(drive, drive->steps[i])) {
            drive->failedStep = i;
            Unblock(drive);
            return 1;
        }
    }
    // The script's last step ends the dialog; one still open means a refusal nobody expected.
    DWORD start = GetTickCount();
    while (drive->dialog.window != nullptr && IsWindow(drive->dialog.window) && GetTickCount() - start < closeTimeoutMs)
        Sleep(20);
    if (drive->dialog.window != nullptr && IsWindow(drive->dialog.window)) {
        // One past the last valid step index, 11, so the report can be told apart from the failure
        // of a real step.
        drive->failedStep = MAX_SCRIPT_STEPS;
        Fail(drive, "the dialog was still open after the script");
        Unblock(drive);
        return 1;
    }
    return 0;
}

// The thread keeps the pointers to the Drive and the steps, so both must outlive it, until
// FinishDrive has returned. Everything is set before CreateThread because the script may start
// reading at once.
void StartDrive(Drive* drive, DWORD processId, const Step* steps)
{
    ZeroMemory(drive, sizeof *drive);
    drive->processId = processId;
    drive->steps = steps;
    drive->failedStep = -1;
    drive->thread = CreateThread(nullptr, 0, RunScript, drive, 0, nullptr);
    CHECK(drive->thread != nullptr, "the driver thread did not start");
}

// Does nothing without a thread, so a second call is harmless. The thread's end is awaited before
// failedStep and failure are read, as the script writes them until then.
void FinishDrive(Drive* drive)
{
    if (drive->thread == nullptr)
        return;
    DWORD waited = WaitForSingleObject(drive->thread, 60000);
    CHECK(waited == WAIT_OBJECT_0, "the driver thread did not end");
    CloseHandle(drive->thread);
    drive->thread = nullptr;
    CHECK(drive->failedStep == -1, "script step %d failed: %s", drive->failedStep, drive->failure);
}
