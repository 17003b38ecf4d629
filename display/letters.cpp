// The drawing code: one random, turned, extra-bold letter per tick of the pace timer, on black.
#include "../host/saver_host.h"
#include "../resources/resource.h"
#include "draw_letter.h"
#include "letter_choice.h"
#include "pace.h"
#include "sequence_start.h"
#include "speed_setting.h"

static const UINT_PTR PaceTimerId = 1;
static const int DefaultStoredSpeed = 5;

SpeedSettingRecord SpeedSetting = { DefaultStoredSpeed, "", "" };

struct LetterDisplayRecord {
    UINT_PTR timerId;
    int screenWidth;
    int screenHeight;
};

static LetterDisplayRecord LetterDisplay = { 0, 0, 0 };

LONG ReadStoredSpeed(void)
{
    LoadStringA(SaverState.instance, IDS_PROFILE_SECTION, SpeedSetting.sectionName, sizeof SpeedSetting.sectionName);
    LoadStringA(SaverState.instance, IDS_PROFILE_FILE, SpeedSetting.profileFileName,
                sizeof SpeedSetting.profileFileName);
    return static_cast<LONG>(GetPrivateProfileIntA(SpeedSetting.sectionName, SPEED_KEY_NAME, DefaultStoredSpeed,
                                                   SpeedSetting.profileFileName));
}

// The full-screen window's own size, or in the preview the primary screen's: the preview shows what
// falls inside it.
static void TakeLetterArea(void)
{
    ScreenArea area = LetterArea(ReadScreenMetrics(), SaverState.isPreview != FALSE);
    LetterDisplay.screenWidth = area.width;
    LetterDisplay.screenHeight = area.height;
}

// A host may start the letters further along the fixed sequence (each monitor and each blanking its
// own place); without a position, or with one that is not one, the letters are the sequence's own.
static void TakeSequenceStart(void)
{
    char text[SequenceStartMaxDigits + 1];
    DWORD length = GetEnvironmentVariableA(SEQUENCE_START_VARIABLE, text, sizeof text);
    uint32_t draws;
    // 0 is no variable or an empty one (the buffer holds nothing); sizeof text or more is a text too
    // long to be read.
    if (length != 0 && length < sizeof text && ParseSequenceStart(text, &draws))
        randomState = AdvanceRandomState(randomState, draws);
}

static void StartLetters(HWND window)
{
    TakeSequenceStart();
    SpeedSetting.redrawSpeed = ReadStoredSpeed();
    // The stored value is used unchecked.
    UINT period = PacePeriodMs(SpeedSetting.redrawSpeed);
    LetterDisplay.timerId = SetTimer(window, PaceTimerId, period, nullptr);
    TakeLetterArea();
}

static void StopLetters(HWND window)
{
    if (LetterDisplay.timerId != 0)
        KillTimer(window, LetterDisplay.timerId);
}

static void EraseToBlack(HWND window)
{
    HDC paintDC = GetDC(window);
    RECT clientRect;
    GetClientRect(window, &clientRect);
    FillRect(paintDC, &clientRect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(window, paintDC);
}

void DrawRandomLetter(HDC dc)
{
    DrawLetter(dc, ChooseLetter(LetterDisplay.screenWidth, LetterDisplay.screenHeight));
}

static void PaintOneLetter(HWND window)
{
    // No screen size means no place to put a letter (and nothing to divide by).
    if (LetterDisplay.screenWidth <= 0 || LetterDisplay.screenHeight <= 0)
        return;
    HDC paintDC = GetDC(window);
    DrawRandomLetter(paintDC);
    ReleaseDC(window, paintDC);
}

extern "C" LRESULT WINAPI ScreenSaverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        StartLetters(window);
        break;
    case WM_DESTROY:
        StopLetters(window);
        break;
    case WM_ERASEBKGND:
        EraseToBlack(window);
        break;
    case WM_TIMER:
        PaintOneLetter(window);
        break;
    case WM_DISPLAYCHANGE:
        TakeLetterArea();
        break;
    }
    // Every message, these five too, ends in the host's default procedure.
    return SaverDefaultProc(window, message, wParam, lParam);
}
