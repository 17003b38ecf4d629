// The fixed pseudo-random sequence and the letters it chooses.
#include "display/letter_choice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// These tests pin the shared generator and the letters drawn from it to exact values. NextRandom
// advances the global randomState, RandomBelow reduces one output to a range, and ChooseLetter
// takes several such draws in a fixed order. Because the state outlives each test, the fixture
// resets it so that results do not depend on which tests ran before.
class LetterChoice : public ::testing::Test {
  protected:
    void SetUp() override
    {
        randomState = 1;
    }
};

TEST_F(LetterChoice, FirstOutputsFromStateOne)
{
    const int32_t expected[] = { 41,    18467, 6334,  26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705,
                                 28145, 23281, 16827, 9961,  491,   2995,  11942, 4827,  5436,  32391 };
    for (int32_t value : expected)
        EXPECT_EQ(NextRandom(), value);
}

TEST_F(LetterChoice, StateAdvancesByTheLinearCongruence)
{
    // The starts include both ends of the 32-bit range, so the unsigned product has to wrap: from
    // 0xFFFFFFFF the next state is 2531011 - 214013 = 2316998, and the output is 35.
    for (uint32_t start : { 0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xDEADBEEFu }) {
        randomState = start;
        int32_t out = NextRandom();
        uint32_t next = start * 214013u + 2531011u;
        EXPECT_EQ(randomState, next);
        // The output is bits 16 to 30 of the new state; from state 1 that state is 2745024, which
        // gives 41.
        EXPECT_EQ(out, static_cast<int32_t>((next >> 16) & 0x7FFF));
    }
}

TEST_F(LetterChoice, RandomBelowTakesOneStepAndStaysInRange)
{
    EXPECT_EQ(RandomBelow(1), 0);
    EXPECT_EQ(randomState, 1u * 214013u + 2531011u);  // still advanced
    randomState = 1;
    EXPECT_EQ(RandomBelow(11), 41 % 11);
    EXPECT_EQ(RandomBelow(100), 18467 % 100);
    for (int i = 0; i < 10000; ++i) {
        int32_t v = RandomBelow(7);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
    }
}

struct ExpectedLetter {
    int colorIndex;
    int32_t height;
    int32_t escapement;
    const char* face;
    int character;
    int32_t x;
    int32_t y;
};

TEST_F(LetterChoice, FirstThreeLettersOn1024x768)
{
    // The first row uses outputs 41, 18467, 6334, 26500, 19169, 15724 and 11478: 41 % 11 = 8, 40 +
    // 18467 % 100 = 107, 6334 % 3600 = 2734, an even 26500 for Arial, 65 + 19169 % 60 = 94. The
    // sixth draw gives y (15724 % 768 = 364) and the seventh x (11478 % 1024 = 214), so swapping
    // those two calls would change the letters.
    const ExpectedLetter expected[] = {
        { 8, 107, 2734, "Arial", 94, 214, 364 },
        { 10, 102, 2864, "Times new roman", 70, 443, 241 },
        { 6, 131, 2995, "Arial", 92, 647, 60 },
    };
    for (const ExpectedLetter& e : expected) {
        LetterParams letter = ChooseLetter(1024, 768);
        EXPECT_EQ(letter.color, LetterColors[e.colorIndex]);
        EXPECT_EQ(letter.height, e.height);
        EXPECT_EQ(letter.escapement, e.escapement);
        EXPECT_STREQ(letter.faceName, e.face);
        EXPECT_EQ(static_cast<unsigned char>(letter.character), e.character);
        EXPECT_EQ(letter.x, e.x);
        EXPECT_EQ(letter.y, e.y);
    }
    // Three letters of seven draws make 21 steps, recomputed here without NextRandom.
    EXPECT_EQ(randomState, [] {
        uint32_t s = 1;
        for (int i = 0; i < 21; ++i)
            s = s * 214013u + 2531011u;
        return s;
    }()) << "seven draws per letter";
}

TEST_F(LetterChoice, ColoursAreRgbWithRedInTheLowByte)
{
    EXPECT_EQ(LetterColors[0], 0x000000u);
    EXPECT_EQ(LetterColors[1], 0x000080u);  // dark red
    EXPECT_EQ(LetterColors[3], 0x800000u);  // dark blue
    EXPECT_EQ(LetterColors[8], 0xFF00FFu);  // magenta
    EXPECT_EQ(LetterColors[9], 0xFFFF00u);  // cyan
    EXPECT_EQ(LetterColors[10], 0xFFFFFFu);
}

// Over many letters every value stays within its range, and the small screen bounds hold too.
TEST_F(LetterChoice, ValuesStayInTheirRanges)
{
    for (int i = 0; i < 20000; ++i) {
        // Widths of 1 to 5 and heights of 1 to 3 include size 1, where the only valid coordinate
        // is 0.
        int32_t w = 1 + i % 5, h = 1 + i % 3;
        LetterParams letter = ChooseLetter(w, h);
        ASSERT_GE(letter.height, 40);
        ASSERT_LE(letter.height, 139);
        ASSERT_GE(letter.escapement, 0);
        ASSERT_LE(letter.escapement, 3599);
        ASSERT_GE(static_cast<unsigned char>(letter.character), 65);
        ASSERT_LE(static_cast<unsigned char>(letter.character), 124);
        ASSERT_GE(letter.x, 0);
        ASSERT_LT(letter.x, w);
        ASSERT_GE(letter.y, 0);
        ASSERT_LT(letter.y, h);
        // This compares pointers, so the face must be an entry of LetterFaces itself, not a copy
        // of its text.
        ASSERT_TRUE(letter.faceName == LetterFaces[0] || letter.faceName == LetterFaces[1]);
    }
}

}  // namespace
