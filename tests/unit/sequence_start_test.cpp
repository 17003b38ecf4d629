// The starting position in the fixed sequence: which texts are a position, and the generator's jump ahead.
#include "display/sequence_start.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t Untouched = 0xA5A5A5A5u;

struct TextCase {
    const char* text;
    bool accepted;
    uint32_t draws;
};

TEST(SequenceStartText, DecimalDigitsOnlyWithinRange)
{
    const TextCase cases[] = {
        { "0", true, 0 },
        { "7", true, 7 },
        { "42", true, 42 },
        { "4294967295", true, 4294967295u },
        { "4294967294", true, 4294967294u },
        { "010", true, 10 },        // decimal, not octal
        { "0000000001", true, 1 },  // ten digits, leading zeros and all
        { "1000000000", true, 1000000000u },
        { "", false, 0 },
        { "4294967296", false, 0 },  // one past the last position
        { "9999999999", false, 0 },
        { "00000000001", false, 0 },           // eleven digits, though its value is small
        { "18446744073709551617", false, 0 },  // wraps a 64-bit reader to 1
        { "-1", false, 0 },
        { "+1", false, 0 },
        { " 1", false, 0 },
        { "1 ", false, 0 },
        { "\t1", false, 0 },
        { "1\n", false, 0 },
        { "1x", false, 0 },
        { "0x10", false, 0 },
        { "1e3", false, 0 },
        { "1.0", false, 0 },
        { "1,000", false, 0 },
        { "\xd9\xa1", false, 0 },  // an Arabic-Indic digit one
    };
    for (const TextCase& c : cases) {
        uint32_t draws = Untouched;
        EXPECT_EQ(ParseSequenceStart(c.text, &draws), c.accepted) << '"' << c.text << '"';
        EXPECT_EQ(draws, c.accepted ? c.draws : Untouched) << '"' << c.text << '"';
    }
}

TEST(SequenceStartText, NoTextIsNoPosition)
{
    uint32_t draws = Untouched;
    EXPECT_FALSE(ParseSequenceStart(nullptr, &draws));
    EXPECT_EQ(draws, Untouched);
}

uint32_t StepByStep(uint32_t state, uint32_t draws)
{
    randomState = state;
    for (uint32_t i = 0; i < draws; ++i)
        NextRandom();
    return randomState;
}

// The jump lands where the same number of single steps does, from the start state and from others,
// for counts with few and many bits set, around powers of two and past 2^16.
TEST(SequenceStartJump, MatchesSingleStepsOfNextRandom)
{
    const uint32_t counts[] = { 0, 1, 2, 3, 7, 8, 21, 255, 256, 257, 1000, 4095, 65535, 65536, 65537, 1234567 };
    const uint32_t starts[] = { 1, 0, 0xFFFFFFFFu, 0xDEADBEEFu };
    for (uint32_t start : starts)
        for (uint32_t draws : counts)
            EXPECT_EQ(AdvanceRandomState(start, draws), StepByStep(start, draws))
                << "from " << start << ", " << draws << " draws";
}

// Jumps compose: N draws and then M are N + M draws, modulo the period 2^32, so the largest
// positions agree with the step-by-step ones they are built from.
TEST(SequenceStartJump, ComposesAndWrapsAtThePeriod)
{
    const uint32_t splits[][2] = {
        { 4294967295u, 1 }, { 2147483648u, 2147483648u }, { 3000000000u, 1294967297u }, { 4000000000u, 5000 }
    };
    for (const auto& split : splits) {
        uint32_t whole = split[0] + split[1];  // wraps as the period does
        EXPECT_EQ(AdvanceRandomState(AdvanceRandomState(1, split[0]), split[1]), AdvanceRandomState(1, whole))
            << split[0] << " + " << split[1];
    }
    // The generator's full period: 2^32 draws come back to the start, and 2^32 - 1 is one short of it.
    EXPECT_EQ(AdvanceRandomState(AdvanceRandomState(1, 4294967295u), 1), 1u);
    EXPECT_EQ(AdvanceRandomState(1, 4294967295u) * RandomMultiplier + RandomIncrement, 1u);
}

// Bit 31 of the state never reaches the outputs or the lower bits, so half the period apart the
// states differ in that bit alone and every output is the same.
TEST(SequenceStartJump, PositionsHalfThePeriodApartGiveTheSameOutputs)
{
    for (uint32_t draws : { 0u, 5u, 123456789u, 2147483647u }) {
        uint32_t near = AdvanceRandomState(1, draws);
        uint32_t far = AdvanceRandomState(1, draws + 2147483648u);
        EXPECT_EQ(near ^ far, 0x80000000u) << draws;
        for (int i = 0; i < 7; ++i) {
            randomState = near;
            int32_t first = NextRandom();
            near = randomState;
            randomState = far;
            EXPECT_EQ(NextRandom(), first) << draws << ", output " << i;
            far = randomState;
        }
    }
}

// The first outputs after a position are the sequence's own outputs that far along.
TEST(SequenceStartJump, OutputsContinueTheSequence)
{
    const int32_t fromStateOne[] = { 41,    18467, 6334,  26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705,
                                     28145, 23281, 16827, 9961,  491,   2995,  11942, 4827,  5436,  32391 };
    const int total = sizeof fromStateOne / sizeof fromStateOne[0];
    for (uint32_t draws : { 0u, 1u, 7u, 13u, 20u }) {
        randomState = AdvanceRandomState(1, draws);
        for (int i = static_cast<int>(draws); i < total; ++i)
            EXPECT_EQ(NextRandom(), fromStateOne[i]) << draws << " draws, output " << i;
    }
}

}  // namespace
