// The armed saver's hold as rules: whose input passes, which system commands and quits are refused, and
// where the window stays whatever a position change asks.
#include "host/hold_rules.h"

#include <gtest/gtest.h>

namespace {

const uint32_t Own = 40;
const uint32_t Other = 77;

struct MouseCase {
    const char* what;
    uint32_t foreground;  // the foreground window's process (0: none)
    uint32_t pointed;     // the process of the window under the pointer (0: none)
    bool press;
    HeldInput verdict;
};

const MouseCase kMouse[] = {
    { "a click on the saver, the saver in front", Own, Own, true, HeldInput::Passes },
    { "a move over the saver, the saver in front", Own, Own, false, HeldInput::Passes },
    { "a click on another program's window over the saver", Own, Other, true, HeldInput::EatenPress },
    { "a move over another program's window", Own, Other, false, HeldInput::Eaten },
    { "a click where no window is", Own, 0, true, HeldInput::EatenPress },
    { "a click on the saver, another program in front", Other, Own, true, HeldInput::EatenPress },
    { "a move over the saver, another program in front", Other, Own, false, HeldInput::Eaten },
    { "a click on the saver, no foreground window", 0, Own, true, HeldInput::EatenPress },
};

TEST(HoldRules, OnlyTheSaversMouseInputPasses)
{
    for (const MouseCase& c : kMouse)
        EXPECT_EQ(HoldMouseInput(Own, c.foreground, c.pointed, c.press), c.verdict) << c.what;
}

struct KeyCase {
    const char* what;
    bool givenAgain;
    int waiting;
    uint32_t foreground;
    bool passes;
};

const KeyCase kKeys[] = {
    { "typed, the saver in front: taken, to be given again", false, 0, Own, false },
    { "typed, another program in front", false, 0, Other, false },
    { "given again, the saver in front", true, 0, Own, true },
    { "given again, the front lost meanwhile", true, 0, Other, false },
    { "given again, no foreground window", true, 0, 0, false },
    { "given again, with a key taken again before it", true, 1, Own, false },
};

TEST(HoldRules, AKeyPassesOnlyAsTheSaverGivesItAgain)
{
    for (const KeyCase& c : kKeys)
        EXPECT_EQ(KeyPasses(c.givenAgain, c.waiting, Own, c.foreground), c.passes) << c.what;
}

struct CommandCase {
    uint32_t command;
    bool refused;
};

const CommandCase kCommands[] = {
    { 0xF000, true },   // SC_SIZE
    { 0xF008, true },   // SC_SIZE from the bottom-right corner, as the platform sends it
    { 0xF010, true },   // SC_MOVE
    { 0xF012, true },   // SC_MOVE | HTCAPTION, a drag of the caption
    { 0xF020, true },   // SC_MINIMIZE
    { 0xF030, true },   // SC_MAXIMIZE
    { 0xF032, true },   // SC_MAXIMIZE from a double click of the caption
    { 0xF120, true },   // SC_RESTORE
    { 0xF060, false },  // SC_CLOSE: the close decision's
    { 0xF140, false },  // SC_SCREENSAVE: swallowed by a rule of its own
    { 0xF100, false },  // SC_KEYMENU
    { 0xF040, false },  // SC_NEXTWINDOW
    { 0x0000, false },
};

TEST(HoldRules, CommandsThatWouldMoveOrUncoverTheSaverAreRefused)
{
    for (const CommandCase& c : kCommands)
        EXPECT_EQ(IsRefusedWhileLocked(c.command), c.refused) << std::hex << c.command;
}

TEST(HoldRules, AQuitEndsTheLoopOnlyWhenNothingIsHeld)
{
    EXPECT_FALSE(QuitEndsTheLoop(true, true)) << "locked, the window there: another program's quit";
    EXPECT_TRUE(QuitEndsTheLoop(true, false)) << "locked, but the window has really gone";
    EXPECT_TRUE(QuitEndsTheLoop(false, true)) << "the close confirmed, or no lock";
    EXPECT_TRUE(QuitEndsTheLoop(false, false));
}

struct PositionCase {
    const char* what;
    AskedPosition asked;
    ScreenArea covered;
    AskedPosition kept;
};

const ScreenArea kCovered = { -800, 0, 1824, 768 };
const uint32_t ZOrderOnly = PositionNoMove | PositionNoSize;

const PositionCase kPositions[] = {
    { "a move", { PositionNoSize, { 300, 200, 0, 0 } }, kCovered, { PositionNoSize, { -800, 0, 0, 0 } } },
    { "a size", { PositionNoMove, { 0, 0, 50, 50 } }, kCovered, { PositionNoMove, { 0, 0, 1824, 768 } } },
    { "both", { 0, { 10, 10, 50, 50 } }, kCovered, { 0, { -800, 0, 1824, 768 } } },
    { "a hide, nothing else", { ZOrderOnly | PositionHide, { 1, 2, 3, 4 } }, kCovered, { ZOrderOnly, { 1, 2, 3, 4 } } },
    { "a hide with a move (minimised)",
      { PositionHide, { -32000, -32000, 160, 28 } },
      kCovered,
      { 0, { -800, 0, 1824, 768 } } },
    { "a restack alone keeps its flags", { ZOrderOnly, { 0, 0, 0, 0 } }, kCovered, { ZOrderOnly, { 0, 0, 0, 0 } } },
    { "nothing fitted yet: the place is the caller's",
      { 0, { 0, 0, 1024, 768 } },
      { 0, 0, 0, 0 },
      { 0, { 0, 0, 1024, 768 } } },
    { "nothing fitted yet, a hide is refused all the same",
      { PositionHide, { 0, 0, 1024, 768 } },
      { 0, 0, 0, 0 },
      { 0, { 0, 0, 1024, 768 } } },
};

TEST(HoldRules, TheSaverKeepsCoveringWhateverIsAsked)
{
    for (const PositionCase& c : kPositions) {
        AskedPosition kept = KeepCovering(c.asked, c.covered);
        EXPECT_EQ(kept.flags, c.kept.flags) << c.what;
        EXPECT_EQ(kept.place.left, c.kept.place.left) << c.what;
        EXPECT_EQ(kept.place.top, c.kept.place.top) << c.what;
        EXPECT_EQ(kept.place.width, c.kept.place.width) << c.what;
        EXPECT_EQ(kept.place.height, c.kept.place.height) << c.what;
    }
}

}  // namespace
