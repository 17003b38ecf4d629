// The drawing code with real windows: the pace timer, the GDI calls of one letter, erasing, a screen without size, the starting position.
#include "display/letter_choice.h"
#include "display/sequence_start.h"
#include "harness.h"
#include "host/saver_host.h"
#include "sequence.h"
#include "stored_speed.h"

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------------------
// Saver windows as the host makes them: previews of the host's class filling a holder of the size a case
// wants, so that the drawing code runs on the host's whole message path.

static const char HolderClassName[] = "LettersTestHolder";

static HWND CreateHolder(DWORD style, int width, int height)
{
    WNDCLASSA holderClass = {};
    if (!GetClassInfoA(SaverState.instance, HolderClassName, &holderClass)) {
        holderClass.lpfnWndProc = DefWindowProcA;
        holderClass.hInstance = SaverState.instance;
        holderClass.lpszClassName = HolderClassName;
        RegisterClassA(&holderClass);
    }
    HWND holder = CreateWindowExA(0, HolderClassName, "letters test", WS_POPUP | style, 0, 0, width, height, nullptr,
                                  nullptr, SaverState.instance, nullptr);
    CHECK(holder != nullptr, "the holder was not created (error %lu)", GetLastError());
    return holder;
}

// A saver window of width x height; style WS_VISIBLE shows it.
static HWND CreateSaverLikeWindow(DWORD style, int width, int height)
{
    HWND window = CreateSaverWindow(CreateHolder(style, width, height));
    CHECK(window != nullptr, "CreateSaverWindow failed with %lu", GetLastError());
    return window;
}

// The one window the host does not make: of the saver's procedure but with no class brush, to show that
// the black of erasing comes from the drawing code.
static const char NoBrushClassName[] = "LettersEraseNone";

static HWND CreateWindowWithoutBrush(int width, int height)
{
    WNDCLASSA windowClass = {};
    windowClass.style = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = SaverClassProc;
    windowClass.hInstance = SaverState.instance;
    windowClass.lpszClassName = NoBrushClassName;
    CHECK(RegisterClassA(&windowClass) != 0, "RegisterClassA failed with %lu", GetLastError());
    HWND window = CreateWindowExA(0, NoBrushClassName, "letters test", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                  CreateHolder(WS_VISIBLE, width, height), nullptr, SaverState.instance, nullptr);
    CHECK(window != nullptr, "CreateWindowExA failed with %lu", GetLastError());
    return window;
}

// WM_DESTROY posts the quit message; it is not wanted by the next window of the case.
static void DestroyAndDrain(HWND window)
{
    HWND holder = GetParent(window);
    DestroyWindow(window);
    if (holder != nullptr)
        DestroyWindow(holder);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        ;
}

static void UseThisProgramAsTheModule()
{
    SaverState.instance = GetModuleHandleA(nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// The pace timer.

typedef UINT_PTR(WINAPI* SetTimerRoutine)(HWND, UINT_PTR, UINT, TIMERPROC);
typedef BOOL(WINAPI* KillTimerRoutine)(HWND, UINT_PTR);

struct TimerCall {
    HWND window;
    UINT_PTR id;
    UINT period;
    TIMERPROC procedure;
};

static SetTimerRoutine realSetTimer;
static KillTimerRoutine realKillTimer;
static TimerCall setTimerCalls[8];
static int setTimerCount;
static TimerCall killTimerCalls[8];
static int killTimerCount;
// What the hooked SetTimer answers for a window timer, without starting one: ticks come only from the test.
static UINT_PTR setTimerAnswer = 1;

static UINT_PTR WINAPI RecordSetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC procedure)
{
    // The test's own thread timers run for real.
    if (window == nullptr)
        return realSetTimer(window, id, period, procedure);
    if (setTimerCount < 8)
        setTimerCalls[setTimerCount] = { window, id, period, procedure };
    ++setTimerCount;
    return setTimerAnswer;
}

static BOOL WINAPI RecordKillTimer(HWND window, UINT_PTR id)
{
    if (window == nullptr)
        return realKillTimer(window, id);
    if (killTimerCount < 8)
        killTimerCalls[killTimerCount] = { window, id, 0, nullptr };
    ++killTimerCount;
    return realKillTimer(window, id);
}

static void HookTimers()
{
    harness::HookRoutine(realSetTimer, "USER32.dll", "SetTimer", RecordSetTimer);
    harness::HookRoutine(realKillTimer, "USER32.dll", "KillTimer", RecordKillTimer);
}

struct PeriodCase {
    const char* stored;       // the "Redraw Speed" text, nullptr for no entry
    UINT_PTR setTimerAnswer;  // 0: SetTimer fails
    UINT period;
};

static const PeriodCase PeriodCases[] = {
    { "1", 0x51, 100 },
    { "20", 0x51, 2000 },  // outside the dialog's range: used unchecked
    { "0", 0x51, 0 },
    { nullptr, 0x51, 500 },  // no entry: the default 5
    { "-3", 0x51, static_cast<UINT>(-300) },
    { "1", 0, 100 },  // no timer: WM_DESTROY has nothing to kill
};

TEST_CASE(pace_timer_follows_the_stored_speed_and_ends_with_the_window)
{
    UseThisProgramAsTheModule();
    HookTimers();
    CHECK(RegisterSaverClass(), "the saver class did not register");
    for (const PeriodCase& c : PeriodCases) {
        printf("  stored %s, SetTimer answers 0x%lx\n", c.stored ? c.stored : NoEntry,
               static_cast<unsigned long>(c.setTimerAnswer));
        StoreSpeed(c.stored);
        setTimerCount = killTimerCount = 0;
        setTimerAnswer = c.setTimerAnswer;

        HWND window = CreateSaverLikeWindow(0, 64, 48);
        CHECK_EQ(setTimerCount, 1);
        CHECK(setTimerCalls[0].window == window, "SetTimer got window %p, expected %p",
              static_cast<void*>(setTimerCalls[0].window), static_cast<void*>(window));
        CHECK_EQ(setTimerCalls[0].id, 1);
        CHECK_EQ(setTimerCalls[0].period, c.period);
        CHECK(setTimerCalls[0].procedure == nullptr, "SetTimer got a timer procedure");
        CHECK_EQ(killTimerCount, 0);

        DestroyAndDrain(window);
        CHECK_EQ(setTimerCount, 1);
        if (c.setTimerAnswer == 0) {
            CHECK_EQ(killTimerCount, 0);
        } else {
            // The timer is named by what SetTimer answered.
            CHECK_EQ(killTimerCount, 1);
            CHECK(killTimerCalls[0].window == window, "KillTimer got window %p, expected %p",
                  static_cast<void*>(killTimerCalls[0].window), static_cast<void*>(window));
            CHECK_EQ(killTimerCalls[0].id, c.setTimerAnswer);
        }
        ForgetStoredSpeed();
    }
}

// ---------------------------------------------------------------------------------------------------------
// The GDI calls of one letter, recorded by hooks on the program's imports as calls in the sequence record,
// each with its arguments and answer.

enum GdiCall {
    CallGetDC,
    CallSetTextColor,
    CallSetBkColor,
    CallCreateFont,
    CallSelectObject,
    CallTextOut,
    CallDeleteObject,
    CallReleaseDC
};

static const char* const GdiCallNames[] = { "GetDC",        "SetTextColor", "SetBkColor",   "CreateFontIndirectA",
                                            "SelectObject", "TextOutA",     "DeleteObject", "ReleaseDC" };

// The arguments in call order (a handle, a colour, a height, a position...), then the answer.
struct GdiEntry {
    GdiCall call;
    ULONG_PTR arguments[4];
    ULONG_PTR result;
};

static bool gdiLogging;
static int paintCalls;      // CreateFontIndirectA and TextOutA calls while logging
static ULONG_PTR lastFont;  // the answer of the last CreateFontIndirectA while logging
static LOGFONTA loggedFonts[8];
static int loggedFontCount;
static int zeroedMetric = -1;         // the GetSystemMetrics index answered with 0, -1 for none
static int zeroedVirtualMetric = -1;  // the virtual screen's metric of the same dimension, answered with 0 too
static int zeroedMetricReads;

static void DescribeGdi(const GdiEntry& entry, char* text, size_t capacity);

static void LogGdi(GdiCall call, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d, ULONG_PTR result)
{
    if (!gdiLogging)
        return;
    if (call == CallCreateFont || call == CallTextOut)
        ++paintCalls;
    if (call == CallCreateFont)
        lastFont = result;
    char text[160];
    DescribeGdi({ call, { a, b, c, d }, result }, text, sizeof text);
    sequence::RecordCall("%s", text);
}

typedef HDC(WINAPI* GetDCRoutine)(HWND);
typedef int(WINAPI* ReleaseDCRoutine)(HWND, HDC);
typedef COLORREF(WINAPI* ColorRoutine)(HDC, COLORREF);
typedef HFONT(WINAPI* CreateFontRoutine)(const LOGFONTA*);
typedef HGDIOBJ(WINAPI* SelectObjectRoutine)(HDC, HGDIOBJ);
typedef BOOL(WINAPI* TextOutRoutine)(HDC, int, int, LPCSTR, int);
typedef BOOL(WINAPI* DeleteObjectRoutine)(HGDIOBJ);
typedef int(WINAPI* GetSystemMetricsRoutine)(int);

static GetDCRoutine realGetDC;
static ReleaseDCRoutine realReleaseDC;
static ColorRoutine realSetTextColor, realSetBkColor;
static CreateFontRoutine realCreateFont;
static SelectObjectRoutine realSelectObject;
static TextOutRoutine realTextOut;
static DeleteObjectRoutine realDeleteObject;
static GetSystemMetricsRoutine realGetSystemMetrics;

static HDC WINAPI LogGetDC(HWND window)
{
    HDC dc = realGetDC(window);
    LogGdi(CallGetDC, reinterpret_cast<ULONG_PTR>(window), 0, 0, 0, reinterpret_cast<ULONG_PTR>(dc));
    return dc;
}

static int WINAPI LogReleaseDC(HWND window, HDC dc)
{
    int result = realReleaseDC(window, dc);
    LogGdi(CallReleaseDC, reinterpret_cast<ULONG_PTR>(window), reinterpret_cast<ULONG_PTR>(dc), 0, 0,
           static_cast<ULONG_PTR>(result));
    return result;
}

static COLORREF WINAPI LogSetTextColor(HDC dc, COLORREF color)
{
    COLORREF result = realSetTextColor(dc, color);
    LogGdi(CallSetTextColor, reinterpret_cast<ULONG_PTR>(dc), color, 0, 0, result);
    return result;
}

static COLORREF WINAPI LogSetBkColor(HDC dc, COLORREF color)
{
    COLORREF result = realSetBkColor(dc, color);
    LogGdi(CallSetBkColor, reinterpret_cast<ULONG_PTR>(dc), color, 0, 0, result);
    return result;
}

static HFONT WINAPI LogCreateFont(const LOGFONTA* face)
{
    HFONT font = realCreateFont(face);
    if (gdiLogging && loggedFontCount < 8)
        loggedFonts[loggedFontCount++] = *face;
    LogGdi(CallCreateFont, static_cast<ULONG_PTR>(face->lfHeight), static_cast<ULONG_PTR>(face->lfEscapement), 0, 0,
           reinterpret_cast<ULONG_PTR>(font));
    return font;
}

static HGDIOBJ WINAPI LogSelectObject(HDC dc, HGDIOBJ object)
{
    HGDIOBJ previous = realSelectObject(dc, object);
    LogGdi(CallSelectObject, reinterpret_cast<ULONG_PTR>(dc), reinterpret_cast<ULONG_PTR>(object), 0, 0,
           reinterpret_cast<ULONG_PTR>(previous));
    return previous;
}

static BOOL WINAPI LogTextOut(HDC dc, int x, int y, LPCSTR text, int count)
{
    BOOL result = realTextOut(dc, x, y, text, count);
    LogGdi(CallTextOut, reinterpret_cast<ULONG_PTR>(dc), static_cast<ULONG_PTR>(x), static_cast<ULONG_PTR>(y),
           (static_cast<ULONG_PTR>(count) << 8) | static_cast<unsigned char>(count > 0 ? text[0] : 0),
           static_cast<ULONG_PTR>(result));
    return result;
}

static BOOL WINAPI LogDeleteObject(HGDIOBJ object)
{
    BOOL result = realDeleteObject(object);
    LogGdi(CallDeleteObject, reinterpret_cast<ULONG_PTR>(object), 0, 0, 0, static_cast<ULONG_PTR>(result));
    return result;
}

static int WINAPI ZeroOneMetric(int index)
{
    if (index == zeroedMetric || index == zeroedVirtualMetric) {
        ++zeroedMetricReads;
        return 0;
    }
    return realGetSystemMetrics(index);
}

static void HookGdi()
{
    harness::HookRoutine(realGetDC, "USER32.dll", "GetDC", LogGetDC);
    harness::HookRoutine(realReleaseDC, "USER32.dll", "ReleaseDC", LogReleaseDC);
    harness::HookRoutine(realSetTextColor, "GDI32.dll", "SetTextColor", LogSetTextColor);
    harness::HookRoutine(realSetBkColor, "GDI32.dll", "SetBkColor", LogSetBkColor);
    harness::HookRoutine(realCreateFont, "GDI32.dll", "CreateFontIndirectA", LogCreateFont);
    harness::HookRoutine(realSelectObject, "GDI32.dll", "SelectObject", LogSelectObject);
    harness::HookRoutine(realTextOut, "GDI32.dll", "TextOutA", LogTextOut);
    harness::HookRoutine(realDeleteObject, "GDI32.dll", "DeleteObject", LogDeleteObject);
}

static void DescribeGdi(const GdiEntry& entry, char* text, size_t capacity)
{
    const ULONG_PTR* a = entry.arguments;
    int used = 0;
    switch (entry.call) {
    case CallGetDC:
        used = snprintf(text, capacity, "GetDC(%#lx)", a[0]);
        break;
    case CallReleaseDC:
        used = snprintf(text, capacity, "ReleaseDC(%#lx, %#lx)", a[0], a[1]);
        break;
    case CallSetTextColor:
    case CallSetBkColor:
        used = snprintf(text, capacity, "%s(%#lx, 0x%06lx)", GdiCallNames[entry.call], a[0], a[1]);
        break;
    case CallCreateFont:
        used = snprintf(text, capacity, "CreateFontIndirectA(height %ld, escapement %ld)", static_cast<long>(a[0]),
                        static_cast<long>(a[1]));
        break;
    case CallSelectObject:
        used = snprintf(text, capacity, "SelectObject(%#lx, %#lx)", a[0], a[1]);
        break;
    case CallTextOut:
        used = snprintf(text, capacity, "TextOutA(%#lx, %ld, %ld, code %lu, count %lu)", a[0], static_cast<long>(a[1]),
                        static_cast<long>(a[2]), a[3] & 0xFF, a[3] >> 8);
        break;
    case CallDeleteObject:
        used = snprintf(text, capacity, "DeleteObject(%#lx)", a[0]);
        break;
    }
    // The colour calls' answers (the previous colours) are not part of the contract.
    if (entry.call != CallSetTextColor && entry.call != CallSetBkColor)
        snprintf(text + used, capacity - used, " -> %#lx", entry.result);
}

// Checks the record against the expected calls, each described as the hooks describe what they see.
static void CheckGdiCalls(const char* what, const GdiEntry* expected, int expectedCount)
{
    static char texts[16][160];
    sequence::Entry sequence[17];
    for (int i = 0; i < expectedCount && i < 16; ++i) {
        DescribeGdi(expected[i], texts[i], sizeof texts[i]);
        sequence[i] = { 0, sequence::Call, 0, 0, 0, texts[i] };
    }
    sequence[expectedCount < 16 ? expectedCount : 16] = { 0 };
    CHECK_SEQUENCE(sequence, what);
}

// The eleven text colours by index.
static const COLORREF Palette[11] = {
    RGB(0, 0, 0),   RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(0, 0, 128),   RGB(255, 0, 0),     RGB(0, 255, 0),
    RGB(0, 0, 255), RGB(255, 255, 0), RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255),
};

struct LetterCase {
    int colorIndex;
    LONG height;
    LONG escapement;
    const char* face;
    unsigned char code;
    int x, y;        // on a 1024 x 768 screen
    WPARAM timerId;  // the tick that paints it: any identifier paints one letter
};

static const LetterCase FirstLetters[] = {
    { 8, 107, 2734, "Arial", 94, 214, 364, 1 },
    { 10, 102, 2864, "Times new roman", 70, 443, 241, 0 },
    { 6, 131, 2995, "Arial", 92, 647, 60, 0xBEEF },
};

// On a screen of another size the places follow from the sequence: the sixth and seventh of each letter's
// seven draws, taken modulo the height and the width.
static void PlaceOnThisScreen(int letter, int width, int height, int* x, int* y)
{
    UINT32 state = 1;
    int draws[7] = {};
    for (int i = 0; i <= letter; ++i) {
        for (int& draw : draws) {
            state = state * 214013u + 2531011u;
            draw = static_cast<int>((state >> 16) & 0x7FFF);
        }
    }
    *y = draws[5] % height;
    *x = draws[6] % width;
}

static void CheckLetterFont(const LOGFONTA& face, const LetterCase& letter)
{
    CHECK_EQ(face.lfHeight, letter.height);
    CHECK_EQ(face.lfWidth, 0);
    CHECK_EQ(face.lfEscapement, letter.escapement);
    CHECK_EQ(face.lfOrientation, 0);
    CHECK_EQ(face.lfWeight, 800);
    CHECK_EQ(face.lfItalic, 0);
    CHECK_EQ(face.lfUnderline, 0);
    CHECK_EQ(face.lfStrikeOut, 0);
    CHECK_EQ(face.lfCharSet, 0);
    CHECK_EQ(face.lfOutPrecision, 0);
    CHECK_EQ(face.lfClipPrecision, 0);
    CHECK_EQ(face.lfQuality, 0);
    CHECK_EQ(face.lfPitchAndFamily, 0);
    char name[LF_FACESIZE + 1] = {};
    memcpy(name, face.lfFaceName, LF_FACESIZE);
    CHECK_STR(name, letter.face);
    for (size_t i = strlen(letter.face); i < LF_FACESIZE; ++i)
        CHECK(face.lfFaceName[i] == 0, "lfFaceName[%u] is 0x%02x, expected 0", static_cast<unsigned>(i),
              static_cast<unsigned char>(face.lfFaceName[i]));
}

static int letterThreadTimer;
static int letterTicks;

// Runs inside the saver window's message loop: three letters by sent WM_TIMER, then the close.
static void CALLBACK PaintFirstLetters(HWND, UINT, UINT_PTR id, DWORD)
{
    realKillTimer(nullptr, id);
    if (letterTicks++ > 0)
        return;
    HWND window = SaverState.saverWindow;
    CHECK(window != nullptr && IsWindowVisible(window), "the saver window is not there");

    int width = GetSystemMetrics(SM_CXSCREEN);
    int height = GetSystemMetrics(SM_CYSCREEN);
    bool testScreen = width == 1024 && height == 768;
    if (!testScreen)
        printf("  note: the screen is %d x %d, not 1024 x 768; places follow from the sequence\n", width, height);

    // CS_OWNDC: every GetDC yields this one device context, and its font stays selected between messages.
    HDC ownDC = GetDC(window);
    ReleaseDC(window, ownDC);
    HGDIOBJ originalFont = GetCurrentObject(ownDC, OBJ_FONT);
    CHECK(originalFont != nullptr, "the device context holds no font");

    int index = 0;
    for (const LetterCase& letter : FirstLetters) {
        int x = letter.x, y = letter.y;
        if (!testScreen)
            PlaceOnThisScreen(index, width, height, &x, &y);
        sequence::Clear();
        lastFont = 0;
        loggedFontCount = 0;
        gdiLogging = true;
        SendMessageA(window, WM_TIMER, letter.timerId, 0);
        gdiLogging = false;

        ULONG_PTR dc = reinterpret_cast<ULONG_PTR>(ownDC);
        ULONG_PTR original = reinterpret_cast<ULONG_PTR>(originalFont);
        ULONG_PTR font = lastFont;
        CHECK(font != 0 && font != original, "letter %d: no font of its own (%#lx)", index + 1, font);
        const GdiEntry expected[] = {
            { CallGetDC, { reinterpret_cast<ULONG_PTR>(window) }, dc },
            { CallSetTextColor, { dc, Palette[letter.colorIndex] }, 0 },
            { CallSetBkColor, { dc, RGB(0, 0, 0) }, 0 },
            { CallCreateFont,
              { static_cast<ULONG_PTR>(letter.height), static_cast<ULONG_PTR>(letter.escapement) },
              font },
            { CallSelectObject, { dc, font }, original },
            { CallTextOut,
              { dc, static_cast<ULONG_PTR>(x), static_cast<ULONG_PTR>(y), (1u << 8) | letter.code },
              TRUE },
            { CallSelectObject, { dc, original }, font },
            { CallDeleteObject, { font }, TRUE },
            { CallReleaseDC, { reinterpret_cast<ULONG_PTR>(window), dc }, 1 },
        };
        char what[32];
        snprintf(what, sizeof what, "letter %d", index + 1);
        CheckGdiCalls(what, expected, sizeof expected / sizeof expected[0]);
        CHECK_EQ(loggedFontCount, 1);
        if (loggedFontCount == 1)
            CheckLetterFont(loggedFonts[0], letter);

        CHECK(GetCurrentObject(ownDC, OBJ_FONT) == originalFont, "letter %d: the original font is not selected again",
              index + 1);
        CHECK_EQ(GetObjectType(reinterpret_cast<HGDIOBJ>(font)), 0);
        ++index;
    }
    // The picture relies on the platform's defaults, which nothing changes.
    CHECK_EQ(GetBkMode(ownDC), OPAQUE);
    CHECK_EQ(GetTextAlign(ownDC), TA_LEFT | TA_TOP);
    CHECK_EQ(GetMapMode(ownDC), MM_TEXT);
    CHECK_EQ(GetGraphicsMode(ownDC), GM_COMPATIBLE);
    PostMessageA(window, WM_CLOSE, 0, 0);
}

TEST_CASE(first_three_letters_make_the_exact_gdi_calls)
{
    UseThisProgramAsTheModule();
    ForgetStoredSpeed();
    HookTimers();
    HookGdi();
    letterThreadTimer = static_cast<int>(realSetTimer(nullptr, 0, 10, PaintFirstLetters));
    CHECK(letterThreadTimer != 0, "no thread timer");
    CHECK_EQ(RunSaverWindow(nullptr), 0);
    CHECK_EQ(letterTicks, 1);
    // The pace timer was asked for (and held back by the hook, so that only the test's ticks paint).
    CHECK_EQ(setTimerCount, 1);
    CHECK_EQ(setTimerCalls[0].period, 500);
}

// ---------------------------------------------------------------------------------------------------------
// The starting position: read from the process's environment once, when the window is made.

static UINT32 StepsFromStateOne(UINT32 steps)
{
    UINT32 state = 1;
    for (UINT32 i = 0; i < steps; ++i)
        state = state * 214013u + 2531011u;
    return state;
}

struct StartCase {
    const char* text;  // the variable's value, nullptr for no variable
    UINT32 state;      // the generator's state once the window is made
};

TEST_CASE(window_creation_takes_the_starting_position_from_the_environment)
{
    static char longDigits[301];
    memset(longDigits, '0', sizeof longDigits - 1);
    longDigits[sizeof longDigits - 2] = '7';
    const StartCase cases[] = {
        { nullptr, 1 },
        { "", 1 },
        { "7", StepsFromStateOne(7) },
        { "0", 1 },
        { "0000000021", StepsFromStateOne(21) },  // ten characters: the buffer's whole room
        { "4294967295", AdvanceRandomState(1, 4294967295u) },
        { "00000000021", 1 },  // eleven: longer than any position
        { longDigits, 1 },     // far longer than the buffer
        { "0x7", 1 },
        { " 7", 1 },
    };
    UseThisProgramAsTheModule();
    ForgetStoredSpeed();
    HookTimers();
    CHECK(RegisterSaverClass(), "the saver class did not register");
    for (const StartCase& c : cases) {
        printf("  %s%.12s%s\n", c.text ? "\"" : "", c.text ? c.text : "no variable",
               c.text ? (strlen(c.text) > 12 ? "...\"" : "\"") : "");
        CHECK(SetEnvironmentVariableA(SEQUENCE_START_VARIABLE, c.text), "SetEnvironmentVariableA failed with %lu",
              GetLastError());
        randomState = 1;
        HWND window = CreateSaverLikeWindow(0, 64, 48);
        CHECK_EQ(randomState, c.state);
        // Ticks draw on from there; nothing reads the position again.
        SetEnvironmentVariableA(SEQUENCE_START_VARIABLE, "5");
        SendMessageA(window, WM_TIMER, 1, 0);
        CHECK_EQ(randomState, AdvanceRandomState(c.state, 7));
        DestroyAndDrain(window);
    }
    SetEnvironmentVariableA(SEQUENCE_START_VARIABLE, nullptr);
}

// ---------------------------------------------------------------------------------------------------------
// Erasing.

struct EraseCase {
    const char* what;
    bool blackBrush;  // the class background: the saver's black brush, or none
    LRESULT result;   // what SaverDefaultProc (the platform's default) answers for it
};

static const EraseCase EraseCases[] = {
    { "the saver's class", true, 1 },
    // Without a class brush the default erases nothing and answers 0: the black comes from the drawing code.
    { "a class without a brush", false, 0 },
};

static bool AllPixels(HDC dc, const POINT* points, int count, COLORREF color, const char* what)
{
    bool all = true;
    for (int i = 0; i < count; ++i) {
        COLORREF seen = GetPixel(dc, points[i].x, points[i].y);
        if (seen != color) {
            printf("    %s: pixel (%ld, %ld) is 0x%06lx, expected 0x%06lx\n", what, points[i].x, points[i].y, seen,
                   color);
            all = false;
        }
    }
    return all;
}

TEST_CASE(erasing_fills_the_client_area_black_and_answers_as_the_default)
{
    UseThisProgramAsTheModule();
    ForgetStoredSpeed();
    const int width = 200, height = 150;
    const POINT points[] = {
        { 0, 0 }, { width - 1, 0 }, { 0, height - 1 }, { width - 1, height - 1 }, { width / 2, height / 2 }
    };
    const int pointCount = sizeof points / sizeof points[0];
    for (const EraseCase& c : EraseCases) {
        printf("  %s\n", c.what);
        if (c.blackBrush)
            CHECK(RegisterSaverClass(), "the saver class did not register");
        HWND window = c.blackBrush ? CreateSaverLikeWindow(WS_VISIBLE, width, height)
                                   : CreateWindowWithoutBrush(width, height);
        UpdateWindow(window);

        HDC ownDC = GetDC(window);
        RECT client;
        GetClientRect(window, &client);
        FillRect(ownDC, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // Reading back works: otherwise a black answer would prove nothing.
        CHECK(AllPixels(ownDC, points, pointCount, RGB(255, 255, 255), "before"), "the white fill does not read back");

        // The device context in wParam is not the one painted.
        HDC memoryDC = CreateCompatibleDC(ownDC);
        HBITMAP bitmap = CreateCompatibleBitmap(ownDC, 4, 4);
        HGDIOBJ oldBitmap = SelectObject(memoryDC, bitmap);
        RECT small = { 0, 0, 4, 4 };
        FillRect(memoryDC, &small, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

        LRESULT result = SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memoryDC), 0);
        CHECK_EQ(result, c.result);
        CHECK(AllPixels(ownDC, points, pointCount, RGB(0, 0, 0), "after"), "the client area is not black");
        if (!c.blackBrush)
            CHECK_EQ(GetPixel(memoryDC, 1, 1), RGB(255, 255, 255));

        SelectObject(memoryDC, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(memoryDC);
        ReleaseDC(window, ownDC);
        DestroyAndDrain(window);
    }
}

// ---------------------------------------------------------------------------------------------------------
// A screen without a size.

TEST_CASE(no_letter_while_a_screen_dimension_is_zero)
{
    UseThisProgramAsTheModule();
    ForgetStoredSpeed();
    HookGdi();
    harness::HookRoutine(realGetSystemMetrics, "USER32.dll", "GetSystemMetrics", ZeroOneMetric);
    CHECK(RegisterSaverClass(), "the saver class did not register");
    // A zero virtual screen falls back to the primary screen, so both are zero for the full-screen window.
    const int zeroed[][2] = { { SM_CXSCREEN, SM_CXVIRTUALSCREEN }, { SM_CYSCREEN, SM_CYVIRTUALSCREEN } };
    for (const int* metrics : zeroed) {
        printf("  %s and its virtual screen's are 0\n", metrics[0] == SM_CXSCREEN ? "SM_CXSCREEN" : "SM_CYSCREEN");
        zeroedMetric = metrics[0];
        zeroedVirtualMetric = metrics[1];
        zeroedMetricReads = 0;
        HWND window = CreateSaverLikeWindow(WS_VISIBLE, 64, 48);
        CHECK_EQ(zeroedMetricReads, 2);
        paintCalls = 0;
        gdiLogging = true;
        // A division by zero would end the process here.
        SendMessageA(window, WM_TIMER, 1, 0);
        SendMessageA(window, WM_TIMER, 1, 0);
        gdiLogging = false;
        CHECK_EQ(paintCalls, 0);
        DestroyAndDrain(window);
    }
}
