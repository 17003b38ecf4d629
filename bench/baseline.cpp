// The least program that does the saver's work, for the benchmarks: a black topmost full-screen window,
// one pace timer at the stored speed and one letter per tick, ending on a key.
//
// Nothing else of the saver is here: no fault guard, no password arming, no message rules. The
// letters are the saver's own (its DrawLetter on the same sequence, so the same calls per letter, on
// a window whose class also owns its device context), so the difference between the two runs is the
// cost of everything the saver does around them.
#include <windows.h>

#include "display/draw_letter.h"
#include "display/letter_choice.h"
#include "display/pace.h"

static const char BaselineClassName[] = "VolantBaselineClass";
static const UINT_PTR PaceTimerId = 1;

static int screenWidth;
static int screenHeight;

static void PaintLetter(HWND window)
{
    HDC dc = GetDC(window);
    DrawLetter(dc, ChooseLetter(screenWidth, screenHeight));
    ReleaseDC(window, dc);
}

static LRESULT CALLBACK BaselineProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_TIMER:
        PaintLetter(window);
        return 0;
    case WM_KEYDOWN:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    int32_t speed = static_cast<int32_t>(GetPrivateProfileIntA("Screen Saver.Glyph", "Redraw Speed", 5, "control.ini"));
    screenWidth = GetSystemMetrics(SM_CXSCREEN);
    screenHeight = GetSystemMetrics(SM_CYSCREEN);

    WNDCLASSA baselineClass = {};
    baselineClass.style = CS_OWNDC;
    baselineClass.lpfnWndProc = BaselineProc;
    baselineClass.hInstance = instance;
    baselineClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    baselineClass.lpszClassName = BaselineClassName;
    if (!RegisterClassA(&baselineClass))
        return 1;
    HWND window = CreateWindowExA(WS_EX_TOPMOST, BaselineClassName, "Baseline", WS_POPUP | WS_VISIBLE, 0, 0,
                                  screenWidth, screenHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr)
        return 1;
    SetForegroundWindow(window);
    SetTimer(window, PaceTimerId, PacePeriodMs(speed), nullptr);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0))
        DispatchMessageA(&message);
    return static_cast<int>(message.wParam);
}
