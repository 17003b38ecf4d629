// The wait before the next password is checked: doubled with each wrong one in a row, capped, shown in whole seconds.
#include "standins/retry_wait.h"

#include <gtest/gtest.h>

namespace {

struct WaitCase {
    uint32_t wrongInARow;
    uint32_t waitMs;
};

const WaitCase kWaits[] = {
    { 0, 0 },     { 1, 1000 },  { 2, 2000 },  { 3, 4000 },   { 4, 8000 },
    { 5, 16000 }, { 6, 30000 }, { 7, 30000 }, { 33, 30000 }, { 0xFFFFFFFFu, 30000 },
};

TEST(RetryWait, DoublesWithEachWrongPasswordUpToTheCap)
{
    for (const WaitCase& c : kWaits)
        EXPECT_EQ(RetryWaitMs(c.wrongInARow), c.waitMs) << c.wrongInARow << " wrong in a row";
}

struct ShownCase {
    uint32_t leftMs;
    uint32_t seconds;
};

const ShownCase kShown[] = {
    { 0, 0 }, { 1, 1 }, { 999, 1 }, { 1000, 1 }, { 1001, 2 }, { 3999, 4 }, { 30000, 30 },
};

TEST(RetryWait, ShowsWhatIsLeftInWholeSecondsRoundedUp)
{
    for (const ShownCase& c : kShown)
        EXPECT_EQ(RetrySecondsShown(c.leftMs), c.seconds) << c.leftMs << " ms left";
}

}  // namespace
