// The speed dialog's value rules: opening a stored value and the effect of each scroll code.
#include "config/speed_rules.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(OpeningSpeed, OutsideOneToTenOpensAsFive)
{
    const struct { int32_t stored, opened; } cases[] = {
        { 1, 1 }, { 10, 10 }, { 3, 3 }, { 0, 5 }, { 11, 5 }, { -1, 5 }, { 15, 5 },
        { INT32_MAX, 5 }, { INT32_MIN, 5 },
    };
    for (auto c : cases)
        EXPECT_EQ(OpeningSpeed(c.stored), c.opened) << "stored " << c.stored;
}

struct ScrollCase {
    int32_t start;
    uint32_t code;
    uint16_t thumb;
    int32_t speed;
    bool moveThumb;
    bool answer;
};

const ScrollCase kScrolls[] = {
    { 5, ScrollLineLeft, 0, 4, true, false },
    { 5, ScrollLineRight, 0, 6, true, false },
    { 5, ScrollPageLeft, 0, 4, true, false },
    { 5, ScrollPageRight, 0, 6, true, false },
    { 1, ScrollLineLeft, 0, 1, true, false },       // saturates at the fast end
    { 1, ScrollPageLeft, 0, 1, true, false },
    { 10, ScrollLineRight, 0, 10, true, false },    // and at the slow end
    { 10, ScrollPageRight, 0, 10, true, false },
    { 5, ScrollThumbPosition, 3, 3, true, false },
    { 5, ScrollThumbPosition, 0, 1, true, false },
    { 5, ScrollThumbPosition, 11, 10, true, false },
    { 5, ScrollThumbPosition, 65535, 10, true, false }, // read as unsigned 16-bit
    { 5, ScrollThumbTrack, 9, 5, false, true },     // dragging changes nothing
    { 7, ScrollLeft, 0, 1, true, false },
    { 2, ScrollRight, 0, 10, true, false },
    { 5, ScrollEnd, 0, 5, false, true },
    { 6, 9, 2, 6, true, false },                    // unknown codes still reset the thumb
    { 6, 0xFFFF, 2, 6, true, false },
};

TEST(ScrollSpeed, EveryCode)
{
    for (const ScrollCase& c : kScrolls) {
        ScrollOutcome outcome = ScrollSpeed(c.start, c.code, c.thumb);
        EXPECT_EQ(outcome.speed, c.speed) << "start " << c.start << " code " << c.code;
        EXPECT_EQ(outcome.moveThumb, c.moveThumb) << "start " << c.start << " code " << c.code;
        EXPECT_EQ(outcome.answer, c.answer) << "start " << c.start << " code " << c.code;
    }
}

// From any start value every step ends within 1..10, without overflow at the ends of the range.
TEST(ScrollSpeed, AlwaysEndsInRange)
{
    for (int32_t start : { INT32_MIN, -5, 0, 1, 5, 10, 11, INT32_MAX }) {
        for (uint32_t code = 0; code < 12; ++code) {
            ScrollOutcome outcome = ScrollSpeed(start, code, 4);
            if (!outcome.moveThumb)
                continue;
            EXPECT_GE(outcome.speed, 1) << start << " " << code;
            EXPECT_LE(outcome.speed, 10) << start << " " << code;
        }
    }
}

}  // namespace
