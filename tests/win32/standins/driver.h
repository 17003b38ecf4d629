// Drives a stand-in's modal dialog from a second thread: finds it, types into it, presses its buttons.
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
    Click,            // the dialog's button `id` is clicked
};

struct Step {
    StepKind kind;
    int id;
    const wchar_t* text;
};

enum { MAX_SCRIPT_STEPS = 12 };

// What the dialog looked like when it appeared.
struct DialogView {
    HWND window;
    HWND owner;
    BOOL foreground;    // the foreground window
    int focusId;        // control id of the window with the keyboard focus, 0 when it is not in the dialog
    BOOL topmost;
    BOOL onTop;         // nothing covers the middle of the box with the focus
    BOOL oldBoxVisible; // the change dialog's old-password box
};

struct Drive {
    DWORD processId;    // where the dialog is looked for
    const Step* steps;
    DialogView dialog;
    int messageBoxes;
    HWND messageBoxOwner;
    wchar_t messageText[200];
    int failedStep;     // -1 when every step ran and the dialog then closed
    char failure[200];
    HANDLE thread;
};

// A visible dialog-class window (a dialog or a message box) of the process other than `exclude`, or none.
HWND FindProcessDialog(DWORD processId, HWND exclude);

// Starts the script on its own thread; the dialog is then opened on this thread (or in processId).
void StartDrive(Drive* drive, DWORD processId, const Step* steps);
// Waits for the script to end (bounded) and reports a step that failed.
void FinishDrive(Drive* drive);
