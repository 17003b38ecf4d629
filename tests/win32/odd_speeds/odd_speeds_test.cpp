// Odd stored speeds: what the profile read yields, the saver's timer period and clean end, the dialog's opening.
#include "harness.h"
#include "host/saver_host.h"
#include "dialog_driver.h"
#include "stored_speed.h"
#include "resources/resource.h"

// ---------------------------------------------------------------------------------------------------------
// The table. yield is what GetPrivateProfileIntA gives for the text under Wine 8: an optional sign and
// the leading digits, wrapping modulo 2^32, or 0 for a text without digits; and, unlike a reading of the
// leading digits, "0x" makes the digits hexadecimal. The saver uses the yield unchecked for its timer
// period, (yield x 100) modulo 2^32, which SetTimer accepts whatever it is; the dialog opens a yield
// outside 1..10 at 5. ticks: whether a letter comes within the wait (a period of 0 runs at the platform's
// minimum, USER_TIMER_MINIMUM, 10 ms). The last three rows show openings other than 5.

struct OddSpeed {
    const char* text;
    LONG yield;
    UINT period;
    bool ticks;
    int opensAt;
};

static const OddSpeed kOddSpeeds[] = {
    { "abc", 0, 0, true, 5 },
    { "-3", -3, 4294966996u, false, 5 },
    { "0", 0, 0, true, 5 },
    { "2147483647", 2147483647, 4294967196u, false, 5 },
    { "-2147483648", -2147483647 - 1, 0, true, 5 },
    { "99999999999", 1215752191, 1316134812u, false, 5 },
    { "7", 7, 700, true, 7 },
    { "3abc", 3, 300, true, 3 },
    { "0x8", 8, 800, true, 8 },
};

// How long the saver is left running for its first letter before a key press ends it.
static const DWORD FirstLetterWaitMs = 3000;

// Stores the text (checking that the file in the Windows folder holds it) and returns what the saver and
// the dialog will read.
static LONG StoreSpeedText(const char* text)
{
    StoreSpeed(text);
    return static_cast<LONG>(GetPrivateProfileIntA(ProfileSection, SpeedKey, 5, ProfileFile));
}

static void UseThisProgramAsTheModule()
{
    SaverState.instance = GetModuleHandleA(nullptr);
}

// A password check armed by the prefix would stand between the key press and the end of the saver.
static bool ScreenSaverPasswordOn()
{
    HKEY key;
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, size = sizeof value;
    LONG result = RegQueryValueExA(key, "ScreenSaveUsePassword", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                   &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && value != 0;
}

// ---------------------------------------------------------------------------------------------------------
// The full-screen saver with the stored text: SetTimer and TextOutA are replaced in this program's import
// table by recorders that pass the calls on. The first letter, or the end of the wait, posts a key press;
// should the saver outlive the key press by another wait, the window is destroyed and the case fails.
// (A fault inside WM_CREATE would not end the saver: Wine ignores exceptions in the window procedure
// calls made from CreateWindowExA, so the waits end the case instead of the harness's time limit.)

typedef UINT_PTR(WINAPI* SetTimerProc)(HWND, UINT_PTR, UINT, TIMERPROC);
typedef BOOL(WINAPI* TextOutProc)(HDC, int, int, LPCSTR, int);

static struct {
    SetTimerProc realSetTimer;
    TextOutProc realTextOut;
    int paceTimerCalls;
    HWND paceWindow;
    UINT pacePeriod;
    UINT_PTR paceTimerResult;
    int lettersPainted;
    bool keyPosted;
    int waitsOver;
    bool destroyedByTest;
    int faults;
} Run;

static HWND SaverWindow()
{
    return SaverState.saverWindow != nullptr ? SaverState.saverWindow : FindWindowA(SAVER_CLASS_NAME, nullptr);
}

static void PostKeyPress()
{
    HWND window = SaverWindow();
    if (Run.keyPosted || window == nullptr)
        return;
    Run.keyPosted = true;
    PostMessageA(window, WM_KEYDOWN, VK_SPACE, 0x00390001);
}

static void CALLBACK WaitOver(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (++Run.waitsOver == 1) {
        PostKeyPress();
        return;
    }
    KillTimer(nullptr, timer);
    HWND window = SaverWindow();
    if (window != nullptr && IsWindow(window)) {
        Run.destroyedByTest = true;
        DestroyWindow(window);
    }
}

static UINT_PTR WINAPI RecordingSetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC procedure)
{
    UINT_PTR result = Run.realSetTimer(window, id, period, procedure);
    if (window != nullptr && id == 1) {
        ++Run.paceTimerCalls;
        Run.paceWindow = window;
        Run.pacePeriod = period;
        Run.paceTimerResult = result;
    }
    return result;
}

static BOOL WINAPI RecordingTextOut(HDC dc, int x, int y, LPCSTR text, int count)
{
    ++Run.lettersPainted;
    // Posted, the key press reaches the saver through its own loop, as real input would.
    PostKeyPress();
    return Run.realTextOut(dc, x, y, text, count);
}

static LONG WINAPI CountFault(EXCEPTION_POINTERS* pointers)
{
    ++Run.faults;
    printf("  fault 0x%08lx at %p\n", pointers->ExceptionRecord->ExceptionCode,
           pointers->ExceptionRecord->ExceptionAddress);
    return EXCEPTION_EXECUTE_HANDLER;
}

static int RunFullScreen(LPSTR)
{
    return RunSaverWindow(nullptr);
}

static void SaverWithStoredText(const OddSpeed& row)
{
    printf("  stored \"%s\"\n", row.text);
    UseThisProgramAsTheModule();
    CHECK(!ScreenSaverPasswordOn(), "the prefix has the screen-saver password on");
    CHECK_EQ(StoreSpeedText(row.text), row.yield);

    harness::HookRoutine(Run.realSetTimer, "user32.dll", "SetTimer", RecordingSetTimer);
    harness::HookRoutine(Run.realTextOut, "gdi32.dll", "TextOutA", RecordingTextOut);
    // The exception guard of WinMain, with a filter that reports any fault instead of ending the process.
    SetUnhandledExceptionFilter(CountFault);
    UINT_PTR wait = Run.realSetTimer(nullptr, 0, FirstLetterWaitMs, WaitOver);
    CHECK(wait != 0, "no thread timer");

    int result = RunUnderFaultGuard(RunFullScreen, nullptr);

    CHECK_EQ(Run.faults, 0);
    CHECK_EQ(result, 0);
    CHECK_EQ(Run.paceTimerCalls, 1);
    CHECK_EQ(Run.pacePeriod, row.period);
    CHECK(Run.paceTimerResult != 0, "SetTimer refused the period %u", Run.pacePeriod);
    CHECK(Run.keyPosted, "the saver ended before the key press");
    CHECK(!Run.destroyedByTest, "the key press did not end the saver");
    CHECK(Run.paceWindow == SaverState.saverWindow, "the pace timer is not the saver window's");
    CHECK(!IsWindow(Run.paceWindow), "the saver window is still there");
    CHECK((Run.lettersPainted > 0) == row.ticks, "%d letters painted with the period %u", Run.lettersPainted,
          Run.pacePeriod);
    ForgetStoredSpeed();
}

// ---------------------------------------------------------------------------------------------------------
// The settings dialog with the stored text, driven by the dialog driver: once the dialog is up it reads
// the scroll bar and presses Cancel; a dialog that outlives that fails the script and is ended by it.

// What the dialog shows when it opens, read by the dialog driver before it presses Cancel.
static struct {
    HWND dialog;
    int position;
    int rangeMin, rangeMax;
} Opening;

static bool ReadOpening(HWND dialog)
{
    Opening.dialog = dialog;
    HWND scrollBar = GetDlgItem(dialog, IDC_SPEED_SCROLL);
    Opening.position = GetScrollPos(scrollBar, SB_CTL);
    GetScrollRange(scrollBar, SB_CTL, &Opening.rangeMin, &Opening.rangeMax);
    return true;
}

static const Step ReadThenCancel[] = {
    { AwaitDialog },
    { Act, 0, nullptr, ReadOpening },
    { Click, IDC_SPEED_CANCEL },
    { EndOfScript },
};

static void DialogWithStoredText(const OddSpeed& row)
{
    printf("  stored \"%s\"\n", row.text);
    UseThisProgramAsTheModule();
    CHECK_EQ(StoreSpeedText(row.text), row.yield);

    Drive drive;
    StartDrive(&drive, GetCurrentProcessId(), ReadThenCancel);
    int result = RunConfigDialog(nullptr);
    FinishDrive(&drive);

    CHECK(Opening.dialog != nullptr, "the dialog was not found");
    CHECK_EQ(result, 0);  // Cancel
    CHECK_EQ(Opening.position, row.opensAt);
    CHECK_EQ(Opening.rangeMin, 1);
    CHECK_EQ(Opening.rangeMax, 10);
    CHECK_STR(StoredSpeedText(), row.text);  // Cancel writes nothing
    ForgetStoredSpeed();
}

// ---------------------------------------------------------------------------------------------------------
// Two cases per row, each in a process of its own: a process runs one saver window or one dialog.

#define ODD_SPEED_CASES(label, row)            \
    TEST_CASE(saver_##label)                   \
    {                                          \
        SaverWithStoredText(kOddSpeeds[row]);  \
    }                                          \
    TEST_CASE(dialog_##label)                  \
    {                                          \
        DialogWithStoredText(kOddSpeeds[row]); \
    }

ODD_SPEED_CASES(no_digits_abc, 0)
ODD_SPEED_CASES(negative_3, 1)
ODD_SPEED_CASES(zero, 2)
ODD_SPEED_CASES(int32_max, 3)
ODD_SPEED_CASES(int32_min, 4)
ODD_SPEED_CASES(eleven_digits_wrap, 5)
ODD_SPEED_CASES(in_range_7, 6)
ODD_SPEED_CASES(leading_digits_3abc, 7)
ODD_SPEED_CASES(hexadecimal_0x8, 8)
