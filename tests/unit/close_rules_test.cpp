// The close throttle across the tick counter's wrap, and the mouse-distance rule.
#include "host/close_rules.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(TickDelta, WrapsModulo2To32)
{
    EXPECT_EQ(TickDelta(1000, 1200), 200u);
    EXPECT_EQ(TickDelta(0xFFFFFFFFu - 95, 100), 196u);
    EXPECT_EQ(TickDelta(0xFFFFFFFFu - 95, 104), 200u);
    EXPECT_EQ(TickDelta(5, 5), 0u);
    EXPECT_EQ(TickDelta(6, 5), 0xFFFFFFFFu);
}

TEST(CloseThrottle, RefusesWithin200MsOfTheLastAnswer)
{
    const struct {
        uint32_t last, now;
        bool throttled;
    } cases[] = {
        { NoPasswordRequestYet, 0, false },  // the first request always asks
        { NoPasswordRequestYet, 5, false },
        { NoPasswordRequestYet, 0xFFFFFFFEu, false },
        { 1000, 1000, true },
        { 1000, 1199, true },
        { 1000, 1200, false },
        { 4294967200u, 100, true },   // 2^32 - 96 to 100: 196 ms across the wrap
        { 4294967200u, 104, false },  // 200 ms
        { 1000, 999, false },         // a clock that went back counts as long ago
    };
    for (auto c : cases)
        EXPECT_EQ(IsCloseThrottled(c.last, c.now), c.throttled) << c.last << " -> " << c.now;
}

TEST(CursorDistance, SumOfAbsoluteDifferences)
{
    const struct {
        int32_t x0, y0, x1, y1;
        uint32_t distance;
        bool closes;
    } cases[] = {
        { 100, 100, 104, 100, 4, false },
        { 100, 100, 105, 100, 5, true },
        { 100, 100, 100, 96, 4, false },
        { 100, 100, 102, 98, 4, false },
        { 100, 100, 103, 102, 5, true },
        { 100, 100, 97, 102, 5, true },
        { 100, 100, 100, 100, 0, false },  // 3 right then 3 left
        { -10, -10, -13, -8, 5, true },
        // The differences are 32-bit: at the ends of the range they wrap instead of overflowing.
        { INT32_MIN, 0, INT32_MAX, 0, 1u, false },
        { INT32_MAX, 0, INT32_MIN, 0, 1u, false },
        { 0, INT32_MIN, 0, 0, 0x80000000u, true },
    };
    for (auto c : cases) {
        uint32_t distance = CursorDistance(c.x0, c.y0, c.x1, c.y1);
        EXPECT_EQ(distance, c.distance) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
        EXPECT_EQ(MovedBeyond(distance, DefaultMouseThreshold), c.closes);
    }
}

}  // namespace
