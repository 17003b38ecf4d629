// The stand-ins' test fixture: loading them, a window in the saver's place, the stored record, dialog scripts.
#pragma once
#include "dialog_driver.h"
#include "standins/password_store.h"

typedef BOOL(WINAPI* VerifyScreenSavePwdProc)(HWND saver);
typedef DWORD(WINAPI* PwdChangePasswordProc)(LPCSTR provider, HWND parent, DWORD reserved, LPVOID reserved2);

extern const wchar_t firstPassword[];
extern const wchar_t secondPassword[];

// The stand-ins beside this program; the case ends when one does not load.
VerifyScreenSavePwdProc LoadCheck();
PwdChangePasswordProc LoadChange();

// Black, borderless, topmost and the size of the screen, in the foreground: what the check dialog must get over.
HWND CreateSaverLikeWindow();

// The record's bytes, to tell whether a refused change left it alone.
struct StoredRecord {
    BYTE salt[STORE_SALT_BYTES];
    BYTE hash[STORE_HASH_BYTES];
    DWORD iterations;
    bool complete;
};
StoredRecord ReadStoredRecord();
bool SameRecord(const StoredRecord& a, const StoredRecord& b);
void SetStoredPassword(const wchar_t* password);

// A CBT hook that counts the dialogs created on this thread and cancels each at once.
extern int dialogsCreated;
HHOOK WatchForDialogs();

// Sets the first password in an empty store, and sets it again over itself.
extern const Step setFirstPassword[];
extern const Step setFirstPasswordAgain[];

// Runs the stand-in's dialog on this thread while the script drives it from another.
DWORD RunChangeDialog(PwdChangePasswordProc change, HWND parent, const Step* script, Drive* drive);
BOOL RunCheckDialog(VerifyScreenSavePwdProc verify, HWND saver, const Step* script, Drive* drive);
