// The record both stand-ins share: salt, PBKDF2-HMAC-SHA256 hash and iteration count in the user's hive.
#include "password_store.h"

#include "password_hash.h"

#include <bcrypt.h>

#include <algorithm>

static_assert(static_cast<size_t>(STORE_HASH_BYTES) == PASSWORD_HASH_BYTES,
              "the record keeps one block of the derivation");

extern "C" IMAGE_DOS_HEADER __ImageBase;

struct StoreRecord {
    BYTE salt[STORE_SALT_BYTES];
    BYTE hash[STORE_HASH_BYTES];
    DWORD iterations;
};

HINSTANCE StandinInstance(void)
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

// A value counts only with exactly the expected type and size.
static BOOL QueryExactValue(HKEY key, LPCWSTR name, DWORD expectedType, void* data, DWORD expectedSize)
{
    DWORD type = REG_NONE;
    DWORD size = expectedSize;
    return RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
           type == expectedType && size == expectedSize;
}

static StoreState ReadRecord(StoreRecord* record)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, STORE_KEY_PATH, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return StoreEmpty;
    StoreState state = StoreEmpty;
    DWORD size = 0;
    if (RegQueryValueExW(key, STORE_HASH_VALUE, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        // A hash is there, so a password was set: an unusable record must not let anyone through.
        state = StoreDamaged;
        if (QueryExactValue(key, STORE_HASH_VALUE, REG_BINARY, record->hash, STORE_HASH_BYTES) &&
            QueryExactValue(key, STORE_SALT_VALUE, REG_BINARY, record->salt, STORE_SALT_BYTES) &&
            QueryExactValue(key, STORE_ITERATIONS_VALUE, REG_DWORD, &record->iterations, sizeof record->iterations) &&
            record->iterations >= 1 && record->iterations <= STORE_MAX_ITERATIONS)
            state = StoreSet;
    }
    RegCloseKey(key);
    return state;
}

// PBKDF2-HMAC-SHA256 over the text's UTF-8 bytes, done here rather than by the system's hashing: under
// Wine 10 its PBKDF2 keeps the password in a heap block it frees unwiped, where it stays for anyone who
// reads the process's memory.
static BOOL DeriveHash(LPCWSTR password, const BYTE* salt, DWORD iterations, BYTE* hash)
{
    char utf8[PASSWORD_CAPACITY * 3];
    int length = WideCharToMultiByte(CP_UTF8, 0, password, -1, utf8, sizeof utf8, nullptr, nullptr);
    BOOL derived = length > 1 && iterations >= 1;
    if (derived)
        DerivePasswordHash(reinterpret_cast<const uint8_t*>(utf8), static_cast<size_t>(length - 1), salt,
                           STORE_SALT_BYTES, iterations, hash);
    SecureZeroMemory(utf8, sizeof utf8);
    return derived;
}

// Every byte is looked at whatever the first difference, so the time taken tells nothing.
static BOOL SameBytes(const BYTE* a, const BYTE* b, DWORD count)
{
    volatile BYTE difference = 0;
    for (DWORD i = 0; i < count; ++i)
        difference = difference | static_cast<BYTE>(a[i] ^ b[i]);
    return difference == 0;
}

StoreState ReadStoreState(void)
{
    StoreRecord record;
    StoreState state = ReadRecord(&record);
    SecureZeroMemory(&record, sizeof record);
    return state;
}

BOOL PasswordMatches(LPCWSTR password)
{
    StoreRecord record;
    BYTE typedHash[STORE_HASH_BYTES];
    BOOL matches = FALSE;
    // An empty text is never a password: setting one removes the record instead.
    if (password[0] != L'\0' && ReadRecord(&record) == StoreSet &&
        DeriveHash(password, record.salt, record.iterations, typedHash))
        matches = SameBytes(typedHash, record.hash, STORE_HASH_BYTES);
    SecureZeroMemory(typedHash, sizeof typedHash);
    SecureZeroMemory(&record, sizeof record);
    return matches;
}

BOOL StorePassword(LPCWSTR password)
{
    StoreRecord record;
    record.iterations = STORE_ITERATIONS;
    BOOL stored = FALSE;
    if (password[0] != L'\0' &&
        BCRYPT_SUCCESS(BCryptGenRandom(nullptr, record.salt, STORE_SALT_BYTES, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) &&
        DeriveHash(password, record.salt, record.iterations, record.hash)) {
        HKEY key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, STORE_KEY_PATH, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            // The hash goes last: a record cut short leaves an old hash that matches nothing, never none.
            stored = RegSetValueExW(key, STORE_SALT_VALUE, 0, REG_BINARY, record.salt, STORE_SALT_BYTES) ==
                         ERROR_SUCCESS &&
                     RegSetValueExW(key, STORE_ITERATIONS_VALUE, 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&record.iterations),
                                    sizeof record.iterations) == ERROR_SUCCESS &&
                     RegSetValueExW(key, STORE_HASH_VALUE, 0, REG_BINARY, record.hash, STORE_HASH_BYTES) ==
                         ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    SecureZeroMemory(&record, sizeof record);
    return stored;
}

BOOL ClearPassword(void)
{
    LONG result = RegDeleteKeyW(HKEY_CURRENT_USER, STORE_KEY_PATH);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

BOOL TakePasswordText(HWND dialog, int controlId, LPWSTR buffer)
{
    // Cleared in full first, so that two buffers compare over their whole length.
    SecureZeroMemory(buffer, PASSWORD_CAPACITY * sizeof(WCHAR));
    BOOL fits = GetWindowTextLengthW(GetDlgItem(dialog, controlId)) <= PASSWORD_LENGTH_LIMIT;
    if (fits)
        GetDlgItemTextW(dialog, controlId, buffer, PASSWORD_CAPACITY);
    EmptyPasswordBox(dialog, controlId);
    return fits;
}

void WipePasswordText(LPWSTR buffer)
{
    SecureZeroMemory(buffer, PASSWORD_CAPACITY * sizeof(WCHAR));
}

// The box filled to its limit with filler, then all of it deleted as a key deletes, kept for the undo;
// it is left empty, with nothing to undo.
// An edit box grows its text buffer and the one where it keeps deleted text for its undo as needed,
// moving each to a larger block and freeing the old one as it was; emptying the undo leaves that text
// in place. Done while a box is empty, this grows both to the whole limit, so that neither moves while
// a password is typed (the box only ever grows them); done once it has been read, it writes over
// whatever a key deleted.
static void FillBoxBuffers(HWND box)
{
    WCHAR filler[PASSWORD_CAPACITY];
    for (int i = 0; i < PASSWORD_LENGTH_LIMIT; ++i)
        filler[i] = L'*';
    filler[PASSWORD_LENGTH_LIMIT] = L'\0';
    SetWindowTextW(box, filler);
    SendMessageW(box, EM_SETSEL, 0, -1);
    SendMessageW(box, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L""));
    SendMessageW(box, EM_EMPTYUNDOBUFFER, 0, 0);
}

void EmptyPasswordBox(HWND dialog, int controlId)
{
    HWND box = GetDlgItem(dialog, controlId);
    // Written over in place first, one character at a time: an edit box may keep what it held behind
    // the moved end of its text, or set a whole replaced selection aside for its undo and free that
    // unwiped. One character at a time, no whole copy of the text is made.
    int length = GetWindowTextLengthW(box);
    for (int i = 0; i < length; ++i) {
        SendMessageW(box, EM_SETSEL, i, i + 1);
        SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"*"));
    }
    FillBoxBuffers(box);
}

// The edit class's own procedure, the same for every edit box of the process.
static WNDPROC editProcedure;

enum BoxMessageRule {
    FromOwnThreadOnly,  // sent from another thread (of this process or another), it is refused
    Never,              // the box's own code never sends it, so whoever asks is refused
};

struct GuardedBoxMessage {
    UINT message;
    BoxMessageRule rule;
};

// What reads, unmasks, copies or takes apart a password box. The reads carry a pointer or a result back,
// so only a message sent to the box can serve them: a posted one is lost. The rest could come posted,
// and from the box's own queue nothing tells who posted them.
static const GuardedBoxMessage guardedBoxMessages[] = {
    { WM_GETTEXT, FromOwnThreadOnly },
    { WM_GETTEXTLENGTH, FromOwnThreadOnly },
    { EM_GETLINE, FromOwnThreadOnly },
    { EM_LINELENGTH, FromOwnThreadOnly },
    { EM_GETHANDLE, FromOwnThreadOnly },
    { WM_DESTROY, FromOwnThreadOnly },
    { WM_NCDESTROY, FromOwnThreadOnly },
    { EM_SETHANDLE, Never },
    { EM_SETPASSWORDCHAR, Never },
    { WM_COPY, Never },
    { WM_CUT, Never },
};

static BOOL RefusedBoxMessage(UINT message)
{
    const GuardedBoxMessage* end = guardedBoxMessages + sizeof guardedBoxMessages / sizeof guardedBoxMessages[0];
    const GuardedBoxMessage* guarded = std::find_if(
        guardedBoxMessages, end, [message](const GuardedBoxMessage& g) { return g.message == message; });
    return guarded != end && (guarded->rule == Never || InSendMessage());
}

static LRESULT CALLBACK GuardedBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!RefusedBoxMessage(message))
        return CallWindowProcW(editProcedure, box, message, wParam, lParam);
    // An empty answer, as from a box with no text.
    if (message == WM_GETTEXT && wParam > 0 && lParam != 0)
        reinterpret_cast<LPWSTR>(lParam)[0] = L'\0';
    return 0;
}

void GuardPasswordBox(HWND dialog, int controlId)
{
    HWND box = GetDlgItem(dialog, controlId);
    WNDPROC previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GuardedBoxProc)));
    if (previous != nullptr && previous != GuardedBoxProc)
        editProcedure = previous;
}

void LimitPasswordBox(HWND dialog, int controlId)
{
    HWND box = GetDlgItem(dialog, controlId);
    SendMessageW(box, EM_LIMITTEXT, PASSWORD_LENGTH_LIMIT, 0);
    FillBoxBuffers(box);
}

// Centred in the work area of the monitor that holds the cursor (the primary one when none does), so that
// the dialog stands whole on one monitor, never split across two by an owner that covers them all.
void CentreOnCursorMonitor(HWND dialog)
{
    POINT cursor = {};
    GetCursorPos(&cursor);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    RECT frame;
    if (!GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(dialog, &frame))
        return;
    const RECT& work = monitor.rcWork;
    LONG width = frame.right - frame.left;
    LONG height = frame.bottom - frame.top;
    // A dialog larger than the work area keeps its top-left corner inside it.
    LONG left = work.left + (work.right - work.left - width) / 2;
    LONG top = work.top + (work.bottom - work.top - height) / 2;
    if (left < work.left)
        left = work.left;
    if (top < work.top)
        top = work.top;
    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void BringPasswordDialogForward(HWND dialog, int focusId)
{
    // Over a topmost full-screen saver the dialog must hold the foreground, or typed keys go to the saver.
    SetForegroundWindow(dialog);
    SetFocus(GetDlgItem(dialog, focusId));
}

void PresentPasswordDialog(HWND dialog, int focusId)
{
    CentreOnCursorMonitor(dialog);
    BringPasswordDialogForward(dialog, focusId);
}
