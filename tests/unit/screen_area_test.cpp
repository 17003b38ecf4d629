// The full-screen rectangle and the letter area from the screen metrics: one monitor, several, a zero metric.
#include "host/screen_area.h"

#include <gtest/gtest.h>

namespace {

struct AreaCase {
    const char* layout;
    ScreenMetrics metrics;
    ScreenArea window;   // the full-screen window's rectangle
    ScreenArea letters;  // the full-screen letter area, in window coordinates
};

const AreaCase kAreas[] = {
    // One monitor: the virtual screen is the primary screen, so the window and the letters are today's.
    { "one monitor", { 0, 0, 1024, 768, 1024, 768 }, { 0, 0, 1024, 768 }, { 0, 0, 1024, 768 } },
    // A smaller second monitor on the right.
    { "side by side", { 0, 0, 1824, 768, 1024, 768 }, { 0, 0, 1824, 768 }, { 0, 0, 1824, 768 } },
    // The second monitor left of the primary: the window starts left of 0, the letters at the window's 0.
    { "left of primary", { -800, 0, 1824, 768, 1024, 768 }, { -800, 0, 1824, 768 }, { 0, 0, 1824, 768 } },
    { "above primary", { 0, -600, 1024, 1368, 1024, 768 }, { 0, -600, 1024, 1368 }, { 0, 0, 1024, 1368 } },
    // No virtual screen reported: the primary screen alone.
    { "zero width", { 0, 0, 0, 768, 1024, 768 }, { 0, 0, 1024, 768 }, { 0, 0, 1024, 768 } },
    { "zero height", { -800, 0, 1824, 0, 1024, 768 }, { 0, 0, 1024, 768 }, { 0, 0, 1024, 768 } },
    // Nothing reported at all: a size of 0, which the drawing code treats as no place for a letter.
    { "all zero", { 0, 0, 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
};

void ExpectArea(const ScreenArea& actual, const ScreenArea& expected, const char* layout, const char* what)
{
    EXPECT_EQ(actual.left, expected.left) << layout << ": " << what;
    EXPECT_EQ(actual.top, expected.top) << layout << ": " << what;
    EXPECT_EQ(actual.width, expected.width) << layout << ": " << what;
    EXPECT_EQ(actual.height, expected.height) << layout << ": " << what;
}

TEST(ScreenArea, FullScreenCoversTheVirtualScreen)
{
    for (const AreaCase& c : kAreas) {
        ExpectArea(FullScreenArea(c.metrics), c.window, c.layout, "window");
        ExpectArea(LetterArea(c.metrics, false), c.letters, c.layout, "letters");
    }
}

// The preview keeps its rule: letters over the primary screen's size, whatever the monitors.
TEST(ScreenArea, PreviewPlacesLettersOverThePrimaryScreen)
{
    for (const AreaCase& c : kAreas) {
        ScreenArea primary = { 0, 0, c.metrics.primaryWidth, c.metrics.primaryHeight };
        ExpectArea(LetterArea(c.metrics, true), primary, c.layout, "preview letters");
    }
}

struct ChangeCase {
    const char* what;
    ScreenArea covered;
    ScreenArea now;
    bool changed;
};

const ChangeCase kChanges[] = {
    { "the same monitors", { 0, 0, 1824, 768 }, { 0, 0, 1824, 768 }, false },
    { "second monitor off", { 0, 0, 1824, 768 }, { 0, 0, 1024, 768 }, true },
    { "second monitor on", { 0, 0, 1024, 768 }, { 0, 0, 1824, 768 }, true },
    { "moved to the left", { 0, 0, 1824, 768 }, { -800, 0, 1824, 768 }, true },
    { "moved above", { 0, 0, 1024, 1368 }, { 0, -600, 1024, 1368 }, true },
    { "taller", { 0, 0, 1824, 768 }, { 0, 0, 1824, 1024 }, true },
    { "no window fitted yet", { 0, 0, 0, 0 }, { 0, 0, 1024, 768 }, false },
    { "empty while changing", { 0, 0, 1824, 768 }, { 0, 0, 0, 768 }, false },
    { "zero height while changing", { 0, 0, 1824, 768 }, { 0, 0, 1824, 0 }, false },
};

TEST(ScreenArea, ChangedLayoutIsNoticed)
{
    for (const ChangeCase& c : kChanges)
        EXPECT_EQ(CoveredAreaChanged(c.covered, c.now), c.changed) << c.what;
}

struct CentreCase {
    const char* what;
    ScreenArea work;
    int32_t width, height;
    int32_t left, top;  // where the window stands
};

const CentreCase kCentres[] = {
    { "a dialog on the primary", { 0, 0, 1024, 768 }, 284, 170, 370, 299 },
    { "an odd margin rounds down", { 0, 0, 1024, 768 }, 285, 171, 369, 298 },
    { "a monitor right of the primary", { 1024, 0, 800, 600 }, 300, 200, 1274, 200 },
    { "a monitor left of the primary", { -800, 0, 800, 600 }, 300, 200, -550, 200 },
    { "a monitor above the primary", { 0, -600, 800, 600 }, 300, 200, 250, -400 },
    { "a work area below a top task bar", { 0, 40, 1024, 728 }, 200, 100, 412, 354 },
    { "exactly the work area", { 0, 0, 1024, 768 }, 1024, 768, 0, 0 },
    // Wider or taller than the area: the top-left corner stays inside it.
    { "wider than the work area", { 0, 0, 1024, 768 }, 1061, 300, 0, 234 },
    { "taller than a monitor left of the primary", { -800, 0, 800, 600 }, 300, 700, -550, 0 },
};

TEST(ScreenArea, CentredInTheWorkArea)
{
    for (const CentreCase& c : kCentres) {
        ScreenArea placed = CentredIn(c.work, c.width, c.height);
        ExpectArea(placed, { c.left, c.top, c.width, c.height }, c.what, "centred");
    }
}

}  // namespace

// The look rides on the letter timer, whose ticks can come a little early by the tick count.
TEST(ScreenArea, LayoutLookIsDueOnceItsIntervalHasAboutPassed)
{
    struct Row {
        const char* name;
        uint32_t lastLook;
        uint32_t now;
        uint32_t interval;
        bool due;
    };
    static const Row rows[] = {
        { "the interval passed", 5000, 6000, 1000, true },
        { "a tick 1 ms early", 5000, 5999, 1000, true },
        { "a tick at the edge of the slack", 5000, 5950, 1000, true },
        { "a tick just before the slack", 5000, 5949, 1000, false },
        { "half the interval", 5000, 5500, 1000, false },
        { "at the last look", 5000, 5000, 1000, false },
        { "the unarmed interval, a tick 10 ms early", 5000, 19990, 15000, true },
        { "the unarmed interval far from passed", 5000, 14000, 15000, false },
        { "across the tick count's wrap", 0xFFFFFF00u, 0x000002E8u, 1000, true },
        { "across the wrap, too early", 0xFFFFFF00u, 0x00000100u, 1000, false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(LayoutLookIsDue(row.now, row.lastLook, row.interval), row.due) << row.name;
}
