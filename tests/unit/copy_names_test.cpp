// The names of the prefix's copies, paths that must fit, and the copies that pruning keeps.
#include "xscreensaver/copy_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

TEST(CopyPaths, APathThatDoesNotFitIsAFailureNotACut)
{
    // Eight bytes hold "abc/def" and its terminator exactly; "abc/defg" would need nine, so the
    // same buffer shows both sides of the limit.
    char path[8];
    // A successful call need not reset errno, so it is cleared first; the check for 0 below then
    // shows that a path that fits leaves it alone.
    errno = 0;
    EXPECT_EQ(FitPath(path, sizeof path, "%s/%s", "abc", "def"), 1);
    EXPECT_STREQ(path, "abc/def");
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(FitPath(path, sizeof path, "%s/%s", "abc", "defg"), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // One byte has room for the terminator alone: the empty string fits and a single letter does
    // not.
    EXPECT_EQ(FitPath(path, 1, "%s", ""), 1);
    EXPECT_EQ(FitPath(path, 1, "%s", "a"), 0);
}

TEST(CopyPaths, CopyNamesBySizeSpeedAndSlot)
{
    char path[64];
    // Slot 1 is the bare name; from slot 2 on the number is appended, as in "-2" and "-16".
    ASSERT_EQ(CopyName(path, sizeof path, "/c", "0a1b", 640, 480, 5, 1), 1);
    EXPECT_STREQ(path, "/c/0a1b-640x480-speed5");
    ASSERT_EQ(CopyName(path, sizeof path, "/c", "0a1b", 1920, 1080, 10, 2), 1);
    EXPECT_STREQ(path, "/c/0a1b-1920x1080-speed10-2");
    ASSERT_EQ(CopyName(path, sizeof path, "/c", "0", 1, 1, 1, 16), 1);
    EXPECT_STREQ(path, "/c/0-1x1-speed1-16");
    // The slot's suffix counts too: the name fits without it and not with it.
    char tight[sizeof "/c/0-1x1-speed1"];
    // sizeof of the literal counts its terminator, so the array is exactly full with slot 1, and
    // the "-2" of slot 2 is two characters too many.
    EXPECT_EQ(CopyName(tight, sizeof tight, "/c", "0", 1, 1, 1, 1), 1);
    errno = 0;
    EXPECT_EQ(CopyName(tight, sizeof tight, "/c", "0", 1, 1, 1, 2), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

struct KindCase {
    const char* name;
    CopyKind kind;
    int maker;
};

TEST(CopyPaths, KindsOfEntriesByName)
{
    const KindCase cases[] = {
        { "0a1b-640x480-speed5", COPY_CURRENT, 0 },
        { "0a1b-640x480-speed5-3", COPY_CURRENT, 0 },
        { "0a1b", COPY_OLD, 0 },                  // the generation alone is no copy's name
        { "0a1bc-640x480-speed5", COPY_OLD, 0 },  // a longer generation that begins the same
        { "ffff-640x480-speed5", COPY_OLD, 0 },
        { "0a1-640x480-speed5", COPY_OLD, 0 },
        { ".making-1234-0000abcd", COPY_MAKING, 1234 },
        { ".making-x", COPY_OLD, 0 },
        { ".trash-1234-0", COPY_TRASH, 0 },
        { "thesis.txt", COPY_OLD, 0 },
    };
    for (const KindCase& c : cases) {
        // Starting from -1 shows that a maker is written for each kind: a name without one must
        // give 0, not leave the caller's value.
        int maker = -1;
        EXPECT_EQ(KindOfCopy(c.name, "0a1b", &maker), c.kind) << c.name;
        EXPECT_EQ(maker, c.maker) << c.name;
    }
}

// Takes the uses by value because ChooseKept reorders the array it is given; the callers can then
// pass one list again and again. The kept ones are read from the front.
std::vector<std::string> Kept(std::vector<CopyUse> uses, size_t kept)
{
    size_t count = ChooseKept(uses.data(), uses.size(), kept);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.emplace_back(uses[i].name);
    return names;
}

CopyUse Use(const char* name, time_t used)
{
    CopyUse use{};
    std::snprintf(use.name, sizeof use.name, "%s", name);
    use.used = used;
    return use;
}

TEST(CopyPruning, TheLatestUsedAreKept)
{
    using Names = std::vector<std::string>;
    const std::vector<CopyUse> uses = { Use("a", 300), Use("b", 100), Use("c", 500), Use("d", 0), Use("e", 400) };
    EXPECT_EQ(Kept(uses, 3), (Names{ "c", "e", "a" }));
    EXPECT_EQ(Kept(uses, 1), (Names{ "c" }));
    EXPECT_EQ(Kept(uses, 0), Names{});
    // No more than kept: all stay, latest first.
    EXPECT_EQ(Kept(uses, 5), (Names{ "c", "e", "a", "b", "d" }));
    EXPECT_EQ(Kept(uses, 8), (Names{ "c", "e", "a", "b", "d" }));
    EXPECT_EQ(Kept({}, 8), Names{});
}

TEST(CopyPruning, ThePrunedAreTheOldestUsed)
{
    std::vector<CopyUse> uses;
    // 5 and 12 have no common factor, so (i * 5) % 12 takes each of 0..11 once: the times are
    // distinct, 1000 down to 890, and out of order (1000, 950, 900, 970, ...).
    for (int i = 0; i < 12; ++i)
        uses.push_back(Use(("copy" + std::to_string(i)).c_str(), 1000 - 10 * ((i * 5) % 12)));
    size_t kept = ChooseKept(uses.data(), uses.size(), 8);
    ASSERT_EQ(kept, 8u);
    // Relies on the pruned entries still standing behind the kept ones in the same array: each of
    // the 8 kept is compared with each of the 4 after them.
    for (size_t i = 0; i < kept; ++i)
        for (size_t j = kept; j < uses.size(); ++j)
            EXPECT_GE(uses[i].used, uses[j].used) << uses[i].name << " kept, " << uses[j].name << " pruned";
}

}  // namespace
