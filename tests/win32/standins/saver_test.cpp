// The saver with the stand-ins beside it: "/a" reaches the MPR.DLL stand-in, "/s" closes only after PASSWORD.CPL.
#include "fixture.h"
#include "harness.h"
#include "standins/standin_resource.h"

#include <cstdlib>
#include <cstring>

static PROCESS_INFORMATION saverProcess;

static bool SaverProcessEnded()
{
    return WaitForSingleObject(saverProcess.hProcess, 0) == WAIT_OBJECT_0;
}

// VOLANT.SCR from the folder it shares with the stand-ins, with the environment of this process.
static bool StartSaver(const char* switches)
{
    char program[MAX_PATH], commandLine[MAX_PATH + 64];
    harness::InProgramFolder(program, sizeof program, "saver\\VOLANT.SCR");
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s", program, switches);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    bool started = CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                  &saverProcess) != 0;
    CHECK(started, "%s did not start (error %lu)", commandLine, GetLastError());
    return started;
}

// Waits for the saver to end (this thread keeps serving the windows it owns meanwhile); its exit code.
static DWORD AwaitSaverEnd(DWORD timeoutMs)
{
    bool ended = harness::PumpMessagesFor(timeoutMs, SaverProcessEnded);
    CHECK(ended, "the saver did not end");
    DWORD code = 0xFFFFFFFFu;
    if (!ended)
        TerminateProcess(saverProcess.hProcess, code);
    else
        GetExitCodeProcess(saverProcess.hProcess, &code);
    CloseHandle(saverProcess.hThread);
    CloseHandle(saverProcess.hProcess);
    return code;
}

static bool dialogSeen;

static bool SaverEndedWatchingForDialogs()
{
    HWND dialog = FindProcessDialog(saverProcess.dwProcessId, nullptr);
    if (dialog != nullptr) {
        dialogSeen = true;
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    return SaverProcessEnded();
}

// Wine reads WINEDLLOVERRIDES from the Unix environment a process was started with, so a Windows process cannot
// change it for its children: ctest runs this case once with the override and once without.
static bool OverrideInEnvironment()
{
    char overrides[1024] = "";
    GetEnvironmentVariableA("WINEDLLOVERRIDES", overrides, sizeof overrides);
    return strstr(overrides, STANDIN_MPR_OVERRIDE) != nullptr;
}

static const char appOverrideKey[] = "Software\\Wine\\AppDefaults\\VOLANT.SCR\\DllOverrides";

static void SetSaverRegistryOverride(bool on)
{
    if (!on) {
        RegDeleteKeyA(HKEY_CURRENT_USER, appOverrideKey);
        return;
    }
    HKEY key;
    CHECK_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, appOverrideKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    static const char order[] = "native,builtin";
    CHECK_EQ(RegSetValueExA(key, "mpr", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order), ERROR_SUCCESS);
    RegCloseKey(key);
}

struct OverrideRow {
    const char* name;
    bool inEnvironment;  // the row runs where WINEDLLOVERRIDES holds the override, or where it does not
    bool inRegistry;     // the saver's own DllOverrides key in Wine's per-program settings
    bool reachesStandin;
};

static const OverrideRow overrideRows[] = {
    { "the override in WINEDLLOVERRIDES", true, false, true },
    { "no override: Wine's own mpr.dll answers and shows nothing", false, false, false },
    { "the override in the saver's own registry settings", false, true, true },
};

// The saver loads MPR.DLL by full path from its folder; Wine still takes its own unless told otherwise.
TEST_CASE(change_mode_reaches_the_mpr_standin_only_with_an_override)
{
    HWND parent = CreateSaverLikeWindow();
    char switches[32];
    snprintf(switches, sizeof switches, "/a %lu", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(parent)));
    for (const OverrideRow& row : overrideRows) {
        if (row.inEnvironment != OverrideInEnvironment()) {
            printf("  not in this environment: %s\n", row.name);
            continue;
        }
        ClearPassword();
        SetSaverRegistryOverride(row.inRegistry);
        if (!StartSaver(switches))
            continue;
        if (row.reachesStandin) {
            Drive drive;
            StartDrive(&drive, saverProcess.dwProcessId, setFirstPassword);
            CHECK(AwaitSaverEnd(60000) == 0, "%s: the saver's exit code is not 0", row.name);
            FinishDrive(&drive);
            CHECK(drive.dialog.owner == parent, "%s: the dialog's owner is %p, not the window named %p", row.name,
                  drive.dialog.owner, parent);
            CHECK(PasswordMatches(firstPassword), "%s: the password set in the dialog does not match", row.name);
        } else {
            dialogSeen = false;
            bool ended = harness::PumpMessagesFor(60000, SaverEndedWatchingForDialogs);
            CHECK(ended, "%s: the saver did not end", row.name);
            CHECK(AwaitSaverEnd(1000) == 0, "%s: the saver's exit code is not 0", row.name);
            CHECK(!dialogSeen, "%s: the stand-in's dialog appeared", row.name);
            CHECK(ReadStoreState() == StoreEmpty, "%s: a password was set", row.name);
        }
        SetSaverRegistryOverride(false);
    }
    ClearPassword();
}

// ---- The full-screen saver with the desktop's password on.

static const char desktopKey[] = "Control Panel\\Desktop";
static const char usePasswordValue[] = "ScreenSaveUsePassword";

struct DesktopSetting {
    bool existed;
    DWORD type;
    BYTE data[64];
    DWORD size;
};

static DesktopSetting TurnPasswordOn()
{
    DesktopSetting saved = {};
    HKEY key;
    CHECK_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, desktopKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                             &key, nullptr),
             ERROR_SUCCESS);
    saved.size = sizeof saved.data;
    saved.existed = RegQueryValueExA(key, usePasswordValue, nullptr, &saved.type, saved.data, &saved.size) ==
                    ERROR_SUCCESS;
    DWORD on = 1;
    CHECK_EQ(RegSetValueExA(key, usePasswordValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&on), sizeof on),
             ERROR_SUCCESS);
    RegCloseKey(key);
    return saved;
}

static void RestorePasswordSetting(const DesktopSetting& saved)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, desktopKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (saved.existed)
        RegSetValueExA(key, usePasswordValue, 0, saved.type, saved.data, saved.size);
    else
        RegDeleteValueA(key, usePasswordValue);
    RegCloseKey(key);
}

static HWND AwaitSaverWindow()
{
    DWORD start = GetTickCount();
    HWND saver = nullptr;
    while (saver == nullptr && GetTickCount() - start < 20000) {
        Sleep(20);
        saver = FindWindowA("WindowsScreenSaverClass", "Screen Saver");
    }
    CHECK(saver != nullptr, "the saver window did not appear");
    start = GetTickCount();
    while (saver != nullptr && GetForegroundWindow() != saver && GetTickCount() - start < 5000)
        Sleep(20);
    return saver;
}

// A key press, as the user would make it to wake the saver.
static void PressShift()
{
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = VK_SHIFT;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof inputs[0]);
}

struct CloseAttempt {
    const char* name;
    Step script[4];
};

// The first attempt is refused and the saver runs on; the second, with the password, ends it.
static const CloseAttempt closeAttempts[] = {
    { "a wrong password", { { AwaitDialog }, { TypeText, 0, secondPassword }, { TypeKey, VK_RETURN } } },
    { "the password", { { AwaitDialog }, { TypeText, 0, firstPassword }, { TypeKey, VK_RETURN } } },
};

TEST_CASE(full_screen_saver_closes_only_after_the_password)
{
    SetStoredPassword(firstPassword);
    DesktopSetting saved = TurnPasswordOn();
    if (StartSaver("/s")) {
        HWND saver = AwaitSaverWindow();
        for (const CloseAttempt& attempt : closeAttempts) {
            if (saver == nullptr || SaverProcessEnded()) {
                CHECK(false, "%s: the saver is no longer running to ask", attempt.name);
                break;
            }
            Drive drive;
            StartDrive(&drive, saverProcess.dwProcessId, attempt.script);
            // Past the saver's 200 ms between two password requests.
            Sleep(300);
            PressShift();
            FinishDrive(&drive);
            CHECK(drive.dialog.window != nullptr, "%s: the saver did not ask for the password", attempt.name);
            CHECK(drive.dialog.owner == saver, "%s: the dialog's owner is %p, not the saver %p", attempt.name,
                  drive.dialog.owner, saver);
            CHECK(drive.dialog.foreground, "%s: the dialog is not in the foreground", attempt.name);
            CHECK(drive.dialog.topmost, "%s: the dialog is not topmost", attempt.name);
            CHECK(drive.dialog.onTop, "%s: the password box is covered", attempt.name);
            CHECK(drive.dialog.focusId == IDC_VERIFY_PASSWORD, "%s: the focus is on control %d", attempt.name,
                  drive.dialog.focusId);
        }
        CHECK_EQ(AwaitSaverEnd(30000), 0);
    }
    RestorePasswordSetting(saved);
    ClearPassword();
}
