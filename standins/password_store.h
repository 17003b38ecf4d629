// The stand-ins' password store: a random salt and a slow salted hash under the user's own key, never the text.
#pragma once
#include <windows.h>

// HKEY_CURRENT_USER\STORE_KEY_PATH holds Salt (REG_BINARY), Hash (REG_BINARY) and Iterations (REG_DWORD).
#define STORE_KEY_PATH         L"Software\\Volant\\ScreenSaverPassword"
#define STORE_SALT_VALUE       L"Salt"
#define STORE_HASH_VALUE       L"Hash"
#define STORE_ITERATIONS_VALUE L"Iterations"

enum {
    PASSWORD_LENGTH_LIMIT = 256,  // the longest password a box takes: typing stops there, nothing is cut
    PASSWORD_CAPACITY = PASSWORD_LENGTH_LIMIT + 1,  // a box's text with its terminating zero
    STORE_SALT_BYTES = 16,
    STORE_HASH_BYTES = 32,      // one SHA-256 block of PBKDF2 output
    STORE_ITERATIONS = 200000,  // deliberately slow: each guess costs this many HMAC rounds
    STORE_MAX_ITERATIONS = 5000000,
};

enum StoreState {
    StoreEmpty,    // no password set: the check lets the saver close
    StoreSet,      // a password is set
    StoreDamaged,  // a Hash value exists but the record is unusable: nothing matches it
};

StoreState ReadStoreState(void);

// Nonzero only when a usable record exists and the text hashes to it; compared in constant time.
BOOL PasswordMatches(LPCWSTR password);

// A fresh salt and hash for the text; FALSE when the record could not be written in full.
BOOL StorePassword(LPCWSTR password);

// Removes the record: no password is set afterwards.
BOOL ClearPassword(void);

// Copies an edit box's text into buffer (PASSWORD_CAPACITY characters) and empties the box. FALSE,
// with buffer empty, when the text is longer than a password can be (set by a program past the
// box's limit): it is refused, never cut.
BOOL TakePasswordText(HWND dialog, int controlId, LPWSTR buffer);

// Wipes a text buffer of PASSWORD_CAPACITY characters.
void WipePasswordText(LPWSTR buffer);

// Empties an edit box so that its own buffer keeps nothing of what it held.
void EmptyPasswordBox(HWND dialog, int controlId);

// From now on the edit box tells its text, or unmasks it, to no other thread, and copies it nowhere.
void GuardPasswordBox(HWND dialog, int controlId);

// Keeps what can be typed into an empty edit box within PASSWORD_LENGTH_LIMIT, with room for all of it
// from the start.
void LimitPasswordBox(HWND dialog, int controlId);

// Brings the dialog in front of a topmost owner, with the keyboard focus in the given edit box.
void BringPasswordDialogForward(HWND dialog, int focusId);

// Centres the dialog in the work area of the monitor with the cursor (the primary one when none has it).
void CentreOnCursorMonitor(HWND dialog);

// On opening: centres the dialog on the cursor's monitor, then brings it forward.
void PresentPasswordDialog(HWND dialog, int focusId);

// This module's instance, for loading its own dialogs.
HINSTANCE StandinInstance(void);
