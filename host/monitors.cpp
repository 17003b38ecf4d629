// The screen the saver window covers: the metrics read from the platform, and the window moved and sized
// to the virtual screen when the monitors change.
#include "saver_host.h"

// Not every platform announces a change of the monitor layout with WM_DISPLAYCHANGE (Wine does not when
// the X server's outputs change), so the layout is looked at again this often. Each metric read costs
// Wine a round trip to its server, more than a letter does: the look is rare. While the password is on,
// the screen stays locked until it is typed, so a monitor gone must not leave a part of another uncovered,
// or the password dialog where no one sees it, for long.
static const DWORD LayoutLookIntervalMs = 15000;
static const DWORD ArmedLayoutLookIntervalMs = 1000;

static void ReadVirtualScreen(ScreenMetrics* metrics)
{
    metrics->virtualLeft = GetSystemMetrics(SM_XVIRTUALSCREEN);
    metrics->virtualTop = GetSystemMetrics(SM_YVIRTUALSCREEN);
    metrics->virtualWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    metrics->virtualHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
}

ScreenMetrics ReadScreenMetrics(void)
{
    ScreenMetrics metrics;
    ReadVirtualScreen(&metrics);
    metrics.primaryWidth = GetSystemMetrics(SM_CXSCREEN);
    metrics.primaryHeight = GetSystemMetrics(SM_CYSCREEN);
    return metrics;
}

// The rectangle for a new full-screen window, remembered as the one it covers.
ScreenArea TakeFullScreenArea(void)
{
    SaverState.lastLayoutLook = GetTickCount();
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
    KeepFrontWindowOnMonitor(window);
}

void CentreOnCursorMonitor(HWND window)
{
    POINT cursor = {};
    GetCursorPos(&cursor);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    RECT frame;
    if (!GetMonitorInfoA(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(window, &frame))
        return;
    const RECT& work = monitor.rcWork;
    ScreenArea place = CentredIn({ work.left, work.top, work.right - work.left, work.bottom - work.top },
                                 frame.right - frame.left, frame.bottom - frame.top);
    SetWindowPos(window, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The password dialog on a monitor that went away is on no screen at all: typed keys still reach it, but
// no one can see it. Whatever dialog PASSWORD.CPL shows, it comes back where the cursor is. Only while
// the check is asked is there such a window, so an idle saver does no search.
void KeepFrontWindowOnMonitor(HWND saver)
{
    if (!SaverState.checkingPassword)
        return;
    HWND front = FrontWindowOf(saver);
    if (front != saver && MonitorFromWindow(front, MONITOR_DEFAULTTONULL) == nullptr)
        CentreOnCursorMonitor(front);
}

// A layout found changed is announced to the window, which then takes the path of the platform's own
// announcement (whose parameters nothing here reads). The primary screen's size is not read: it only
// stands in for an empty virtual screen, which is no change.
void NoticeLayoutChange(HWND window)
{
    DWORD now = GetTickCount();
    DWORD interval = SaverState.verifyPassword != nullptr ? ArmedLayoutLookIntervalMs : LayoutLookIntervalMs;
    if (now - SaverState.lastLayoutLook < interval)
        return;
    SaverState.lastLayoutLook = now;
    ScreenMetrics metrics = {};
    ReadVirtualScreen(&metrics);
    if (CoveredAreaChanged(SaverState.coveredArea, FullScreenArea(metrics)))
        SendMessageA(window, WM_DISPLAYCHANGE, 0, 0);
    else
        // A monitor inside the virtual screen can go without changing its rectangle.
        KeepFrontWindowOnMonitor(window);
}
