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

// A monitor added, removed, moved or set to another resolution: the window covers the new virtual screen.
// An empty rectangle (the metrics read while the change is under way) leaves the window where it is.
void CoverVirtualScreen(HWND window)
{
    ScreenArea area = FullScreenArea(ReadScreenMetrics());
    if (area.width <= 0 || area.height <= 0)
        return;
    SetWindowPos(window, nullptr, area.left, area.top, area.width, area.height, SWP_NOZORDER | SWP_NOACTIVATE);
}
