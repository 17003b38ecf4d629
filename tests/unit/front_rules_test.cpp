// The armed saver's hold on the front as rules: whose window covers it, what a look does, how fast the
// look runs and when the ticks after a take-back end.
#include "host/front_rules.h"

#include <gtest/gtest.h>

namespace {

// Two made-up process numbers; they need only differ from each other and from 0, which stands for
// no process.
const uint32_t Own = 40;
const uint32_t Other = 77;

struct CoverCase {
    const char* what;
    bool shown;
    uint32_t process;  // the window's process (0: it has gone)
    bool covers;
};

// Being shown and not belonging to the saver are both needed. Process 0 differs from Own, so a
// window whose process can't be told still covers while it is shown: the doubt goes against the
// window.
const CoverCase kCovers[] = {
    { "another program's shown window", true, Other, true },
    { "another program's hidden window", false, Other, false },
    { "the saver's own box, shown", true, Own, false },
    { "the saver's own hidden window", false, Own, false },
    { "a shown window of no process (gone)", true, 0, true },
};

TEST(FrontRules, OnlyAnotherProgramsShownWindowCoversTheSaver)
{
    for (const CoverCase& c : kCovers)
        EXPECT_EQ(CoversTheSaver(c.shown, c.process, Own), c.covers) << c.what;
}

TEST(FrontRules, TheForegroundIsLostToAnotherProgramOrToNobody)
{
    EXPECT_FALSE(ForegroundIsLost(Own, Own));
    EXPECT_TRUE(ForegroundIsLost(Other, Own));
    // With no foreground window the process is 0, which counts as lost just as another program's
    // does.
    EXPECT_TRUE(ForegroundIsLost(0, Own)) << "no foreground window";
}

struct FrameCase {
    const char* what;
    ScreenArea frame;
    ScreenArea covered;
    bool whole;
};

// The four numbers are left, top, width and height. Each failing row is off by one pixel in one of
// them, so a comparison that skipped a field would be caught. An empty covered area means there is
// nothing to compare with yet, and the frame passes.
const FrameCase kFrames[] = {
    { "the frame is the covered area", { -800, 0, 1824, 768 }, { -800, 0, 1824, 768 }, true },
    { "moved to the right", { -799, 0, 1824, 768 }, { -800, 0, 1824, 768 }, false },
    { "moved down", { -800, 1, 1824, 768 }, { -800, 0, 1824, 768 }, false },
    { "narrower", { -800, 0, 1823, 768 }, { -800, 0, 1824, 768 }, false },
    { "lower", { -800, 0, 1824, 767 }, { -800, 0, 1824, 768 }, false },
    { "nothing fitted yet: any frame", { 10, 10, 20, 20 }, { 0, 0, 0, 0 }, true },
};

TEST(FrontRules, TheSaverShowsWholeOnlyOverTheAreaItWasFittedTo)
{
    for (const FrameCase& c : kFrames)
        EXPECT_EQ(FrameCoversArea(c.frame, c.covered), c.whole) << c.what;
}

// One look's findings and the step they must lead to; otherAbove is what the walk would answer,
// whether or not it is made.
struct StepCase {
    const char* what;
    bool restack;
    bool uncovered;
    bool foregroundLost;
    bool otherAbove;
    uint32_t refocusTicksLeft;
    FrontStep step;
    bool walksAbove;  // whether the windows above the saver are looked at
};

// The rows fix the order of the rules: a restack, an uncovering or a lost foreground decides at
// once, then the walk is asked, and only when it finds nothing do the refocus ticks count. With 5
// ticks left and a window above, the step is TakeBack, not RenewFocus.
const StepCase kSteps[] = {
    { "all well, no refocus left", false, false, false, false, 0, FrontStep::Done, true },
    { "all well, refocus ticks left", false, false, false, false, 3, FrontStep::RenewFocus, true },
    { "all well, the last refocus tick", false, false, false, false, 1, FrontStep::RenewFocus, true },
    { "a restack asked", true, false, false, false, 0, FrontStep::TakeBack, false },
    { "the saver shown whole again", false, true, false, false, 0, FrontStep::TakeBack, false },
    { "the foreground lost", false, false, true, false, 0, FrontStep::TakeBack, false },
    { "another program's window above", false, false, false, true, 0, FrontStep::TakeBack, true },
    { "a window above while refocus ticks are left", false, false, false, true, 5, FrontStep::TakeBack, true },
    { "the foreground lost while refocus ticks are left", false, false, true, true, 5, FrontStep::TakeBack, false },
};

TEST(FrontRules, ALookTakesTheFrontBackRenewsTheFocusOrIsDone)
{
    for (const StepCase& c : kSteps) {
        // Counts the calls of the lambda. The walk is handed over as a function and not as a value
        // so that it can be left out when an earlier finding has already decided; the count must
        // be exactly 1 or 0.
        int walks = 0;
        FrontStep step = NextFrontStep(
            c.restack, c.uncovered, c.foregroundLost,
            [&] {
                ++walks;
                return c.otherAbove;
            },
            c.refocusTicksLeft);
        EXPECT_EQ(step, c.step) << c.what;
        EXPECT_EQ(walks, c.walksAbove ? 1 : 0) << c.what << ": the walk above the saver";
    }
}

TEST(FrontRules, TheTicksStartOnceAndEndWhenALookFindsNothing)
{
    // Ticks start only when something was done and none are running; a second start while they run
    // is refused.
    struct {
        bool didSomething;
        bool running;
        bool starts;
    } starts[] = { { true, false, true }, { true, true, false }, { false, false, false }, { false, true, false } };
    for (const auto& c : starts)
        EXPECT_EQ(TicksStart(c.didSomething, c.running), c.starts) << c.didSomething << " " << c.running;

    // The first argument says whether the look did something, the second whether a look thread
    // exists. Ticks may end only when both answers allow it, since without the thread nothing else
    // would go on looking.
    EXPECT_TRUE(TicksEnd(false, true)) << "all well, the look thread looks on";
    EXPECT_FALSE(TicksEnd(true, true)) << "something done: the ticks go on";
    EXPECT_FALSE(TicksEnd(false, false)) << "no look thread: the ticks are the look";
    EXPECT_FALSE(TicksEnd(true, false));
}

struct FastCase {
    const char* what;
    uint32_t setAt;  // the tick count of the take-back
    uint32_t now;
    bool fast;
};

// The span is half open: fast at its last millisecond, no longer fast at its end. From 0xFFFFFF00
// to 0x00000100 is 512 ticks, still within the span although the later count is the smaller
// number, so the end can't be compared with a plain less-than.
const FastCase kFast[] = {
    { "just after the take-back", 1000, 1000, true },
    { "a moment before the span ends", 1000, 1000 + FastLookSpanMs - 1, true },
    { "when the span ends", 1000, 1000 + FastLookSpanMs, false },
    { "long after", 1000, 1000 + 10 * FastLookSpanMs, false },
    { "set just before the count wraps, looked at before it", 0xFFFFFF00u, 0xFFFFFF80u, true },
    { "set just before the count wraps, looked at after it", 0xFFFFFF00u, 0x00000100u, true },
    { "set just before the count wraps, ended after it", 0xFFFFFF00u, 0xFFFFFF00u + FastLookSpanMs, false },
    { "set at the wrap", 0xFFFFFFFFu, 5, true },
};

TEST(FrontRules, TheFastLookEndsAfterItsSpanAcrossTheTickCountsWrap)
{
    // The end is worked out once from the tick of the take-back and may itself have wrapped;
    // LookIsFast gets only that end and the present count.
    for (const FastCase& c : kFast)
        EXPECT_EQ(LookIsFast(FastLookEnd(c.setAt), c.now), c.fast) << c.what;
}

// The look's pace from the span of the last take-back, that of the last window made, and whether a window
// made is still watched, at a tick count of 10000 (spans set by the tick they were set at).
struct PaceCase {
    const char* what;
    uint32_t takeBackAt;
    uint32_t madeAt;
    bool madeWatched;
    bool fast;
};

// A 0 stands for "long ago", which holds only while the span is at most 10000 ms; the rows set at
// 9000 need it longer than 1000 ms. A new FastLookSpanMs outside these limits means new numbers
// here.
const PaceCase kPace[] = {
    { "all quiet", 0, 0, false, false },
    { "a take-back lately", 9000, 0, false, true },
    { "a take-back lately, a window still watched long after its making", 9000, 0, true, true },
    { "a window made lately, still watched", 0, 9000, true, true },
    { "a window made lately, gone or shown already", 0, 9000, false, false },
    { "a window made long ago, still watched", 0, 10000 - FastLookSpanMs, true, false },
    { "a take-back and a window made, both lately, none watched", 9500, 9000, false, true },
    { "a take-back long ago, a window made lately and gone", 10000 - FastLookSpanMs, 9999, false, false },
};

// The two spans are not treated alike: a take-back keeps the look fast by itself, while a window
// made does so only as long as madeWatched is true. Either one is enough.
TEST(FrontRules, AWindowMadeRunsTheLookFastOnlyWhileItIsWatched)
{
    const uint32_t now = 10000;
    for (const PaceCase& c : kPace)
        EXPECT_EQ(LookIsFastNow(FastLookEnd(c.takeBackAt), FastLookEnd(c.madeAt), c.madeWatched, now), c.fast)
            << c.what;
}

// The periods are compared with each other and not with fixed numbers, but the refocus time is
// fixed: a change of LookPeriodMs needs a matching change of RefocusTicks, or the last check
// fails.
TEST(FrontRules, TheLookSleepsItsPeriodOrTheFastOne)
{
    EXPECT_EQ(LookSleepMs(true), FastLookPeriodMs);
    EXPECT_EQ(LookSleepMs(false), LookPeriodMs);
    EXPECT_LT(FastLookPeriodMs, LookPeriodMs);
    // The refocus ticks after a take-back span two seconds of ticks.
    EXPECT_EQ(RefocusTicks * LookPeriodMs, 2000u);
}

}  // namespace
