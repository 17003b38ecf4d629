// The switch scan and the window-handle reader: the command-line table, every first byte, the wrap rule.
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LineCase {
    const char* line;
    RunMode mode;
    uint32_t handle;  // for the preview and change-password modes: the value read after the letter
};

const LineCase kLines[] = {
    { "", RunMode::ConfigNoOwner, 0 },
    { "-", RunMode::ConfigNoOwner, 0 },
    { "/ - /", RunMode::ConfigNoOwner, 0 },
    { "/s", RunMode::FullScreen, 0 },
    { "-S", RunMode::FullScreen, 0 },
    { "s", RunMode::FullScreen, 0 },
    { "--// s", RunMode::FullScreen, 0 },
    { "/s/p 12", RunMode::FullScreen, 0 },
    { "/c", RunMode::ConfigForeground, 0 },
    { "/c:1234", RunMode::ConfigForeground, 0 },
    { "/p 1234", RunMode::Preview, 1234 },
    { "/p1234", RunMode::Preview, 1234 },
    { "/P   1234", RunMode::Preview, 1234 },
    { "/l 1234", RunMode::Preview, 1234 },
    { "/L 1234", RunMode::Preview, 1234 },
    { "/p:1234", RunMode::Preview, 0 },
    { "/p -5", RunMode::Preview, 0 },
    { "/p", RunMode::Preview, 0 },
    { "/p 0", RunMode::Preview, 0 },
    { "/p 12ab", RunMode::Preview, 12 },
    { "/p 4294967296", RunMode::Preview, 0 },
    { "/p\t1234", RunMode::Preview, 0 },
    { "/a 1234", RunMode::ChangePassword, 1234 },
    { "/A", RunMode::ChangePassword, 0 },
    { "/a 0", RunMode::ChangePassword, 0 },
    { "/\ts", RunMode::Unknown, 0 },
    { "/x", RunMode::Unknown, 0 },
    { "/?", RunMode::Unknown, 0 },
    { "/\xC8", RunMode::Unknown, 0 },
    { "/\x80s", RunMode::Unknown, 0 },
};

TEST(SwitchScan, CommandLineTable)
{
    for (const LineCase& c : kLines) {
        SwitchScan scan = ScanSwitch(c.line);
        EXPECT_EQ(scan.mode, c.mode) << "line \"" << c.line << "\"";
        if (c.mode == RunMode::Preview || c.mode == RunMode::ChangePassword) {
            EXPECT_EQ(ParseWindowHandle(scan.rest), c.handle) << "line \"" << c.line << "\"";
        }
    }
}

// Every byte as the first significant character, with and without a prefix of skipped characters.
TEST(SwitchScan, EveryFirstByte)
{
    for (int byte = 0; byte < 256; ++byte) {
        RunMode expected;
        switch (byte) {
        case 0:
        case ' ':
        case '-':
        case '/':
            expected = RunMode::ConfigNoOwner;
            break;
        case 'C':
        case 'c':
            expected = RunMode::ConfigForeground;
            break;
        case 'S':
        case 's':
            expected = RunMode::FullScreen;
            break;
        case 'P':
        case 'p':
        case 'L':
        case 'l':
            expected = RunMode::Preview;
            break;
        case 'A':
        case 'a':
            expected = RunMode::ChangePassword;
            break;
        default:
            expected = RunMode::Unknown;
            break;
        }
        for (const char* prefix : { "", "/", " -/ " }) {
            std::string line = std::string(prefix) + static_cast<char>(byte);
            EXPECT_EQ(ScanSwitch(line.c_str()).mode, expected) << "byte " << byte << " after \"" << prefix << "\"";
        }
    }
}

TEST(SwitchScan, RestStartsAfterTheLetterAndItsSpacesOnly)
{
    EXPECT_STREQ(ScanSwitch("/p   77 x").rest, "77 x");
    EXPECT_STREQ(ScanSwitch("-a -3").rest, "-3");  // a hyphen after the letter is not skipped
    EXPECT_STREQ(ScanSwitch("/l/12").rest, "/12");
}

struct HandleCase {
    const char* text;
    uint32_t value;
};

const HandleCase kHandles[] = {
    { "", 0 },
    { "0", 0 },
    { "1234", 1234 },
    { "0001234", 1234 },
    { "4294967295", 4294967295u },
    { "4294967296", 0 },  // wraps modulo 2^32
    { "4294967297", 1 },
    { "42949672950", 4294967286u },  // 4294967295 * 10 mod 2^32
    { "99999999999999999999", 1661992959u },
    { "12ab34", 12 },  // digits after the first non-digit are not read
    { " 12", 0 },      // no blanks skipped
    { "+12", 0 },
    { "-12", 0 },
    { "0x1F", 0 },  // no other base
    { "12:34", 12 },
    { "7\xB9", 7 },  // a byte above 127 stops the digits
};

TEST(ParseWindowHandle, DigitsWrapAndStop)
{
    for (const HandleCase& c : kHandles)
        EXPECT_EQ(ParseWindowHandle(c.text), c.value) << "text \"" << c.text << "\"";
}

// Bit 31 of the 32 bits read fills the upper half of a 64-bit handle; below it the value is unchanged.
TEST(WidenWindowHandle, SignExtendsFrom32Bits)
{
    struct WidenCase {
        uint32_t value;
        int64_t handle;
    };
    static const WidenCase kWidened[] = {
        { 0, 0 },
        { 0x00010020u, 0x00010020 },
        { 0x7FFFFFFFu, 0x7FFFFFFF },
        { 0x80000000u, -0x80000000LL },
        { 0xFFFF1234u, -0xEDCCLL },
        { 0xFFFFFFFFu, -1 },
    };
    for (const WidenCase& c : kWidened)
        EXPECT_EQ(static_cast<int64_t>(WidenWindowHandle(c.value)), c.handle) << "value " << c.value;
}

}  // namespace
