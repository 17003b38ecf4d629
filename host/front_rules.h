// The armed saver's hold on the front as plain rules: whose window covers it, what a look at the front
// does, how fast the look runs and when the ticks after a take-back end. No platform calls.
#pragma once
#include <cstdint>

#include "screen_area.h"

// A window put above the saver goes back under it within this, the period of the look for one; the
// ticks after a take-back come as often.
constexpr uint32_t LookPeriodMs = 200;
// After a take-back the look runs this often for a while: a window that raises itself again is pushed
// back within tens of milliseconds each time, and the look is quiet again once it has stopped.
constexpr uint32_t FastLookPeriodMs = 15;
constexpr uint32_t FastLookSpanMs = 3000;
// Ticks after a take-back on which the keyboard focus is given again: two seconds.
constexpr uint32_t RefocusTicks = 10;

// A window above the saver covers the locked screen when it is shown and another program's, under the
// box or over it. A process id of 0 (the window has gone) is nobody's, so another program's.
inline bool CoversTheSaver(bool shown, uint32_t windowProcess, uint32_t ownProcess)
{
    return shown && windowProcess != ownProcess;
}

// The foreground is lost when another program has it, or nobody (a process id of 0): the keys then
// reach no one.
inline bool ForegroundIsLost(uint32_t foregroundProcess, uint32_t ownProcess)
{
    return foregroundProcess != ownProcess;
}

// The saver's frame covers the area it was fitted to; before any fitting (a width of 0) any frame does.
inline bool FrameCoversArea(const ScreenArea& frame, const ScreenArea& covered)
{
    return covered.width <= 0 || (frame.left == covered.left && frame.top == covered.top &&
                                  frame.width == covered.width && frame.height == covered.height);
}

// What one look at the front does.
enum class FrontStep {
    TakeBack,    // raise the saver and its box, ask the foreground again, run the look fast
    RenewFocus,  // all is well, but the focus is given away and back once more (one refocus tick spent)
    Done,        // nothing left to do
};

// The front is taken back when a restack was asked, the saver had to be shown whole again, the
// foreground is lost or another program's window covers the saver; `otherAbove` (a walk of the windows
// above the saver) is asked only when nothing else already says so. Else the refocus ticks left after
// the last take-back are spent one a look.
template <typename LookAbove>
inline FrontStep NextFrontStep(bool restackAsked, bool uncovered, bool foregroundLost, LookAbove otherAbove,
                               uint32_t refocusTicksLeft)
{
    if (restackAsked || uncovered || foregroundLost || otherAbove())
        return FrontStep::TakeBack;
    return refocusTicksLeft == 0 ? FrontStep::Done : FrontStep::RenewFocus;
}

// The ticks after a take-back: an alert whose look found something to do starts them unless they run;
// a tick whose look found nothing ends them, unless no look thread runs, when they are the look itself
// and never end.
inline bool TicksStart(bool lookDidSomething, bool ticksRunning)
{
    return lookDidSomething && !ticksRunning;
}

inline bool TicksEnd(bool lookDidSomething, bool lookThreadRuns)
{
    return !lookDidSomething && lookThreadRuns;
}

// The look runs fast until a tick count set at a take-back or a window made: the count wraps (every 49.7
// days), so it is compared by its difference.
inline uint32_t FastLookEnd(uint32_t now)
{
    return now + FastLookSpanMs;
}

inline bool LookIsFast(uint32_t fastUntil, uint32_t now)
{
    return static_cast<int32_t>(fastUntil - now) > 0;
}

// The look is fast while a take-back's span lasts, and after another program's window was made only
// while such a window is still watched (neither shown nor gone yet) within its own span: a window made
// and gone at once, as a program's passing helper windows are, costs no three seconds of fast looks.
inline bool LookIsFastNow(uint32_t takeBackFastUntil, uint32_t madeFastUntil, bool madeWatched, uint32_t now)
{
    return LookIsFast(takeBackFastUntil, now) || (madeWatched && LookIsFast(madeFastUntil, now));
}

// How long the look thread sleeps before its next look.
inline uint32_t LookSleepMs(bool fast)
{
    return fast ? FastLookPeriodMs : LookPeriodMs;
}
