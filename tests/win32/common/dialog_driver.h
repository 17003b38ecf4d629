// The one way the Win32 tests drive a modal dialog: a script run on a second thread finds the dialog (in
// this process or another), types into it, acts on it and presses its buttons, each wait bounded; the
// dialog runs its own loop on the thread that opened it.
#pragma once
#include <windows.h>

enum StepKind {
    EndOfScript,      // zero: a script ends at its first unused entry
    AwaitDialog,      // the dialog appears; what it looks like is recorded once it holds the focus
    AwaitMessageBox,  // a message box appears over the dialog; its owner and text are kept, then it is
                      // answered with the button `id` (IDOK when 0)
    SetBoxText,       // WM_SETTEXT into the dialog's control `id`
    TypeText,         // real keystrokes, one character each, into whatever has the keyboard focus
    TypeKey,          // one real key press of the virtual key `id`
    Click,            // the dialog's button `id` is clicked (posted: a click may open a nested loop)
    Act,              // `run` acts on the dialog once; false fails the step
    WaitUntil,        // `run` is asked every 20 ms until it answers true (bounded)
};

struct Step {
    StepKind kind;
    int id = 0;
    const wchar_t* text = nullptr;
    bool (*run)(HWND dialog) = nullptr;
};

enum { MAX_SCRIPT_STEPS = 12 };
// What a dialog that a failed script could not close otherwise is ended with.
const INT_PTR DriveAbortedResult = 0x7E57;

// What the dialog looked like when it appeared.
struct DialogView {
    HWND window;
    HWND owner;
    BOOL foreground;  // the foreground window
    int focusId;      // control id of the window with the keyboard focus, 0 when it is not in the dialog
    BOOL topmost;
    BOOL onTop;        // nothing covers the middle of the box with the focus
    int shownIds[32];  // the ids of its visible controls
    int shownCount;
};

// Whether the dialog showed the control when it appeared.
bool ShowsControl(const DialogView& view, int id);
// The window with the keyboard focus in the window's thread, or null.
HWND FocusOf(HWND window);

struct Drive {
    DWORD processId;  // where the dialog is looked for
    const Step* steps;
    DialogView dialog;
    int messageBoxes;
    HWND messageBoxOwner;
    wchar_t messageText[200];
    int failedStep;  // -1 when every step ran and the dialog then closed
    char failure[200];
    HANDLE thread;
};

// A visible dialog-class window (a dialog or a message box) of the process other than `exclude`, or none.
HWND FindProcessDialog(DWORD processId, HWND exclude);

// Starts the script on its own thread; the dialog is then opened on this thread (or in processId).
void StartDrive(Drive* drive, DWORD processId, const Step* steps);
// Waits for the script to end (bounded) and reports a step that failed.
void FinishDrive(Drive* drive);
