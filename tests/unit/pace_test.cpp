// The pace timer's period from the stored speed: speed x 100 ms as the 32-bit product, for odd values too.
#include "display/pace.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct PaceCase {
    int32_t stored;
    uint32_t period;  // (stored x 100) modulo 2^32
};

const PaceCase kPaces[] = {
    { 1, 100 },    // the fastest the dialog offers
    { 5, 500 },    // the default
    { 10, 1000 },  // the slowest the dialog offers
    { 20, 2000 },  // above the range: used as it is
    { 0, 0 },      // what a text without digits reads as
    { -1, 4294967196u },
    { -3, 4294966996u },
    { -42949672, 96 },           // negative, yet a short period after the wrap
    { 42949673, 4 },             // huge, yet a 4 ms period after the wrap
    { INT32_MAX, 4294967196u },  // the same bits as -100
    { INT32_MIN, 0 },            // 2^31 x 100 is a multiple of 2^32
};

// Under UndefinedBehaviorSanitizer a signed overflow in forming the product would stop the test.
TEST(PacePeriod, StoredSpeedTimesOneHundredModulo2To32)
{
    for (const PaceCase& c : kPaces)
        EXPECT_EQ(PacePeriodMs(c.stored), c.period) << "stored " << c.stored;
}

}  // namespace
