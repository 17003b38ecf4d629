// In-process tests of the saver window's message path, with a recording ScreenSaverProc.
// SaverClassProc acts first, each message reaches ScreenSaverProc unchanged and ends in DefWindowProcA,
// and the window's end posts the quit message whose parameter RunSaverWindow returns.
#include "harness.h"
#include "host/saver_host.h"
#include "display/speed_setting.h"
#include "sequence.h"

#include <cstdio>
#include <cstring>

// The settings dialog, linked in with the host, reads the speed through these; this program never
// opens it.
SpeedSettingRecord SpeedSetting = { 5, "", "" };
LONG ReadStoredSpeed(void)
{
    return 5;
}

static const UINT_PTR EndTimerId = 7;
static const UINT EndTimerDelayMs = 50;
static const POINT CursorAtStart = { 123, 45 };

// What the drawing code's stage found in place when a message reached it.
struct StageFacts {
    bool sawFirstMessage;
    BOOL previewAtFirstMessage;
    char titleBeforeNcCreate[32];
    char titleAfterNcCreate[32];
    POINT cursorAtCreate;
    HWND saverWindowAtCreate;
    bool createChecked;
    char createTitle[32];
    char createClass[64];
    HINSTANCE createInstance;
    HMENU createMenu;
    LPVOID createParams;
    bool quitPostedAtDestroy;
    WPARAM quitCodeAtDestroy;
};

static StageFacts Stage;
static HWND pathParent;               // the preview's parent, whose own messages are not the path's
static int DrawingCodeQuitCode = -1;  // when not -1, the drawing code posts its own quit code on WM_DESTROY

static LRESULT(WINAPI* RealDefWindowProcA)(HWND, UINT, WPARAM, LPARAM);

static LRESULT WINAPI RecordDefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = RealDefWindowProcA(window, message, wParam, lParam);
    sequence::Record(message, sequence::Default, window, wParam, lParam, result);
    return result;
}

// Hands the message on as the drawing code must, and records it with SaverDefaultProc's answer.
static LRESULT PassOn(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    int entry = sequence::Record(message, sequence::Sent, window, wParam, lParam, 0);
    LRESULT result = SaverDefaultProc(window, message, wParam, lParam);
    sequence::SetResult(entry, result);
    return result;
}

static LRESULT OnNcCreate(HWND window, WPARAM wParam, LPARAM lParam)
{
    GetWindowTextA(window, Stage.titleBeforeNcCreate, sizeof Stage.titleBeforeNcCreate);
    LRESULT result = PassOn(window, WM_NCCREATE, wParam, lParam);
    GetWindowTextA(window, Stage.titleAfterNcCreate, sizeof Stage.titleAfterNcCreate);
    return result;
}

static LRESULT OnCreate(HWND window, WPARAM wParam, LPARAM lParam)
{
    Stage.cursorAtCreate = SaverState.lastCursor;
    Stage.saverWindowAtCreate = SaverState.saverWindow;
    const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    Stage.createChecked = true;
    lstrcpynA(Stage.createTitle, create->lpszName ? create->lpszName : "(null)", sizeof Stage.createTitle);
    if (HIWORD(reinterpret_cast<UINT_PTR>(create->lpszClass)) != 0)
        lstrcpynA(Stage.createClass, create->lpszClass, sizeof Stage.createClass);
    Stage.createInstance = create->hInstance;
    Stage.createMenu = create->hMenu;
    Stage.createParams = create->lpCreateParams;
    SetTimer(window, EndTimerId, EndTimerDelayMs, nullptr);
    return PassOn(window, WM_CREATE, wParam, lParam);
}

static LRESULT OnTimer(HWND window, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = PassOn(window, WM_TIMER, wParam, lParam);
    if (wParam == EndTimerId)
        DestroyWindow(window);
    return result;
}

static LRESULT OnDestroy(HWND window, WPARAM wParam, LPARAM lParam)
{
    MSG quit;
    Stage.quitPostedAtDestroy = PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
    Stage.quitCodeAtDestroy = Stage.quitPostedAtDestroy ? quit.wParam : 0;
    if (DrawingCodeQuitCode != -1)
        PostQuitMessage(DrawingCodeQuitCode);
    return PassOn(window, WM_DESTROY, wParam, lParam);
}

extern "C" LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!Stage.sawFirstMessage) {
        Stage.sawFirstMessage = true;
        Stage.previewAtFirstMessage = SaverState.isPreview;
    }
    switch (message) {
    case WM_NCCREATE:
        return OnNcCreate(window, wParam, lParam);
    case WM_CREATE:
        return OnCreate(window, wParam, lParam);
    case WM_TIMER:
        return OnTimer(window, wParam, lParam);
    case WM_DESTROY:
        return OnDestroy(window, wParam, lParam);
    }
    return PassOn(window, message, wParam, lParam);
}

// The creation and destruction messages and the end timer's tick, each passed on to DefWindowProcA with
// the default's answer given back; the platform's other messages (sizing, activation, painting) may come
// between and are not recorded.
static bool IsPathMessage(unsigned, HWND window, UINT message)
{
    return window != pathParent && (message == WM_NCCREATE || message == WM_CREATE || message == WM_TIMER ||
                                    message == WM_DESTROY || message == WM_NCDESTROY);
}

#define PASSED_ON(message, wParam, result)                                                  \
    { message, sequence::Sent | sequence::WParam | sequence::Result, wParam, 0, result },   \
    {                                                                                       \
        message, sequence::Default | sequence::WParam | sequence::Result, wParam, 0, result \
    }
static const sequence::Entry ExpectedPath[] = {
    PASSED_ON(WM_NCCREATE, 0, TRUE), PASSED_ON(WM_CREATE, 0, 0),    PASSED_ON(WM_TIMER, EndTimerId, 0),
    PASSED_ON(WM_DESTROY, 0, 0),     PASSED_ON(WM_NCDESTROY, 0, 0), { 0 },
};

static HWND CreatePreviewParent(void)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = RealDefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "SaverTestParent";
    RegisterClassA(&windowClass);
    RECT frame = { 0, 0, 320, 240 };
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND parent = CreateWindowExA(0, "SaverTestParent", "Preview holder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    CHECK(parent != nullptr, "the preview's parent could not be created");
    return parent;
}

static bool CursorInPlace(void)
{
    POINT cursor;
    return GetCursorPos(&cursor) && cursor.x == CursorAtStart.x && cursor.y == CursorAtStart.y;
}

// Wine's X11 driver may refuse to warp the pointer (it needs a grab), yet SetCursorPos reports success
// and GetCursorPos echoes the request for 100 ms before it asks the display again; so the position is
// read back after that and set again until it holds.
static bool PlaceCursor(POINT target)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        SetCursorPos(target.x, target.y);
        harness::PumpMessagesFor(150);
        if (CursorInPlace())
            return true;
    }
    return false;
}

struct PathRow {
    const char* name;
    bool preview;
    int drawingCodeQuitCode;  // -1: the drawing code leaves the quit message alone
    int result;
};

static const PathRow PathRows[] = {
    { "full screen", false, -1, 0 },
    { "preview", true, -1, 0 },
    // RunSaverWindow hands back whatever the quit message carries, not a fixed 0.
    { "full screen, drawing code posting quit code 5", false, 5, 5 },
};

TEST_CASE(message_path_order)
{
    SaverState.instance = GetModuleHandleA(nullptr);
    const SaverStateRecord pristine = SaverState;
    harness::HookRoutine(RealDefWindowProcA, "USER32.dll", "DefWindowProcA", RecordDefWindowProcA);
    sequence::SetFilter(IsPathMessage);
    for (const PathRow& row : PathRows) {
        sequence::Clear();
        Stage = StageFacts();
        DrawingCodeQuitCode = row.drawingCodeQuitCode;
        CHECK(PlaceCursor(CursorAtStart), "%s: the cursor could not be placed at (%ld,%ld)", row.name, CursorAtStart.x,
              CursorAtStart.y);
        HWND parent = row.preview ? CreatePreviewParent() : nullptr;
        pathParent = parent;

        int result = RunSaverWindow(parent);
        CHECK(result == row.result, "%s: RunSaverWindow returned %d, expected %d", row.name, result, row.result);
        CHECK_SEQUENCE(ExpectedPath, row.name);

        const char* title = row.preview ? SAVER_PREVIEW_TITLE : SAVER_FULLSCREEN_TITLE;
        CHECK(Stage.previewAtFirstMessage == (row.preview ? TRUE : FALSE),
              "%s: isPreview was %d when the first message arrived", row.name, Stage.previewAtFirstMessage);
        // DefWindowProcA's WM_NCCREATE is what sets the title given to CreateWindowExA.
        CHECK(Stage.titleBeforeNcCreate[0] == '\0' && strcmp(Stage.titleAfterNcCreate, title) == 0,
              "%s: title \"%s\" before WM_NCCREATE went on, \"%s\" after", row.name, Stage.titleBeforeNcCreate,
              Stage.titleAfterNcCreate);
        // SaverClassProc had handled WM_CREATE (the cursor recorded) before the drawing code saw it, and
        // the window's creation had not returned yet.
        CHECK(Stage.cursorAtCreate.x == CursorAtStart.x && Stage.cursorAtCreate.y == CursorAtStart.y,
              "%s: lastCursor was (%ld,%ld) when ScreenSaverProc saw WM_CREATE", row.name, Stage.cursorAtCreate.x,
              Stage.cursorAtCreate.y);
        CHECK(Stage.saverWindowAtCreate == nullptr, "%s: saverWindow was already set during WM_CREATE", row.name);
        CHECK(Stage.createChecked && strcmp(Stage.createTitle, title) == 0 &&
                  strcmp(Stage.createClass, SAVER_CLASS_NAME) == 0,
              "%s: created as \"%s\" of class \"%s\"", row.name, Stage.createTitle, Stage.createClass);
        CHECK(Stage.createInstance == SaverState.instance && Stage.createMenu == nullptr &&
                  Stage.createParams == nullptr,
              "%s: created with instance %p, menu %p, creation data %p", row.name,
              static_cast<void*>(Stage.createInstance), static_cast<void*>(Stage.createMenu), Stage.createParams);
        // SaverClassProc had posted the quit message with 0 before the drawing code saw WM_DESTROY.
        CHECK(Stage.quitPostedAtDestroy && Stage.quitCodeAtDestroy == 0,
              "%s: at WM_DESTROY the quit message %s (parameter %lu)", row.name,
              Stage.quitPostedAtDestroy ? "was posted" : "was not posted",
              static_cast<unsigned long>(Stage.quitCodeAtDestroy));

        if (parent != nullptr)
            DestroyWindow(parent);
        UnregisterClassA(SAVER_CLASS_NAME, SaverState.instance);
        SaverState = pristine;
    }
}
