// The stand-ins' test fixture: loading them, a window in the saver's place, the stored record, dialog scripts.
#include "fixture.h"
#include "harness.h"
#include "standins/standin_resource.h"

// In C++ a const array at namespace scope is private to its file; the extern declarations in
// fixture.h are what let other tests link to this one, the second password and the scripts below.
const wchar_t firstPassword[] = L"Tq8vKe3mWz";
const wchar_t secondPassword[] = L"Lh4-pNx9Ra";

// A failed load and a missing export both end in a null address. The library is never freed, so
// the returned address stays valid until the process ends.
static FARPROC StandinRoutine(const char* fileName, const char* routine)
{
    char path[MAX_PATH];
    harness::InProgramFolder(path, sizeof path, fileName);
    HMODULE library = LoadLibraryA(path);
    FARPROC address = library ? GetProcAddress(library, routine) : nullptr;
    if (address == nullptr) {
        CHECK(false, "%s!%s did not load (error %lu)", path, routine, GetLastError());
        // LoadCheck and LoadChange cast the result without testing it, so going on would hand the
        // tests a null routine to call.
        ExitProcess(1);
    }
    // The stand-in exports nothing else: a routine of Wine's own mpr.dll means the override did not take.
    CHECK(GetProcAddress(library, "WNetGetConnectionA") == nullptr, "%s is Wine's builtin library, not the stand-in",
          fileName);
    return address;
}

VerifyScreenSavePwdProc LoadCheck()
{
    return reinterpret_cast<VerifyScreenSavePwdProc>(StandinRoutine("PASSWORD.CPL", "VerifyScreenSavePwd"));
}

PwdChangePasswordProc LoadChange()
{
    return reinterpret_cast<PwdChangePasswordProc>(StandinRoutine("MPR.DLL", "PwdChangePasswordA"));
}

// Kept at file scope because the wait in CreateSaverLikeWindow takes a condition without
// arguments.
static HWND topmostWindow;

static bool TopmostWindowIsForeground()
{
    return GetForegroundWindow() == topmostWindow;
}

HWND CreateSaverLikeWindow()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = "StandinTestSaver";
    // The result is not tested: from the second call on, registration fails because the class
    // exists, and the class from the first call serves.
    RegisterClassA(&windowClass);
    topmostWindow = CreateWindowExA(WS_EX_TOPMOST, "StandinTestSaver", "Saver", WS_POPUP | WS_VISIBLE, 0, 0,
                                    GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                    windowClass.hInstance, nullptr);
    CHECK(topmostWindow != nullptr, "the window was not created");
    SetForegroundWindow(topmostWindow);
    CHECK(harness::PumpMessagesFor(5000, TopmostWindowIsForeground), "the window did not reach the foreground");
    return topmostWindow;
}

// Size is the buffer's room going in and the value's length coming out. A 3-byte value read into
// the 4-byte iterations still gives ERROR_SUCCESS, with size 3, so the result alone does not prove
// an exact fit.
static bool ReadExact(HKEY key, const wchar_t* name, DWORD expectedType, void* data, DWORD expectedSize)
{
    DWORD type = REG_NONE, size = expectedSize;
    LONG result = RegQueryValueExW(key, name, nullptr, &type, static_cast<BYTE*>(data), &size);
    CHECK(result == ERROR_SUCCESS && type == expectedType && size == expectedSize,
          "value %ls: result %ld, type %lu, size %lu (expected type %lu, size %lu)", name, result, type, size,
          expectedType, expectedSize);
    return result == ERROR_SUCCESS && type == expectedType && size == expectedSize;
}

StoredRecord ReadStoredRecord()
{
    StoredRecord record = {};
    HKEY key;
    LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, STORE_KEY_PATH, 0, KEY_QUERY_VALUE, &key);
    CHECK(opened == ERROR_SUCCESS, "the store's key did not open (%ld)", opened);
    if (opened != ERROR_SUCCESS)
        return record;
    // The reads stop at the first that fails; complete is then false and the fields not reached
    // keep their zeros.
    record.complete = ReadExact(key, STORE_SALT_VALUE, REG_BINARY, record.salt, sizeof record.salt) &&
                      ReadExact(key, STORE_HASH_VALUE, REG_BINARY, record.hash, sizeof record.hash) &&
                      ReadExact(key, STORE_ITERATIONS_VALUE, REG_DWORD, &record.iterations, sizeof record.iterations);
    RegCloseKey(key);
    return record;
}

// Two records that could not be read are both zeros, yet they do not count as the same, because
// both must be complete.
bool SameRecord(const StoredRecord& a, const StoredRecord& b)
{
    return a.complete && b.complete && memcmp(a.salt, b.salt, sizeof a.salt) == 0 &&
           memcmp(a.hash, b.hash, sizeof a.hash) == 0 && a.iterations == b.iterations;
}

void SetStoredPassword(const wchar_t* password)
{
    CHECK(StorePassword(password), "the fixture's password was not stored");
}

// ---- The CBT hook.

int dialogsCreated;

// wParam is a window handle only for HCBT_CREATEWND, so the code is tested before the class name
// is asked for. "#32770" is the system's dialog class, which message boxes share, so they are
// counted too.
static LRESULT CALLBACK CountAndCancelDialogs(int code, WPARAM wParam, LPARAM lParam)
{
    char className[16];
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_CREATEWND && GetClassNameA(window, className, sizeof className) &&
        lstrcmpA(className, "#32770") == 0) {
        ++dialogsCreated;
        // Posted, not sent: the window is still being created here, and the cancel waits in the
        // queue until the dialog's own message loop fetches it.
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    // For HCBT_CREATEWND a nonzero answer would stop the window from being created, so the next
    // hook's answer is passed on.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Each call starts the count again from 0. The caller owns the hook and has to unhook it.
HHOOK WatchForDialogs()
{
    dialogsCreated = 0;
    HHOOK hook = SetWindowsHookExA(WH_CBT, CountAndCancelDialogs, nullptr, GetCurrentThreadId());
    CHECK(hook != nullptr, "the CBT hook was not set");
    return hook;
}

// ---- Scripts shared by several cases.

const Step setFirstPassword[] = {
    { AwaitDialog },
    { SetBoxText, IDC_NEW_PASSWORD, firstPassword },
    { SetBoxText, IDC_CONFIRM_PASSWORD, firstPassword },
    { Click, IDOK },
    { EndOfScript },
};

// Needs a store that already holds firstPassword, which goes into the old-password box as well.
const Step setFirstPasswordAgain[] = {
    { AwaitDialog },
    { SetBoxText, IDC_OLD_PASSWORD, firstPassword },
    { SetBoxText, IDC_NEW_PASSWORD, firstPassword },
    { SetBoxText, IDC_CONFIRM_PASSWORD, firstPassword },
    { Click, IDOK },
    { EndOfScript },
};

// The script must be started first, because change does not return until its dialog closes.
// FinishDrive comes before the return so that the caller reads the drive's results after the
// script's thread has been waited for.
DWORD RunChangeDialog(PwdChangePasswordProc change, HWND parent, const Step* script, Drive* drive)
{
    StartDrive(drive, GetCurrentProcessId(), script);
    DWORD result = change("SCRSAVE", parent, 0, nullptr);
    FinishDrive(drive);
    return result;
}

BOOL RunCheckDialog(VerifyScreenSavePwdProc verify, HWND saver, const Step* script, Drive* drive)
{
    StartDrive(drive, GetCurrentProcessId(), script);
    BOOL answer = verify(saver);
    FinishDrive(drive);
    return answer;
}
