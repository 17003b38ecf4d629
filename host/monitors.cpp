// The screen the saver window covers: the metrics read from the platform, and the window moved and sized
// to the virtual screen when the monitors change.
#include "saver_host.h"

// Not every platform announces a change of the monitor layout with WM_DISPLAYCHANGE (Wine does not when
// the X server's outputs change), so the layout is looked at again this often. Each look costs Wine a
// round trip to its server, a tenth of a letter or less: the look is rare. While the password is on the
// screen stays locked until it is typed, and a monitor gone must not leave a part of another uncovered,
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

static BOOL CALLBACK AddMonitor(HMONITOR, HDC, LPRECT monitor, LPARAM lParam)
{
    RECT* all = reinterpret_cast<RECT*>(lParam);
    UnionRect(all, all, monitor);
    return TRUE;
}

// The virtual screen is the rectangle around every monitor. Read in one call it costs Wine one look at
// its list of monitors, where each of the four metrics costs one (about 60 us of CPU each, here).
static ScreenArea MonitorsTogether(void)
{
    RECT all = { 0, 0, 0, 0 };
    if (!EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&all)))
        return { 0, 0, 0, 0 };
    return { all.left, all.top, all.right - all.left, all.bottom - all.top };
}

// The cursor's clip rectangle is the virtual screen while nothing confines the cursor, and Wine moves it
// with a change of the monitors: asking for it is one call to Wine's server (about 23 us of CPU here,
// against 55 us for the list of monitors), cheap enough for the look every second of an armed saver.
static ScreenArea CursorClipArea(void)
{
    RECT clip;
    if (!GetClipCursor(&clip))
        return { 0, 0, 0, 0 };
    return { clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top };
}

// A layout found changed is announced to the window, which then takes the path of the platform's own
// announcement (whose parameters nothing here reads). No monitor at all (the list read while a change
// is under way) is no change. An armed saver reads the monitors only when the clip rectangle is not the
// covered one (a change, or a program that confines the cursor).
void NoticeLayoutChange(HWND window)
{
    DWORD now = GetTickCount();
    bool armed = IsArmed();
    if (!LayoutLookIsDue(now, SaverState.lastLayoutLook, armed ? ArmedLayoutLookIntervalMs : LayoutLookIntervalMs))
        return;
    SaverState.lastLayoutLook = now;
    if ((!armed || CoveredAreaChanged(SaverState.coveredArea, CursorClipArea())) &&
        CoveredAreaChanged(SaverState.coveredArea, MonitorsTogether()))
        SendMessageA(window, WM_DISPLAYCHANGE, 0, 0);
    else
        // A monitor inside the virtual screen can go without changing its rectangle.
        KeepFrontWindowOnMonitor(window);
}
