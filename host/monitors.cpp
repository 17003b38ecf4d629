// The screen the saver window covers: the metrics read from the platform, and the window moved and sized
// to the virtual screen when the monitors change.
#include "saver_host.h"

ScreenMetrics ReadScreenMetrics(void)
{
    ScreenMetrics metrics;
    metrics.virtualLeft = GetSystemMetrics(SM_XVIRTUALSCREEN);
    metrics.virtualTop = GetSystemMetrics(SM_YVIRTUALSCREEN);
    metrics.virtualWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    metrics.virtualHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    metrics.primaryWidth = GetSystemMetrics(SM_CXSCREEN);
    metrics.primaryHeight = GetSystemMetrics(SM_CYSCREEN);
    return metrics;
}

// The rectangle for a new full-screen window, remembered as the one it covers.
ScreenArea TakeFullScreenArea(void)
{
    SaverState.coveredArea = FullScreenArea(ReadScreenMetrics());
    return SaverState.coveredArea;
}

// A monitor added, removed, moved or set to another resolution: the window covers the new virtual screen.
// An empty rectangle (the metrics read while the change is under way) leaves the window where it is.
void CoverVirtualScreen(HWND window)
{
    ScreenArea area = FullScreenArea(ReadScreenMetrics());
    if (area.width <= 0 || area.height <= 0)
        return;
    SaverState.coveredArea = area;
    SetWindowPos(window, nullptr, area.left, area.top, area.width, area.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Not every platform announces a change of the monitor layout with WM_DISPLAYCHANGE (Wine does not when
// the X server's outputs change): a layout found changed is announced to the window, which then takes the
// path of the platform's own announcement.
void NoticeLayoutChange(HWND window)
{
    ScreenMetrics metrics = ReadScreenMetrics();
    if (!CoveredAreaChanged(SaverState.coveredArea, FullScreenArea(metrics)))
        return;
    SendMessageA(window, WM_DISPLAYCHANGE, 0, MAKELPARAM(metrics.primaryWidth, metrics.primaryHeight));
}
