// The armed saver's hold as rules: whose input passes, how a key taken reaches the saver, which system
// commands and quits are refused, and where the window stays whatever a position change asks.
#include "host/hold_rules.h"

#include <gtest/gtest.h>

namespace {

const uint32_t Own = 40;
const uint32_t Other = 77;

// One mouse event: who is in front, who is under the pointer, and whether a button went down.
struct MouseCase {
    const char* what;
    uint32_t foreground;  // the foreground window's process (0: none)
    uint32_t pointed;     // the process of the window under the pointer (0: none)
    bool press;
    HeldInput verdict;
};

// Input passes only when both processes are the saver's own; 0, for no window, is never its own.
// Whether the event is a press doesn't change if it is eaten, only which of the two eaten verdicts
// it gets, so the caller can tell a refused click from a refused move.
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

// A sequence of keys the hold took, and what its own key state then holds.
struct KeyStateCase {
    const char* what;
    // Room for four steps; shorter sequences leave the rest zero, and stepCount keeps those from
    // being replayed as a press of key 0.
    struct Step {
        uint32_t key;
        bool up;
    } steps[4];
    int stepCount;
    uint32_t looked;  // the key looked at afterwards
    // The state byte as Windows keeps it for a key: 0x80 while it is down, 0x01 while it is
    // toggled on.
    uint8_t expected;
};

// The hold gets the left or right key (0xA0, 0xA1) but the plain one (0x10) must follow, and stay
// down until both sides are up. Caps Lock toggles only on going from up to down: pressed, it is
// 0x81; three downs in a row while held still give 0x81, and the release leaves 0x01.
const KeyStateCase kKeyStates[] = {
    { "left Shift down: Shift down", { { 0xA0, false } }, 1, 0x10, 0x80 },
    { "left Shift down and up: Shift up", { { 0xA0, false }, { 0xA0, true } }, 2, 0x10, 0x00 },
    { "right Shift down: Shift down", { { 0xA1, false } }, 1, 0x10, 0x80 },
    { "both Shifts down, the left one up: Shift still down",
      { { 0xA0, false }, { 0xA1, false }, { 0xA0, true } },
      3,
      0x10,
      0x80 },
    { "both Shifts down, both up: Shift up",
      { { 0xA0, false }, { 0xA1, false }, { 0xA0, true }, { 0xA1, true } },
      4,
      0x10,
      0x00 },
    { "right Control down: Control down, not Shift", { { 0xA3, false } }, 1, 0x11, 0x80 },
    { "right Control down: Shift untouched", { { 0xA3, false } }, 1, 0x10, 0x00 },
    { "right Alt (AltGr) down: Alt down", { { 0xA5, false } }, 1, 0x12, 0x80 },
    { "left Alt down and up: Alt up", { { 0xA4, false }, { 0xA4, true } }, 2, 0x12, 0x00 },
    { "a letter down", { { 'G', false } }, 1, 'G', 0x80 },
    { "a letter down and up", { { 'G', false }, { 'G', true } }, 2, 'G', 0x00 },
    { "Caps Lock pressed: on", { { 0x14, false }, { 0x14, true } }, 2, 0x14, 0x01 },
    { "Caps Lock held: on and down", { { 0x14, false } }, 1, 0x14, 0x81 },
    { "Caps Lock repeating while held: on once", { { 0x14, false }, { 0x14, false }, { 0x14, false } }, 3, 0x14, 0x81 },
    { "Caps Lock pressed twice: off",
      { { 0x14, false }, { 0x14, true }, { 0x14, false }, { 0x14, true } },
      4,
      0x14,
      0x00 },
};

TEST(HoldRules, TheHoldKeepsTheStateOfTheKeysItTook)
{
    for (const KeyStateCase& c : kKeyStates) {
        // A fresh, all-up state for each case, so that no key or toggle is carried over from the
        // one before.
        HeldKeyState state = {};
        for (int i = 0; i < c.stepCount; ++i)
            NoteHeldKey(state, c.steps[i].key, c.steps[i].up);
        EXPECT_EQ(state.keys[c.looked], c.expected) << c.what;
    }
}

// What the translation of a key gave: count is the number of characters, 0 for none and negative
// for a dead key, as ToUnicode reports it.
struct DeliveryCase {
    const char* what;
    bool toSaverWindow;
    int count;
    uint32_t character;
    KeyDelivery delivery;
};

// The rules in order: on the saver window the key goes as a key, whatever it translates to. In the
// box a dead key gives nothing and no character gives the key. Otherwise the character goes, save
// for Return, Escape, Backspace and Tab, which must arrive as keys. Other control characters, such
// as 0x01, still go as characters.
const DeliveryCase kDeliveries[] = {
    { "a letter into the box", false, 1, 'G', KeyDelivery::AsCharacter },
    { "a shifted sign into the box", false, 1, '#', KeyDelivery::AsCharacter },
    { "a letter with a dead key before it", false, 1, 0xE9, KeyDelivery::AsCharacter },
    { "a dead key and a key it does not combine with", false, 2, '^', KeyDelivery::AsCharacter },
    { "Control and a letter", false, 1, 0x01, KeyDelivery::AsCharacter },
    { "Return: OK", false, 1, 0x0D, KeyDelivery::AsKey },
    { "Escape: Cancel", false, 1, 0x1B, KeyDelivery::AsKey },
    { "Backspace", false, 1, 0x08, KeyDelivery::AsKey },
    { "Tab", false, 1, 0x09, KeyDelivery::AsKey },
    { "Shift, an arrow, Delete: no character", false, 0, 0, KeyDelivery::AsKey },
    { "a dead key: nothing yet", false, -1, '^', KeyDelivery::Nothing },
    { "a letter on the saver window: the key asks to close", true, 1, 'G', KeyDelivery::AsKey },
    { "Shift on the saver window", true, 0, 0, KeyDelivery::AsKey },
    { "a dead key on the saver window", true, -1, '^', KeyDelivery::AsKey },
};

TEST(HoldRules, AKeyTakenReachesTheSaverAsAKeyOrAsItsCharacter)
{
    for (const DeliveryCase& c : kDeliveries)
        EXPECT_EQ(DeliveryOf(c.toSaverWindow, c.count, c.character), c.delivery) << c.what;
}

// The least that PlaceByTime needs of a waiting key: it is called with this type, so it can rely
// on nothing but a member named time.
struct TimedKey {
    uint32_t time;
};

// The waiting keys are already in order of time; place is the index to insert at, from 0 to count.
struct PlaceCase {
    const char* what;
    TimedKey waiting[4];
    int count;
    uint32_t time;
    int place;
};

// A key goes behind those of the same time, so keys typed within one tick keep their order: 120
// among 100, 120, 140 gives 2. Times are compared by their wrapped difference: 5 is 7 ticks after
// 0xFFFFFFFE and goes last, while 0xFFFFFFFA is 10 after 0xFFFFFFF0 and 9 before 3, which gives 1.
const PlaceCase kPlaces[] = {
    { "none waiting", {}, 0, 500, 0 },
    { "typed after all waiting: last", { { 100 }, { 120 }, { 140 } }, 3, 160, 3 },
    { "typed before all waiting: first", { { 100 }, { 120 }, { 140 } }, 3, 90, 0 },
    { "typed between two: between them", { { 100 }, { 120 }, { 140 } }, 3, 130, 2 },
    { "typed at the same time as one: after it", { { 100 }, { 120 }, { 140 } }, 3, 120, 2 },
    { "typed at the time of all: after them", { { 100 }, { 100 }, { 100 } }, 3, 100, 3 },
    { "after the tick count wrapped: after those before the wrap", { { 0xFFFFFFF0u }, { 0xFFFFFFFEu } }, 2, 5, 2 },
    { "just before the wrap, among keys after it", { { 0xFFFFFFF0u }, { 3 }, { 9 } }, 3, 0xFFFFFFFAu, 1 },
};

TEST(HoldRules, AKeyWaitsInTheOrderOfTheTimeItWasTyped)
{
    for (const PlaceCase& c : kPlaces)
        EXPECT_EQ(PlaceByTime(c.waiting, c.count, c.time), c.place) << c.what;
}

struct DueCase {
    const char* what;
    uint32_t typedAt;
    uint32_t now;
    bool due;
};

// The span counts as over at exactly KeyReorderSpanMs. In the last row 1000 - 1010 wraps to
// 4294967286, which as an unsigned age would look long past; the key must wait instead, so the
// difference has to be read as signed.
const DueCase kDue[] = {
    { "just typed", 1000, 1000, false },
    { "a moment short of the span", 1000, 1000 + KeyReorderSpanMs - 1, false },
    { "the span over", 1000, 1000 + KeyReorderSpanMs, true },
    { "long ago", 1000, 90000, true },
    { "the span over across the wrap", 0xFFFFFFF0u, 0xFFFFFFF0u + KeyReorderSpanMs, true },
    { "typed by a clock a little ahead of this one", 1010, 1000, false },
};

TEST(HoldRules, AKeyIsHandedOverOnceItsSpanIsOver)
{
    for (const DueCase& c : kDue)
        EXPECT_EQ(KeyIsDue(c.typedAt, c.now), c.due) << c.what;
}

struct AtOnceCase {
    const char* what;
    bool up;
    bool toSaverWindow;
    int waiting;
    bool ownForeground;
    bool atOnce;
};

// The first row meets every condition and each later one breaks a single condition, so each is
// shown to be needed by itself. A key that overtook waiting ones would break the order PlaceByTime
// keeps.
const AtOnceCase kAtOnce[] = {
    { "the key that wakes the saver", false, true, 0, true, true },
    { "let go", true, true, 0, true, false },
    { "into the box", false, false, 0, true, false },
    { "behind keys that wait", false, true, 1, true, false },
    { "while another program is in front", false, true, 0, false, false },
};

TEST(HoldRules, OnlyTheKeyThatWakesTheSaverGoesAtOnce)
{
    for (const AtOnceCase& c : kAtOnce)
        EXPECT_EQ(KeyGoesAtOnce(c.up, c.toSaverWindow, c.waiting, c.ownForeground), c.atOnce) << c.what;
}

struct CommandCase {
    uint32_t command;
    bool refused;
};

// Windows uses the low four bits of a system command for itself, so they must be masked off before
// comparing: 0xF012 & 0xFFF0 is 0xF010, a move. An exact comparison would let a caption drag
// through.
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
    // The first argument is whether the saver is locked, the second whether its window is still
    // there. Only both together refuse the quit; with the window gone, staying in the loop would
    // hold nothing.
    EXPECT_FALSE(QuitEndsTheLoop(true, true)) << "locked, the window there: another program's quit";
    EXPECT_TRUE(QuitEndsTheLoop(true, false)) << "locked, but the window has really gone";
    EXPECT_TRUE(QuitEndsTheLoop(false, true)) << "the close confirmed, or no lock";
    EXPECT_TRUE(QuitEndsTheLoop(false, false));
}

// A position change as asked, the area the saver was fitted to, and the change as it must be let
// through.
struct PositionCase {
    const char* what;
    AskedPosition asked;
    ScreenArea covered;
    AskedPosition kept;
};

const ScreenArea kCovered = { -800, 0, 1824, 768 };
// With both flags set neither place nor size is asked for, so the numbers in place mean nothing
// and must come back untouched.
const uint32_t ZOrderOnly = PositionNoMove | PositionNoSize;

// Only what the flags put in force is overwritten: a move with PositionNoSize gets left -800 and
// top 0 but keeps its width and height of 0. The hide flag is taken out in each case, even before
// an area is fitted, when the place itself is left as asked. So minimising, a hide with a move to
// -32000, turns into a plain move back over the covered area.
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
        // The flags are compared whole, so dropping the hide must neither lose nor add another
        // flag.
        EXPECT_EQ(kept.flags, c.kept.flags) << c.what;
        EXPECT_EQ(kept.place.left, c.kept.place.left) << c.what;
        EXPECT_EQ(kept.place.top, c.kept.place.top) << c.what;
        EXPECT_EQ(kept.place.width, c.kept.place.width) << c.what;
        EXPECT_EQ(kept.place.height, c.kept.place.height) << c.what;
    }
}

}  // namespace
