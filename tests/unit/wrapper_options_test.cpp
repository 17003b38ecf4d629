// The wrapper's command line: the window id and speed as numbers, the options, and what a wrong one says.
#include "xscreensaver/wrapper_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A row for both number readers. The value counts for accepted text alone; on a refused row its 0
// is a filler that is not compared.
struct NumberCase {
    const char* text;
    bool read;
    unsigned long value;
};

TEST(WrapperNumbers, WindowIdsAreDecimalOrHexadecimalOnly)
{
    const NumberCase cases[] = {
        { "42", true, 42 },
        { "0", true, 0 },
        { "010", true, 10 },  // decimal, not octal
        { "0x2a", true, 42 },
        { "0X2A", true, 42 },
        { "0x00e00007", true, 0xe00007 },
        { "4294967295", true, 4294967295UL },
        { "", false, 0 },
        { "0x", false, 0 },
        { " 42", false, 0 },
        { "42 ", false, 0 },
        { "+42", false, 0 },
        { "-42", false, 0 },
        { "0x-2a", false, 0 },
        { "0x 2a", false, 0 },
        { "0x+2a", false, 0 },
        { "0xg", false, 0 },
        { "2a", false, 0 },
        { "0b101", false, 0 },
        { "1e3", false, 0 },
        { "\t42", false, 0 },
        { "99999999999999999999999999", false, 0 },  // beyond unsigned long
    };
    for (const NumberCase& c : cases) {
        // No row expects 12345, so a reader that refuses the text but still writes to its output,
        // even a 0, is caught: for "0x" the value must still be 12345, not the row's 0.
        unsigned long value = 12345;
        EXPECT_EQ(ReadNumber(c.text, &value) != 0, c.read) << '"' << c.text << '"';
        EXPECT_EQ(value, c.read ? c.value : 12345UL) << '"' << c.text << "\" read, or left alone when not";
    }
}

// Unlike ReadNumber, ReadDecimal refuses the 0x prefix: "0x5" fails here, while a leading zero
// still reads as decimal, so "010" gives ten.
TEST(WrapperNumbers, DecimalsTakeDigitsOnly)
{
    const NumberCase cases[] = {
        { "7", true, 7 },   { "010", true, 10 }, { "0x5", false, 0 }, { "", false, 0 },
        { "+1", false, 0 }, { " 1", false, 0 },  { "1.0", false, 0 }, { "99999999999999999999999999", false, 0 },
    };
    for (const NumberCase& c : cases) {
        unsigned long value = 12345;
        EXPECT_EQ(ReadDecimal(c.text, &value) != 0, c.read) << '"' << c.text << '"';
        EXPECT_EQ(value, c.read ? c.value : 12345UL) << '"' << c.text << '"';
    }
}

struct Parsed {
    bool ok;
    // The display pointer in here is null once Parse returns; tests read the copy below instead.
    Options options;
    std::string display;  // options.display, kept past the words it points into
    std::string error;
};

// Runs ParseOptions on a command line built from the words. They are taken by value because the
// parser wants writable char pointers and a program name in front.
Parsed Parse(std::vector<std::string> words)
{
    // The insertion has to come before the pointers are gathered: it moves the strings, and a
    // short string may keep its characters inside the object, so earlier pointers would dangle.
    words.insert(words.begin(), "volant-xscreensaver");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The closing null is there as in main's argv but is not counted: for { "--root" } the count
    // passed is 2 and argv holds three pointers.
    argv.push_back(nullptr);
    Parsed parsed{};
    char error[256] = "";
    parsed.ok = ParseOptions(static_cast<int>(words.size()), argv.data(), &parsed.options, error, sizeof error) != 0;
    parsed.error = error;
    // A std::string cannot be built from a null pointer, so a display that was not given is
    // reported as "".
    if (parsed.options.display)
        parsed.display = parsed.options.display;
    // The words end with this function, and a pointer kept into them would dangle in the caller.
    parsed.options.display = nullptr;
    return parsed;
}

TEST(WrapperOptions, DefaultsWithNoOptions)
{
    Parsed parsed = Parse({});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // Since "-window-id 0" is refused, as a later test checks, a 0 after a successful parse means
    // that no window id was given.
    EXPECT_EQ(parsed.options.windowId, 0UL);
    EXPECT_EQ(parsed.options.speed, SPEED_DEFAULT);
    EXPECT_FALSE(parsed.options.useRoot);
    EXPECT_FALSE(parsed.options.setup);
    EXPECT_FALSE(parsed.options.keepList);
    EXPECT_EQ(parsed.display, "");
}

TEST(WrapperOptions, EachOptionInBothSpellings)
{
    for (const char* dashes : { "-", "--" }) {
        const std::string d = dashes;
        Parsed parsed = Parse({ d + "window-id", "0x2a", d + "speed", "10", d + "display", ":7", d + "root" });
        ASSERT_TRUE(parsed.ok) << dashes << ": " << parsed.error;
        EXPECT_EQ(parsed.options.windowId, 42UL);
        EXPECT_EQ(parsed.options.speed, 10);
        EXPECT_EQ(parsed.display, ":7");
        EXPECT_TRUE(parsed.options.useRoot);
        parsed = Parse({ d + "setup", d + "no-xscreensaver-list" });
        ASSERT_TRUE(parsed.ok) << dashes << ": " << parsed.error;
        EXPECT_TRUE(parsed.options.setup);
        EXPECT_TRUE(parsed.options.keepList);
    }
}

struct WrongCase {
    std::vector<std::string> words;
    // It quotes the option with the dashes as typed, so a row with "--speed" expects "--speed"
    // back and not "-speed".
    const char* said;  // the whole message
};

TEST(WrapperOptions, AWrongOptionIsNamed)
{
    // The rows cover unknown words, a last option without its value, and values out of form or
    // range. "0" is a number ReadNumber accepts, yet it is refused as a window id; 0x100000000 is
    // one above the largest accepted id, 4294967295.
    const WrongCase cases[] = {
        { { "-bogus" }, "unknown option \"-bogus\"" },
        { { "--root", "--bogus" }, "unknown option \"--bogus\"" },
        { { "--" }, "unknown option \"--\"" },
        { { "root" }, "unknown option \"root\"" },
        { { "-window-id" }, "-window-id needs a value" },
        { { "--speed" }, "--speed needs a value" },
        { { "-display" }, "-display needs a value" },
        { { "-window-id", " 42" }, "-window-id needs a window id (decimal or 0x hexadecimal), not \" 42\"" },
        { { "-window-id", "+42" }, "-window-id needs a window id (decimal or 0x hexadecimal), not \"+42\"" },
        { { "-window-id", "0" }, "-window-id needs a window id (decimal or 0x hexadecimal), not \"0\"" },
        { { "-window-id", "0x100000000" },
          "-window-id needs a window id (decimal or 0x hexadecimal), not \"0x100000000\"" },
        { { "-speed", "0" }, "-speed needs a decimal number from 1 to 10, not \"0\"" },
        { { "-speed", "11" }, "-speed needs a decimal number from 1 to 10, not \"11\"" },
        { { "-speed", "0x5" }, "-speed needs a decimal number from 1 to 10, not \"0x5\"" },
    };
    for (const WrongCase& c : cases) {
        Parsed parsed = Parse(c.words);
        EXPECT_FALSE(parsed.ok) << c.said;
        EXPECT_EQ(parsed.error, c.said);
    }
}

TEST(WrapperOptions, WindowIdsAsTheReadmeSays)
{
    // Through the whole option path a leading zero still means decimal: "010" is ten, not eight.
    EXPECT_EQ(Parse({ "-window-id", "010" }).options.windowId, 10UL);
    EXPECT_EQ(Parse({ "-window-id", "4294967295" }).options.windowId, 4294967295UL);
    EXPECT_EQ(Parse({ "-speed", "05" }).options.speed, 5);
}

}  // namespace
