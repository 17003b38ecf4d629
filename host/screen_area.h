// The rectangle a full-screen saver covers and the area its letters are placed in: plain rules on the
// screen metrics, no platform calls.
#pragma once
#include <cstdint>

// What GetSystemMetrics reports: the virtual screen (every monitor) and the primary screen.
struct ScreenMetrics {
    int32_t virtualLeft;    // SM_XVIRTUALSCREEN
    int32_t virtualTop;     // SM_YVIRTUALSCREEN
    int32_t virtualWidth;   // SM_CXVIRTUALSCREEN
    int32_t virtualHeight;  // SM_CYVIRTUALSCREEN
    int32_t primaryWidth;   // SM_CXSCREEN
    int32_t primaryHeight;  // SM_CYSCREEN
};

// A rectangle by its top-left corner and size, in screen coordinates.
struct ScreenArea {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// The full-screen window covers the virtual screen. A system that reports no virtual screen (a size of
// 0) has one monitor, the primary screen at (0, 0).
inline ScreenArea FullScreenArea(const ScreenMetrics& metrics)
{
    if (metrics.virtualWidth <= 0 || metrics.virtualHeight <= 0)
        return { 0, 0, metrics.primaryWidth, metrics.primaryHeight };
    return { metrics.virtualLeft, metrics.virtualTop, metrics.virtualWidth, metrics.virtualHeight };
}

// True when the monitors now make another rectangle than the one the window was fitted to. Nothing was
// fitted yet (a width of 0) or nothing to fit to now (an empty rectangle, while a change is under way)
// is no change.
inline bool CoveredAreaChanged(const ScreenArea& covered, const ScreenArea& now)
{
    if (covered.width <= 0 || covered.height <= 0 || now.width <= 0 || now.height <= 0)
        return false;
    return covered.left != now.left || covered.top != now.top || covered.width != now.width ||
           covered.height != now.height;
}

// Where a window of the given size stands centred in a work area (screen coordinates). One larger than
// the area keeps its top-left corner inside it, so that its caption and its first controls stay in reach.
inline ScreenArea CentredIn(const ScreenArea& work, int32_t width, int32_t height)
{
    int32_t left = work.left + (work.width - width) / 2;
    int32_t top = work.top + (work.height - height) / 2;
    return { left < work.left ? work.left : left, top < work.top ? work.top : top, width, height };
}

// Letters are placed over the window's own size, in window coordinates (0, 0 is its top-left corner).
// The preview places them over the primary screen's size and shows what falls inside it.
inline ScreenArea LetterArea(const ScreenMetrics& metrics, bool preview)
{
    if (preview)
        return { 0, 0, metrics.primaryWidth, metrics.primaryHeight };
    ScreenArea covered = FullScreenArea(metrics);
    return { 0, 0, covered.width, covered.height };
}

// The layout is looked at on the letter timer's ticks, once its interval has passed since the last look.
// A tick may come a few milliseconds before its period has passed by the tick count, and at speed 10
// the letter timer's period is the armed look's interval (one second): a tick within this slack of the
// interval counts as due, or every other look would wait a whole period more. The count wraps.
constexpr uint32_t LayoutLookSlackMs = 50;

inline bool LayoutLookIsDue(uint32_t now, uint32_t lastLook, uint32_t interval)
{
    return now - lastLook + LayoutLookSlackMs >= interval;
}
