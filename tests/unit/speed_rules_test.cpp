// The speed dialog's value rules: opening a stored value and the effect of each scroll code.
#include "config/speed_rules.h"
#include "tests/unit/scroll_cases.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(OpeningSpeed, OutsideOneToTenOpensAsFive)
{
    const struct {
        int32_t stored, opened;
    } cases[] = {
        { 1, 1 }, { 10, 10 }, { 3, 3 }, { 0, 5 }, { 11, 5 }, { -1, 5 }, { 15, 5 }, { INT32_MAX, 5 }, { INT32_MIN, 5 },
    };
    for (auto c : cases)
        EXPECT_EQ(OpeningSpeed(c.stored), c.opened) << "stored " << c.stored;
}

TEST(ScrollSpeed, EveryCode)
{
    for (const ScrollCase& c : ScrollCases) {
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
