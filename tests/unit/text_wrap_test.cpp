// The failure text's line breaking, measured in characters or bytes instead of a font's pixels.
#include "xscreensaver/text_wrap.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One unit a character, as a fixed-width font measures.
int Characters(void*, const char* text, int bytes)
{
    int count = 0;
    for (int at = 0; at < bytes; ++count) {
        int length = std::mblen(text + at, static_cast<size_t>(bytes - at));
        at += length > 0 ? length : 1;
    }
    return count;
}

int Bytes(void*, const char*, int bytes)
{
    return bytes;
}

class TextWrap : public ::testing::Test {
  protected:
    // Paths are UTF-8, and the wrapper takes the text for UTF-8 in a locale that knows no more.
    void SetUp() override
    {
        saved_ = std::setlocale(LC_CTYPE, nullptr);
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override
    {
        std::setlocale(LC_CTYPE, saved_.c_str());
    }

    static std::vector<std::string> Wrap(const char* text, int width, TextMeasure measure = Characters, int room = 16)
    {
        std::vector<TextLine> lines(static_cast<size_t>(room));
        int count = WrapText(text, width, measure, nullptr, lines.data(), room);
        std::vector<std::string> wrapped;
        for (int i = 0; i < count; ++i)
            wrapped.emplace_back(lines[i].start, static_cast<size_t>(lines[i].length));
        return wrapped;
    }

  private:
    std::string saved_;
};

using Lines = std::vector<std::string>;

struct WrapCase {
    const char* text;
    int width;
    Lines lines;
};

TEST_F(TextWrap, BreaksAtBlanksThenAfterSlashesThenAnywhere)
{
    const WrapCase cases[] = {
        { "", 10, {} },
        { "short", 10, { "short" } },
        { "exactly10!", 10, { "exactly10!" } },
        { "the saver could not start", 10, { "the saver", "could not", "start" } },
        // Blanks where a line breaks go with the break.
        { "a   b", 1, { "a", "b" } },
        // A path longer than any line is broken after a slash, not moved to a line of its own.
        { "no prefix at /home/user/.local/share/x", 16, { "no prefix at /", "home/user/", ".local/share/x" } },
        // A word that fits a line of its own goes there whole.
        { "run /usr/bin/volant --setup", 16, { "run", "/usr/bin/volant", "--setup" } },
        // A word with no blank or slash is broken where the line ends.
        { "abcdefghij", 4, { "abcd", "efgh", "ij" } },
        // Too narrow for any character: one character a line all the same.
        { "ab", 0, { "a", "b" } },
        // Characters of several bytes count as one each and are never cut.
        { "J\xc3\xb6rg M\xc3\xbcller", 4, { "J\xc3\xb6rg", "M\xc3\xbcll", "er" } },
    };
    for (const WrapCase& c : cases)
        EXPECT_EQ(Wrap(c.text, c.width), c.lines) << '"' << c.text << "\" in " << c.width;
}

TEST_F(TextWrap, ACharacterWiderThanTheLineIsKeptWhole)
{
    // Measured in bytes, "ö" (two bytes) is wider than a line of one: it is one line, not half of it.
    EXPECT_EQ(Wrap("\xc3\xb6\xc3\xa4", 1, Bytes), (Lines{ "\xc3\xb6", "\xc3\xa4" }));
    // A byte that begins no character is a line of its own, and the wrapping goes on past it.
    EXPECT_EQ(Wrap("\xff\xc3\xb6", 1, Bytes), (Lines{ "\xff", "\xc3\xb6" }));
}

TEST_F(TextWrap, StopsAtTheRoomGiven)
{
    EXPECT_EQ(Wrap("one two three four", 5, Characters, 2), (Lines{ "one", "two" }));
    EXPECT_EQ(Wrap("one", 5, Characters, 0), Lines{});
}

TEST_F(TextWrap, TheMeasureGetsItsContext)
{
    struct Measure {
        static int Scaled(void* context, const char* text, int bytes)
        {
            return *static_cast<int*>(context) * Characters(nullptr, text, bytes);
        }
    };
    int scale = 3;
    std::vector<TextLine> lines(4);
    // Three units a character: nine units hold three characters.
    int count = WrapText("abcdef", 9, Measure::Scaled, &scale, lines.data(), 4);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(lines[0].start, static_cast<size_t>(lines[0].length)), "abc");
    EXPECT_EQ(std::string(lines[1].start, static_cast<size_t>(lines[1].length)), "def");
}

}  // namespace
