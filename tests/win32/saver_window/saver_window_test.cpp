// In-process tests of the saver window and its run modes, with the real drawing code.
// The class, the two window kinds, the single-instance rule, the password arming and the folders its
// library may come from, a failed registration, and the preview and password-change switches; the host's
// platform calls are recorded through the program's import table.
#include "harness.h"
#include "host/saver_host.h"
#include "resources/resource.h"
#include "run_fixture.h"
#include "sequence.h"

#include <cstdio>
#include <cstring>

using namespace run_fixture;

static const UINT SaverClassStyle = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
static const DWORD FullScreenStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
static const DWORD PreviewStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN;
static const char* const HoldWindowVariable = "SAVER_TEST_HOLD_WINDOW";

// The host's calls as the cases expect them, in order.
// Kept by hand: clang-format 14 takes a macro's braced body for a function body and spreads it over four lines.
// clang-format off
#define CALL(text) { 0, sequence::Call, 0, 0, 0, text }
// clang-format on
static const sequence::Entry FullScreenUnarmed[] = {
    CALL("FindWindowA"),
    CALL("RegOpenKeyA"),
    CALL("RegCloseKey"),
    CALL("RegisterClassA"),
    CALL("CreateWindowExA"),
    CALL("SetForegroundWindow saver"),
    CALL("run"),
    { 0 },
};
static const sequence::Entry PreviewRun[] = { CALL("RegisterClassA"), CALL("CreateWindowExA"), CALL("run"), { 0 } };
static const sequence::Entry GivesWayToOtherSaver[] = {
    CALL("FindWindowA"),
    CALL("IsWindow other"),
    CALL("SetForegroundWindow other"),
    { 0 },
};
// Armed, the input hold asks whose the foreground is when an input event comes (Wine's own pointer move
// after the window appears, if it comes in time); the run's end, its window destroyed from inside with
// the close not confirmed, ends the loop only once the window is really gone.
static const sequence::Entry FullScreenArmed[] = {
    CALL("FindWindowA"),
    CALL("RegOpenKeyA"),
    CALL("LoadLibraryExA PASSWORD.CPL"),
    CALL("SPI_SCREENSAVERRUNNING 1"),
    CALL("RegCloseKey"),
    CALL("RegisterClassA"),
    CALL("CreateWindowExA"),
    CALL("SetForegroundWindow saver"),
    { 0, sequence::Call | sequence::Optional, 0, 0, 0, "GetForegroundWindow" },
    CALL("run"),
    CALL("IsWindow saver"),
    CALL("FreeLibrary PASSWORD.CPL"),
    CALL("SPI_SCREENSAVERRUNNING 0"),
    { 0 },
};
static const sequence::Entry FullScreenCheckMissing[] = {
    CALL("FindWindowA"),
    CALL("RegOpenKeyA"),
    CALL("LoadLibraryExA PASSWORD.CPL"),
    CALL("OutputDebugStringA VOLANT.SCR: the password is on but cannot be checked: no VerifyScreenSavePwd"),
    CALL("FreeLibrary PASSWORD.CPL"),
    CALL("RegCloseKey"),
    CALL("RegisterClassA"),
    CALL("CreateWindowExA"),
    CALL("SetForegroundWindow saver"),
    CALL("run"),
    { 0 },
};
static const sequence::Entry FullScreenVerifierMissing[] = {
    CALL("FindWindowA"),
    CALL("RegOpenKeyA"),
    CALL("OutputDebugStringA VOLANT.SCR: the password is on but cannot be checked: no PASSWORD.CPL"),
    CALL("RegCloseKey"),
    CALL("RegisterClassA"),
    CALL("CreateWindowExA"),
    CALL("SetForegroundWindow saver"),
    CALL("run"),
    { 0 },
};
static const sequence::Entry RegistrationFails[] = {
    CALL("FindWindowA"),
    CALL("RegOpenKeyA"),
    CALL("LoadLibraryExA PASSWORD.CPL"),
    CALL("SPI_SCREENSAVERRUNNING 1"),
    CALL("RegCloseKey"),
    CALL("RegisterClassA (failed)"),
    CALL("FreeLibrary PASSWORD.CPL"),
    CALL("SPI_SCREENSAVERRUNNING 0"),
    { 0 },
};
static const sequence::Entry PreviewInItsParent[] = {
    CALL("IsWindow parent"), CALL("RegisterClassA"), CALL("CreateWindowExA"), CALL("run"), { 0 },
};
static const sequence::Entry NoCalls[] = { { 0 } };
static const sequence::Entry AsksAboutAGoneWindow[] = { CALL("IsWindow gone"), { 0 } };
static const sequence::Entry ChangeForTheNamedWindow[] = {
    CALL("IsWindow named"),
    CALL("LoadLibraryExA MPR.DLL"),
    CALL("FreeLibrary MPR.DLL"),
    { 0 },
};
static const sequence::Entry ChangeForTheForegroundWindow[] = {
    CALL("GetForegroundWindow"),
    CALL("LoadLibraryExA MPR.DLL"),
    CALL("FreeLibrary MPR.DLL"),
    { 0 },
};
static const sequence::Entry ChangeAfterAGoneWindow[] = {
    CALL("IsWindow gone"),
    CALL("GetForegroundWindow"),
    CALL("LoadLibraryExA MPR.DLL"),
    CALL("FreeLibrary MPR.DLL"),
    { 0 },
};
static const sequence::Entry ChangeDirect[] = { CALL("LoadLibraryExA MPR.DLL"), CALL("FreeLibrary MPR.DLL"), { 0 } };
static const sequence::Entry ChangeWithoutMpr[] = {
    CALL("GetForegroundWindow"),
    CALL("LoadLibraryExA MPR.DLL (failed)"),
    { 0 },
};

// The desktop password settings the cases write.
static const PasswordSetting SettingMissing = { "missing", false, REG_NONE, {}, 0 };
// Present but zero, which must act like a setting that is not there at all.
static const PasswordSetting Setting0 = { "0", true, REG_DWORD, { 0, 0, 0, 0 }, 4 };
static const PasswordSetting Setting1 = { "1", true, REG_DWORD, { 1, 0, 0, 0 }, 4 };
// The bytes are little-endian: 0 + 1 * 256 = 256. The lowest byte is zero, so a host that looked
// at the first byte alone would take the password as off.
static const PasswordSetting Setting256 = { "256", true, REG_DWORD, { 0, 1, 0, 0 }, 4 };
// The first four bytes alone would read as 1. A host that ignored the failed query and used them
// would arm, and the row expecting FullScreenUnarmed would fail.
static const PasswordSetting SettingEightBytes = { "8 bytes", true, REG_BINARY, { 1, 0, 0, 0, 0, 0, 0, 0 }, 8 };

// ---------------------------------------------------------------------------------------------------
// The class and the two kinds of window.

TEST_CASE(class_record_as_registered)
{
    BeginCase();
    // A null parent asks for the full-screen window, and a null second argument makes the timer
    // end the run by destroying the saver window.
    CHECK_EQ(RunRecorded(nullptr, nullptr), 0);
    CHECK(Facts.classFound, "GetClassInfoA found no \"%s\" during the run", SAVER_CLASS_NAME);
    const WNDCLASSA& saverClass = Facts.saverClass;
    CHECK_EQ(saverClass.style, SaverClassStyle);
    // The class must carry the host's own procedure, which also tells it from the look-alike
    // classes other cases register under the same name with DefWindowProcA.
    CHECK(saverClass.lpfnWndProc == SaverClassProc, "the class procedure is %p, not SaverClassProc",
          reinterpret_cast<void*>(saverClass.lpfnWndProc));
    CHECK_EQ(saverClass.cbClsExtra, 0);
    CHECK_EQ(saverClass.cbWndExtra, 0);
    CHECK(saverClass.hInstance == SaverState.instance, "the class belongs to %p",
          static_cast<void*>(saverClass.hInstance));
    // The program has the module's icon 102, but the class asks for 100, which it lacks.
    CHECK(LoadIconA(SaverState.instance, MAKEINTRESOURCEA(IDI_SAVER)) != nullptr, "icon 102 is missing");
    CHECK(saverClass.hIcon == nullptr, "the class has an icon");
    // With a null class cursor the system does not restore a pointer shape when the mouse moves
    // over the window, which leaves the shape to the window's own code.
    CHECK(saverClass.hCursor == nullptr, "the class has a cursor");
    // Stock objects are shared, so asking for the brush again gives the same handle and the
    // handles can be compared directly.
    CHECK(saverClass.hbrBackground == GetStockObject(BLACK_BRUSH), "the background is %p, not the black stock brush",
          static_cast<void*>(saverClass.hbrBackground));
    CHECK(saverClass.lpszMenuName == nullptr, "the class has a menu");
    EndCase();
}

// One kind of run with what it must ask for and what must come about. The preview flag also
// decides whether a parent is made, which size is expected and whether the foreground window is
// checked.
struct WindowKindRow {
    const char* name;
    bool preview;
    bool endByParent;  // else the saver window itself is destroyed
    DWORD exStyle;
    DWORD style;
    const char* title;
    const sequence::Entry* calls;
};

// The two preview rows differ only in what the timer destroys. Destroying a parent destroys its
// children as well, so the host's loop has to end with 0 by either route.
static const WindowKindRow WindowKinds[] = {
    { "full screen", false, false, WS_EX_TOPMOST, FullScreenStyle, "Screen Saver", FullScreenUnarmed },
    { "preview, ended by its parent", true, true, 0, PreviewStyle, "Preview", PreviewRun },
    { "preview, ended by itself", true, false, 0, PreviewStyle, "Preview", PreviewRun },
};

// Each row is checked in two layers: HostCalls.create holds what was asked of CreateWindowExA,
// Facts what the timer saw of the living window. A difference can so be traced to the request or
// to its outcome.
TEST_CASE(full_screen_and_preview_windows)
{
    BeginCase();
    // Zero keeps the full-screen row on the FullScreenUnarmed sequence, whatever the desktop's own
    // setting was.
    WritePasswordSetting(Setting0);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    for (const WindowKindRow& row : WindowKinds) {
        HWND parent = row.preview ? CreatePreviewParent() : nullptr;
        // The parent is passed a second time as the window to destroy only for the row ended by
        // its parent; the others pass null, which means the saver window.
        int result = RunRecorded(parent, row.endByParent ? parent : nullptr);
        CHECK(result == 0, "%s: RunSaverWindow returned %d", row.name, result);
        CHECK_SEQUENCE(row.calls, row.name);
        // What the host asked for: no menu, no creation data, at 0,0 of the screen or the parent's client.
        int width = row.preview ? PreviewWidth : screenWidth;
        int height = row.preview ? PreviewHeight : screenHeight;
        const CreateArguments& create = HostCalls.create;
        CHECK(create.made, "%s: no CreateWindowExA of the saver class", row.name);
        CHECK(create.exStyle == row.exStyle && create.style == row.style && strcmp(create.title, row.title) == 0,
              "%s: CreateWindowExA(0x%lx, \"%s\", 0x%lx), expected (0x%lx, \"%s\", 0x%lx)", row.name, create.exStyle,
              create.title, create.style, row.exStyle, row.title, row.style);
        // For a preview this is 320 x 240, the parent's client area. The parent has a frame and is
        // larger as a whole, so a host that took the window's outer size would fail here.
        CHECK(create.x == 0 && create.y == 0 && create.width == width && create.height == height,
              "%s: CreateWindowExA at %d,%d size %d x %d, expected 0,0 size %d x %d", row.name, create.x, create.y,
              create.width, create.height, width, height);
        CHECK(create.parent == parent && create.menu == nullptr && create.instance == SaverState.instance &&
                  create.data == nullptr,
              "%s: CreateWindowExA with parent %p, menu %p, instance %p, data %p", row.name,
              static_cast<void*>(create.parent), static_cast<void*>(create.menu), static_cast<void*>(create.instance),
              create.data);
        // What came about.
        CHECK(Facts.seen, "%s: no saver window during the run", row.name);
        CHECK(strcmp(Facts.className, SAVER_CLASS_NAME) == 0, "%s: class \"%s\"", row.name, Facts.className);
        CHECK(strcmp(Facts.title, row.title) == 0, "%s: title \"%s\"", row.name, Facts.title);
        CHECK(Facts.exStyle == row.exStyle, "%s: extended style 0x%lx, expected 0x%lx", row.name, Facts.exStyle,
              row.exStyle);
        CHECK(Facts.style == row.style, "%s: style 0x%lx, expected 0x%lx", row.name, Facts.style, row.style);
        // The rectangle starts at 0,0, so right and bottom equal width and height: (0,0)-(320,240)
        // for a preview.
        CHECK(Facts.rect.left == 0 && Facts.rect.top == 0 && Facts.rect.right == width && Facts.rect.bottom == height,
              "%s: window at (%ld,%ld)-(%ld,%ld), expected (0,0)-(%d,%d)", row.name, Facts.rect.left, Facts.rect.top,
              Facts.rect.right, Facts.rect.bottom, width, height);
        CHECK(Facts.parent == parent, "%s: parent %p, expected %p", row.name, static_cast<void*>(Facts.parent),
              static_cast<void*>(parent));
        CHECK(Facts.isPreview == (row.preview ? TRUE : FALSE), "%s: isPreview %d", row.name, Facts.isPreview);
        // Limited to full screen because a child window cannot be the foreground window; the
        // PreviewRun table already rules out a SetForegroundWindow call.
        if (!row.preview)
            CHECK(Facts.foreground == Facts.window, "full screen: the foreground window is %p, not the saver %p",
                  static_cast<void*>(Facts.foreground), static_cast<void*>(Facts.window));
        // Facts is a copy taken during the run, so the handle is still at hand here to show that
        // the window has been destroyed.
        CHECK(!IsWindow(Facts.window), "%s: the saver window outlived the run", row.name);
        // In the row ended by its parent the timer has already destroyed that window, so only the
        // surviving parent is checked and destroyed here.
        if (parent != nullptr && !row.endByParent) {
            CHECK(IsWindow(parent), "%s: the parent went with the preview", row.name);
            DestroyWindow(parent);
        }
        // Each table expects a RegisterClassA that succeeds, and a second registration of the same
        // name in this module would fail, so the class has to go between rows.
        ForgetRun();
    }
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The single-instance rule, against a saver window of another process.

static HWND HeldWindow;

// The pump takes a condition without arguments, which is why the handle it watches lives in a
// static.
static bool HeldWindowGone(void)
{
    return !IsWindow(HeldWindow);
}

// Run by the case below in a second process (with HoldWindowVariable set): keeps a top-level window of
// the saver's class and title until someone closes it. Run on its own it only makes and finds it.
TEST_CASE(other_process_holds_a_saver_window)
{
    WNDCLASSA windowClass = {};
    // DefWindowProcA answers WM_CLOSE by destroying the window, so a close message posted from the
    // other process is enough to end the wait.
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = SAVER_CLASS_NAME;
    CHECK(RegisterClassA(&windowClass) != 0, "the saver class could not be registered");
    // Never made visible: FindWindowA finds hidden top-level windows too, and so does not need it
    // on the screen.
    HeldWindow = CreateWindowExA(0, SAVER_CLASS_NAME, "Screen Saver", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
    CHECK(HeldWindow != nullptr && FindWindowA(SAVER_CLASS_NAME, "Screen Saver") == HeldWindow,
          "the look-alike saver window is not found by class and title");
    char hold[8];
    // The call returns the length of the value, 1 for "1", and 0 when the variable is not set.
    if (GetEnvironmentVariableA(HoldWindowVariable, hold, sizeof hold) != 0)
        CHECK(harness::PumpMessagesFor(60000, HeldWindowGone), "nobody closed the held window");
    else
        DestroyWindow(HeldWindow);
}

// Runs on a thread of its own because the child goes on until its window is closed, and the case
// has to work meanwhile. The child's result becomes the thread's exit code, which the case reads
// at the end.
static DWORD WINAPI HoldSaverWindowInOtherProcess(LPVOID)
{
    return harness::RunSelf("--case other_process_holds_a_saver_window", 90000);
}

// One other saver window stays open through both runs: the full-screen run must yield to it, and
// the preview must run regardless.
TEST_CASE(full_screen_gives_way_to_another_saver_and_preview_does_not)
{
    BeginCase();
    // Set before the thread starts, since a child gets its copy of the environment at the moment
    // it is created.
    SetEnvironmentVariableA(HoldWindowVariable, "1");
    HANDLE holder = CreateThread(nullptr, 0, HoldSaverWindowInOtherProcess, nullptr, 0, nullptr);
    HWND other = nullptr;
    // Up to 400 tries 50 ms apart give the other process about 20 seconds to start and show its
    // window; the loop stops at the first find.
    for (int i = 0; i < 400 && other == nullptr; ++i) {
        Sleep(50);
        other = FindWindowA(SAVER_CLASS_NAME, "Screen Saver");
    }
    // Cleared only after the wait: by then the child has its own copy, while clearing it earlier
    // could let the child start without it and close at once.
    SetEnvironmentVariableA(HoldWindowVariable, nullptr);
    CHECK(other != nullptr, "the other process's saver window did not appear");
    NameWindow(other, "other");

    // The password is on and its check lies ready: a full-screen run that got going would arm it.
    WritePasswordSetting(Setting1);
    PlacePasswordStub(CheckStub);
    int result = RunRecorded(nullptr, nullptr);
    // Giving way returns 0, just like a run that ended normally, so the sequence and Facts.seen
    // have to tell the two apart.
    CHECK_EQ(result, 0);
    CHECK_SEQUENCE(GivesWayToOtherSaver, "full screen");
    CHECK(!Facts.seen, "a saver window ran although another saver exists");
    WNDCLASSA unused;
    // Classes belong to a process, so the other saver's class is not found here; a hit would mean
    // that the host registered its own.
    CHECK(!GetClassInfoA(SaverState.instance, SAVER_CLASS_NAME, &unused), "the class was registered");
    CHECK(GetModuleHandleA("PASSWORD.CPL") == nullptr, "PASSWORD.CPL is loaded");
    CHECK(!ScreenSaverRunning(), "the screen-saver-running state is on");

    HWND parent = CreatePreviewParent();
    result = RunRecorded(parent, nullptr);
    CHECK_EQ(result, 0);
    // No ForgetRun is needed before this run, because the one before it registered no class. The
    // other saver is still open, yet no FindWindowA may appear.
    CHECK_SEQUENCE(PreviewRun, "preview");
    CHECK(Facts.seen && Facts.parent == parent && strcmp(Facts.title, "Preview") == 0,
          "the preview did not run inside its parent");
    DestroyWindow(parent);

    // Posted rather than sent, so this thread does not wait on the other process; the wait on the
    // holder thread follows.
    if (other != nullptr)
        PostMessageA(other, WM_CLOSE, 0, 0);
    CHECK(WaitForSingleObject(holder, 30000) == WAIT_OBJECT_0, "the other process did not end");
    // Starts as a nonzero value, so a failed GetExitCodeThread cannot pass for success. A thread
    // still running would give STILL_ACTIVE, 259, which fails as well.
    DWORD holderResult = 0xFFFFFFFFu;
    GetExitCodeThread(holder, &holderResult);
    CHECK_EQ(holderResult, 0);
    CloseHandle(holder);
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The password arming: armed exactly when the setting is nonzero and the check routine exists.

struct ArmingRow {
    const PasswordSetting* setting;
    StubKind stub;
    bool preview;
    bool armed;
    const sequence::Entry* calls;
};

static const ArmingRow ArmingRows[] = {
    { &Setting0, CheckStub, false, false, FullScreenUnarmed },
    { &Setting1, CheckStub, false, true, FullScreenArmed },
    { &Setting256, CheckStub, false, true, FullScreenArmed },
    { &SettingMissing, CheckStub, false, false, FullScreenUnarmed },
    // Longer than the four bytes the host reads: the query fails, so the password counts as off.
    { &SettingEightBytes, CheckStub, false, false, FullScreenUnarmed },
    { &Setting0, BareStub, false, false, FullScreenUnarmed },
    { &Setting1, BareStub, false, false, FullScreenCheckMissing },
    { &Setting256, BareStub, false, false, FullScreenCheckMissing },
    { &SettingMissing, BareStub, false, false, FullScreenUnarmed },
    // No PASSWORD.CPL anywhere the host looks: unlocked, and said so while the password is on.
    { &Setting0, NoStub, false, false, FullScreenUnarmed },
    { &Setting1, NoStub, false, false, FullScreenVerifierMissing },
    { &SettingMissing, NoStub, false, false, FullScreenUnarmed },
    // The preview never arms, whatever the setting.
    { &Setting1, CheckStub, true, false, PreviewRun },
};

static const char* StubName(StubKind kind)
{
    return kind == CheckStub ? "with VerifyScreenSavePwd" : kind == BareStub ? "without VerifyScreenSavePwd" : "absent";
}

// Arming shows in three places: the loaded library, the host's two fields and the system's running
// state. Each row checks them during the run through Facts and live again afterwards, when they
// must be back to nothing.
TEST_CASE(password_arming)
{
    BeginCase();
    for (const ArmingRow& row : ArmingRows) {
        char name[120];
        snprintf(name, sizeof name, "%s, setting %s, PASSWORD.CPL %s", row.preview ? "preview" : "full screen",
                 row.setting->name, StubName(row.stub));
        WritePasswordSetting(*row.setting);
        PlacePasswordStub(row.stub);
        // The state belongs to the system and not to a run, so one left on by an earlier row would
        // spoil this row's result.
        CHECK(!ScreenSaverRunning(), "%s: the screen-saver-running state is on before the run", name);
        HWND parent = row.preview ? CreatePreviewParent() : nullptr;

        int result = RunRecorded(parent, nullptr);
        CHECK(result == 0, "%s: RunSaverWindow returned %d", name, result);
        CHECK_SEQUENCE(row.calls, name);
        CHECK(Facts.seen, "%s: no saver window during the run", name);
        if (row.armed) {
            // The null test comes first, because two null handles would otherwise count as equal.
            CHECK(Facts.loadedVerifier != nullptr && Facts.verifierLibrary == Facts.loadedVerifier,
                  "%s: PASSWORD.CPL is not held during the run", name);
            // The routine is looked up separately in the loaded library, so a pointer that is
            // merely not null does not pass.
            CHECK(Facts.verifyPassword != nullptr &&
                      reinterpret_cast<FARPROC>(Facts.verifyPassword) == Facts.exportedCheck,
                  "%s: the armed check is %p, not the library's VerifyScreenSavePwd %p", name,
                  reinterpret_cast<void*>(Facts.verifyPassword), reinterpret_cast<void*>(Facts.exportedCheck));
            CHECK(Facts.running, "%s: the screen-saver-running state is off while armed", name);
        } else {
            CHECK(Facts.loadedVerifier == nullptr && Facts.verifierLibrary == nullptr &&
                      Facts.verifyPassword == nullptr,
                  "%s: not armed, yet PASSWORD.CPL %p, verifierLibrary %p, verifyPassword %p", name,
                  static_cast<void*>(Facts.loadedVerifier), static_cast<void*>(Facts.verifierLibrary),
                  reinterpret_cast<void*>(Facts.verifyPassword));
            CHECK(!Facts.running, "%s: the screen-saver-running state is on although not armed", name);
        }
        // Null here means the last reference is gone. That also frees the file, which Windows does
        // not let the next row replace while it is loaded.
        CHECK(GetModuleHandleA("PASSWORD.CPL") == nullptr, "%s: PASSWORD.CPL is still loaded after the run", name);
        CHECK(SaverState.verifierLibrary == nullptr && SaverState.verifyPassword == nullptr,
              "%s: the host still holds the check after the run", name);
        CHECK(!ScreenSaverRunning(), "%s: the screen-saver-running state is on after the run", name);
        // The timer ended the run by destroying the saver window, so the parent is still there to
        // clean up.
        if (parent != nullptr)
            DestroyWindow(parent);
        ForgetRun();
    }
    EndCase();
}

// A library planted in the current folder is not taken; the same file beside the program is.
TEST_CASE(password_check_comes_from_the_program_folder_not_the_current_one)
{
    BeginCase();
    WritePasswordSetting(Setting1);
    char planted[MAX_PATH];
    harness::InProgramFolder(planted, sizeof planted, "planted\\");
    CreateDirectoryA(planted, nullptr);
    PlaceStub(planted, "PASSWORD.CPL", CheckStub);
    CHECK(SetCurrentDirectoryA(planted), "could not change to %s", planted);
    // The plant is within reach of a plain load by name, so the host's refusal is its own doing.
    HMODULE naive = LoadLibraryExA("PASSWORD.CPL", nullptr, 0);
    CHECK(naive != nullptr, "a plain load does not find the planted PASSWORD.CPL");
    if (naive != nullptr)
        FreeLibrary(naive);

    CHECK_EQ(RunRecorded(nullptr, nullptr), 0);
    CHECK_SEQUENCE(FullScreenVerifierMissing, "planted in the current folder");
    CHECK(Facts.seen && Facts.loadedVerifier == nullptr && Facts.verifyPassword == nullptr,
          "the planted PASSWORD.CPL was armed");
    ForgetRun();

    PlacePasswordStub(CheckStub);
    CHECK_EQ(RunRecorded(nullptr, nullptr), 0);
    CHECK_SEQUENCE(FullScreenArmed, "beside the program");
    char besideProgram[MAX_PATH];
    harness::InProgramFolder(besideProgram, sizeof besideProgram, "PASSWORD.CPL");
    CHECK(lstrcmpiA(HostCalls.loadedPath, besideProgram) == 0, "loaded \"%s\", expected \"%s\"", HostCalls.loadedPath,
          besideProgram);
    CHECK(Facts.seen && Facts.verifyPassword != nullptr, "the PASSWORD.CPL beside the program was not armed");
    ForgetRun();

    SetCurrentDirectoryA(harness::ProgramFolder());
    PlaceStub(planted, "PASSWORD.CPL", NoStub);
    RemoveDirectoryA(planted);
    EndCase();
}

// With the class name taken, no window comes about, and the check armed for it is disarmed again.
TEST_CASE(failed_registration_returns_minus_one_and_disarms)
{
    BeginCase();
    // Registered under the host's own instance and class name, so the host's RegisterClassA meets
    // a duplicate and fails.
    WNDCLASSA impostor = {};
    impostor.lpfnWndProc = DefWindowProcA;
    impostor.hInstance = SaverState.instance;
    impostor.lpszClassName = SAVER_CLASS_NAME;
    CHECK(RegisterClassA(&impostor) != 0, "the impostor class could not be registered");
    // Arming comes before registration, so the setting and the library are put in place to give
    // the failure path something to undo.
    WritePasswordSetting(Setting1);
    PlacePasswordStub(CheckStub);

    CHECK_EQ(RunRecorded(nullptr, nullptr), -1);
    CHECK_SEQUENCE(RegistrationFails, "class name taken");
    CHECK(!Facts.seen && SaverState.saverWindow == nullptr, "a saver window came about");
    CHECK(GetModuleHandleA("PASSWORD.CPL") == nullptr, "PASSWORD.CPL is still loaded");
    CHECK(SaverState.verifierLibrary == nullptr && SaverState.verifyPassword == nullptr, "the check is still armed");
    CHECK(!ScreenSaverRunning(), "the screen-saver-running state is on");
    WNDCLASSA found;
    // Finding the class with the impostor's procedure shows that the host did not unregister the
    // taken name and put its own in its place.
    CHECK(GetClassInfoA(SaverState.instance, SAVER_CLASS_NAME, &found) && found.lpfnWndProc == impostor.lpfnWndProc,
          "the impostor's class was replaced");
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The preview switch: the text names the parent, which must exist.

TEST_CASE(preview_switch_needs_an_existing_window)
{
    BeginCase();
    // Creating and destroying a real window gives a handle value of the usual form that no longer
    // names anything.
    HWND gone = CreateTestWindow("gone", WS_OVERLAPPEDWINDOW, 100, 100);
    DestroyWindow(gone);
    NameWindow(gone, "gone");
    HWND parent = CreatePreviewParent();

    struct PreviewRow {
        const char* name;
        const char* text;
        HWND window;  // written as decimal text when there is no text
        int result;
        const sequence::Entry* calls;
    };
    // Only the last row gets as far as registering the class, so the loop does without ForgetRun;
    // a further row that runs would need it in between.
    const PreviewRow rows[] = {
        { "no digits", "", nullptr, -1, NoCalls },
        // 0 names no window and is not even asked about.
        { "zero", "0", nullptr, -1, NoCalls },
        { "a window that is gone", nullptr, gone, -1, AsksAboutAGoneWindow },
        { "an existing window", nullptr, parent, 0, PreviewInItsParent },
    };
    for (const PreviewRow& row : rows) {
        char text[32];
        // An empty text is not null and is copied as it is; a null text means the handle in
        // decimal, so 0x30042 becomes "196674". Window handles have 32 significant bits, so the
        // cast to unsigned long loses nothing.
        if (row.text)
            lstrcpynA(text, row.text, sizeof text);
        else
            snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(row.window)));
        // The recording is started by hand instead of through RunRecorded because the run has to
        // begin inside StartPreview.
        BeginRecording(nullptr);
        int result = StartPreview(text);
        EndRecording();
        CHECK(result == row.result, "%s (\"%s\"): StartPreview returned %d, expected %d", row.name, text, result,
              row.result);
        CHECK_SEQUENCE(row.calls, row.name);
        if (row.result == 0)
            CHECK(Facts.seen && Facts.parent == parent && Facts.isPreview, "%s: no preview ran in the window",
                  row.name);
        else
            CHECK(!Facts.seen, "%s: a saver window ran", row.name);
    }
    DestroyWindow(parent);
    EndCase();
}

// ---------------------------------------------------------------------------------------------------
// The password-change switch, with a stand-in MPR.DLL that writes down how it was called.

// Wine puts its own mpr in place of a library of that name loaded by its full path unless told to take
// the native one. The loader reads its overrides when a process starts, and a WINEDLLOVERRIDES changed
// here does not reach a child (Wine passes the Unix one on), so the case sets this program's own
// override in the registry and runs again in a child.
static const char* const MprChildVariable = "SAVER_TEST_NATIVE_MPR";

// Looks for the value "mpr" under the given key and accepts exactly "native"; a key or value that
// is not there counts as not set.
static bool NativeMprOverrideSet(const char* key)
{
    HKEY overrides;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &overrides) != ERROR_SUCCESS)
        return false;
    char value[32] = "";
    // A registry string need not be stored with its terminator. Holding one byte back from the
    // zero-filled buffer keeps the text terminated for strcmp.
    DWORD size = sizeof value - 1;
    bool set = RegQueryValueExA(overrides, "mpr", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
                   ERROR_SUCCESS &&
               strcmp(value, "native") == 0;
    RegCloseKey(overrides);
    return set;
}

// True in the process that is to do the work; the parent only reports how its child did.
static bool InProcessPreferringNativeMpr(const char* caseName)
{
    char appKey[MAX_PATH], overridesKey[MAX_PATH], program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    // Wine keeps overrides for one program under its file name: C:\t\tests.exe gives
    // Software\Wine\AppDefaults\tests.exe, with DllOverrides below it.
    snprintf(appKey, sizeof appKey, "Software\\Wine\\AppDefaults\\%s", BaseName(program));
    snprintf(overridesKey, sizeof overridesKey, "%s\\DllOverrides", appKey);
    if (NativeMprOverrideSet(overridesKey))
        return true;
    char child[4];
    // Tells the child from the parent. Without this stop a child that did not see the override
    // would start another child, and so on without end.
    if (GetEnvironmentVariableA(MprChildVariable, child, sizeof child) != 0) {
        CHECK(false, "the native mpr override set by the parent is not in force");
        return false;
    }
    HKEY overrides;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, overridesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &overrides, nullptr) !=
        ERROR_SUCCESS) {
        CHECK(false, "could not create HKCU\\%s", overridesKey);
        return false;
    }
    // Seven bytes are the six letters of "native" and the terminating null.
    RegSetValueExA(overrides, "mpr", 0, REG_SZ, reinterpret_cast<const BYTE*>("native"), 7);
    RegCloseKey(overrides);
    SetEnvironmentVariableA(MprChildVariable, "1");
    char arguments[200];
    snprintf(arguments, sizeof arguments, "--case %s", caseName);
    // The override and the variable must both be in place before this starts the child, and are
    // taken away only after it has ended.
    CHECK_EQ(harness::RunSelf(arguments, 60000), 0);
    SetEnvironmentVariableA(MprChildVariable, nullptr);
    // RegDeleteKeyA does not delete a key that still has subkeys, so DllOverrides has to go before
    // the program's key above it.
    RegDeleteKeyA(HKEY_CURRENT_USER, overridesKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, appKey);
    return false;
}

// Reads the log and deletes it, so each call returns just what was written since the one before.
// No file gives an empty text, which is also what a row without a call expects.
static void ReadChangeLog(char* text, DWORD capacity)
{
    char path[MAX_PATH];
    harness::InProgramFolder(path, sizeof path, "MPR.LOG");
    text[0] = '\0';
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD read = 0;
    // One byte is kept for the terminator, and read stays 0 if nothing could be read, which leaves
    // the text empty.
    ReadFile(file, text, capacity - 1, &read, nullptr);
    text[read] = '\0';
    CloseHandle(file);
    // The file was opened without sharing for deletion, so it can be deleted only once the handle
    // is closed.
    DeleteFileA(path);
}

static bool ForegroundIs(HWND window)
{
    return GetForegroundWindow() == window;
}

// Handed over in a static because the condition given to PumpMessagesFor takes no arguments.
static HWND WantedForeground;

static bool WantedForegroundArrived(void)
{
    return ForegroundIs(WantedForeground);
}

// Each row checks the owner window that reaches PwdChangePasswordA through the log, and how the
// host came to it through the call sequence. The named and the foreground window are different
// ones, so the logged handle shows which of them was chosen.
TEST_CASE(password_change_owner_and_arguments)
{
    // In the parent process this returns after the child has done the work, before any setting,
    // window or library is touched here.
    if (!InProcessPreferringNativeMpr("password_change_owner_and_arguments"))
        return;
    BeginCase();
    HWND named = CreateTestWindow("named owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 100);
    HWND foreground = CreateTestWindow("foreground", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 100);
    HWND gone = CreateTestWindow("gone", WS_OVERLAPPEDWINDOW, 100, 100);
    DestroyWindow(gone);
    NameWindow(named, "named");
    NameWindow(foreground, "foreground");
    NameWindow(gone, "gone");
    SetForegroundWindow(foreground);
    WantedForeground = foreground;
    // The change of foreground may take effect only after messages are handled, so they are pumped
    // for up to five seconds until it does.
    CHECK(harness::PumpMessagesFor(5000, WantedForegroundArrived), "the foreground window did not come forward");

    char stubPath[MAX_PATH];
    harness::InProgramFolder(stubPath, sizeof stubPath, "MPR.DLL");
    char changeLog[512];
    // Throws away a log left from an earlier run, which would otherwise be counted as the first
    // row's call.
    ReadChangeLog(changeLog, sizeof changeLog);

    enum Routine { ThroughSwitch, Direct };
    struct ChangeRow {
        const char* name;
        StubKind stub;  // beside the program as MPR.DLL
        Routine routine;
        const char* text;  // for StartPasswordChange; null: the window's handle in decimal
        HWND window;       // the handle to write, or ChangeSaverPassword's argument
        bool called;       // PwdChangePasswordA ran
        HWND owner;
        const sequence::Entry* calls;
    };
    // The switch always ends up with a window, the named one or else the foreground one, while the
    // direct call passes null on as the owner. In the last two rows the routine cannot run, so the
    // log must stay empty.
    const ChangeRow rows[] = {
        { "switch naming a window", MprStub, ThroughSwitch, nullptr, named, true, named, ChangeForTheNamedWindow },
        { "switch naming 0", MprStub, ThroughSwitch, "0", nullptr, true, foreground, ChangeForTheForegroundWindow },
        { "switch without digits", MprStub, ThroughSwitch, "", nullptr, true, foreground,
          ChangeForTheForegroundWindow },
        { "switch naming a window that is gone", MprStub, ThroughSwitch, nullptr, gone, true, foreground,
          ChangeAfterAGoneWindow },
        { "direct, with a window", MprStub, Direct, nullptr, named, true, named, ChangeDirect },
        { "direct, without a window", MprStub, Direct, nullptr, nullptr, true, nullptr, ChangeDirect },
        // A library of that name without the routine is loaded and let go again.
        { "MPR.DLL without PwdChangePasswordA", BareStub, ThroughSwitch, "0", nullptr, false, nullptr,
          ChangeForTheForegroundWindow },
        // None beside the program; the prefix's own, in the system folder, refuses to load as native.
        { "no MPR.DLL", NoStub, ThroughSwitch, "0", nullptr, false, nullptr, ChangeWithoutMpr },
    };
    for (const ChangeRow& row : rows) {
        // Replaced for each row, which works because the end of the row before has checked that
        // its library was unloaded.
        PlaceStub(harness::ProgramFolder(), "MPR.DLL", row.stub);
        char text[32];
        if (row.text)
            lstrcpynA(text, row.text, sizeof text);
        else
            snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(row.window)));
        // Rows that fall back to the foreground window expect this very handle, so a moved
        // foreground is reported as such before it shows up as a wrong owner.
        CHECK(ForegroundIs(foreground), "%s: the foreground window moved", row.name);
        BeginRecording(nullptr);
        // The direct route takes no result from ChangeSaverPassword, so the 0 set here lets the
        // check below pass for it.
        int result = 0;
        if (row.routine == ThroughSwitch)
            result = StartPasswordChange(text);
        else
            ChangeSaverPassword(row.window);
        EndRecording();
        CHECK(result == 0, "%s: StartPasswordChange returned %d", row.name, result);
        CHECK_SEQUENCE(row.calls, row.name);
        ReadChangeLog(changeLog, sizeof changeLog);
        char expected[200] = "";
        // The null password argument goes through %p like the owner, so the runtime decides how a
        // null pointer is spelled instead of a fixed text.
        if (row.called)
            snprintf(expected, sizeof expected, "SCRSAVE %p 0 %p\n", static_cast<void*>(row.owner), nullptr);
        // The whole text is compared, so a second call that added another line would fail as well.
        CHECK(strcmp(changeLog, expected) == 0, "%s: PwdChangePasswordA calls\n      got:      %s\n      expected: %s",
              row.name, changeLog, expected);
        // Asked by full path, because another mpr loaded from the system folder would also answer
        // to the bare name.
        CHECK(GetModuleHandleA(stubPath) == nullptr, "%s: MPR.DLL is still loaded", row.name);
    }
    PlaceStub(harness::ProgramFolder(), "MPR.DLL", NoStub);
    DestroyWindow(named);
    DestroyWindow(foreground);
    EndCase();
}
