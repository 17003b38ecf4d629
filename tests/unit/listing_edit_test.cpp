// The wrapper's entry in XScreensaver's list of display modes: where it goes, what stays, and when the file is left alone.
#include "xscreensaver/listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const Entry = "  \"VOLANT.SCR\"  volant-xscreensaver -root \\n";

// XScreensaver's app-defaults as they come: comments, other resources, the list ending without a
// continuation, and the resources that follow it.
const char* const Defaults = "! comment\n"
                             "*mode:\t\t\trandom\n"
                             "*programs:\t\t\t\\\n"
                             "\t\t\t\tmaze --root\t\t\t\\n\\\n"
                             "- GL: \t\t\t\tsuperquadrics --root\t\\n\\\n"
                             "-\t\t\t\tnoseguy --root\t\t\\n\n"
                             "\n"
                             "*hacks.antinspect.name:     Ant Inspect\n";

const char* const NewFileHead =
    "# XScreenSaver Preferences File\n"
    "# Written by volant-xscreensaver --setup: the display modes of XScreensaver's defaults and VOLANT.SCR.\n"
    "# Every other setting follows the system's defaults until xscreensaver-settings writes it here.\n\n";

// A user's own file: settings around the list, a mode selected by its index, a disabled entry, the
// entries in an order of the user's own, and a visual.
const char* const UsersFile = "# XScreenSaver Preferences File\n"
                              "timeout:\t0:05:00\n"
                              "mode:\t\tone\n"
                              "selected:\t2\n"
                              "\n"
                              "programs:\t\t\t\t\t\t\t      \\\n"
                              "\t\t\t\tnoseguy --root\t\t\\n\\\n"
                              "-\t\t\t\tmaze --root\t\t\t\\n\\\n"
                              "  GL: \t\t\t\tsuperquadrics --root\t\\n\n"
                              "\n"
                              "\n"
                              "pointerHysteresis:\t10\n";

struct EditCase {
    const char* name;
    const char* file;      // nullptr: no ~/.xscreensaver
    const char* defaults;  // nullptr: no app-defaults
    ListOutcome outcome;
    int disabled;
    std::string text;  // LIST_ADDED: the whole new file
};

std::string Added(const char* lastLineEnd)
{
    return std::string(lastLineEnd) + Entry;
}

TEST(ListingEdit, AddsTheEntryOnceAndKeepsEveryOtherLine)
{
    const std::string usersFileAdded = std::string("# XScreenSaver Preferences File\n"
                                                   "timeout:\t0:05:00\n"
                                                   "mode:\t\tone\n"
                                                   "selected:\t2\n"
                                                   "\n"
                                                   "programs:\t\t\t\t\t\t\t      \\\n"
                                                   "\t\t\t\tnoseguy --root\t\t\\n\\\n"
                                                   "-\t\t\t\tmaze --root\t\t\t\\n\\\n"
                                                   "  GL: \t\t\t\tsuperquadrics --root\t\\n") +
                                       Added("\\\n") + "\n\n\npointerHysteresis:\t10\n";
    const std::string defaultsList = std::string("programs:\t\t\t\\\n"
                                                 "\t\t\t\tmaze --root\t\t\t\\n\\\n"
                                                 "- GL: \t\t\t\tsuperquadrics --root\t\\n\\\n"
                                                 "-\t\t\t\tnoseguy --root\t\t\\n") +
                                     Added("\\\n") + "\n";
    const EditCase cases[] = {
        { "no file: the defaults' list and the entry", nullptr, Defaults, LIST_ADDED, 0, NewFileHead + defaultsList },
        { "the user's list: the entry at its end", UsersFile, Defaults, LIST_ADDED, 0, usersFileAdded },
        { "the user's list, without defaults to look at", UsersFile, nullptr, LIST_ADDED, 0, usersFileAdded },
        { "a file without a list: the defaults' list after its lines", "timeout:\t0:05:00\nlock:\t\tTrue", Defaults,
          LIST_ADDED, 0, "timeout:\t0:05:00\nlock:\t\tTrue\n" + defaultsList },
        { "a last entry without its separator gets one", "programs: maze -root\n", nullptr, LIST_ADDED, 0,
          "programs: maze -root" + Added("\\n\\\n") + "\n" },
        { "an empty list", "mode: one\nprograms:\nselected: 0\n", nullptr, LIST_ADDED, 0,
          "mode: one\nprograms:" + Added("\\\n") + "\nselected: 0\n" },
        { "a list at the file's end without a newline", "programs: \\\n  maze -root \\n", nullptr, LIST_ADDED, 0,
          "programs: \\\n  maze -root \\n" + Added("\\\n") },
        { "a comment naming programs is no list", "# programs: old\nprograms: \\\n  maze -root \\n\n", nullptr,
          LIST_ADDED, 0, "# programs: old\nprograms: \\\n  maze -root \\n" + Added("\\\n") + "\n" },
        { "the last of two lists is the one that counts", "programs: a \\n\nprograms: b \\n\n", nullptr, LIST_ADDED, 0,
          "programs: a \\n\nprograms: b \\n" + Added("\\\n") + "\n" },
        { "a continued line of another resource is not a list", "text: one \\\nprograms: no\nprograms: b \\n\n",
          nullptr, LIST_ADDED, 0, "text: one \\\nprograms: no\nprograms: b \\n" + Added("\\\n") + "\n" },
        { "a program of a similar name is another one",
          "programs: \\\n  GL: volant-xscreensaver-gl -root \\n\\\n \"VOLANT.SCR\" my-volant-xscreensaver \\n\n",
          nullptr, LIST_ADDED, 0,
          "programs: \\\n  GL: volant-xscreensaver-gl -root \\n\\\n \"VOLANT.SCR\" my-volant-xscreensaver \\n" +
              Added("\\\n") + "\n" },
        { "listed already", "programs: \\\n  maze \\n\\\n  \"VOLANT.SCR\"  volant-xscreensaver -root \\n\n", Defaults,
          LIST_PRESENT, 0, "" },
        { "listed already, disabled by the user",
          "programs: \\\n  maze \\n\\\n-  \"VOLANT.SCR\"  volant-xscreensaver -root -speed 3 \\n\\\n  qix \\n\n",
          Defaults, LIST_PRESENT, 1, "" },
        { "listed by its path, with a visual", "programs: default-n: /usr/libexec/xscreensaver/volant-xscreensaver\n",
          nullptr, LIST_PRESENT, 0, "" },
        { "in the defaults already, and no list of the user's", nullptr,
          "*programs: \\\n  maze --root \\n\\\n- volant-xscreensaver --root \\n\n", LIST_PRESENT, 1, "" },
        { "no list and no defaults", "timeout: 0:05:00\n", nullptr, LIST_NO_DEFAULTS, 0, "" },
        { "no file and no defaults", nullptr, nullptr, LIST_NO_DEFAULTS, 0, "" },
        { "defaults without a list", nullptr, "*mode: random\n", LIST_NO_DEFAULTS, 0, "" },
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListEdit edit = EditProgramsList(c.file, c.file ? std::strlen(c.file) : 0, c.defaults,
                                         c.defaults ? std::strlen(c.defaults) : 0);
        EXPECT_EQ(edit.outcome, c.outcome);
        if (c.outcome == LIST_PRESENT) {
            EXPECT_EQ(edit.disabled, c.disabled);
        }
        if (c.outcome == LIST_ADDED) {
            ASSERT_NE(edit.text, nullptr);
            EXPECT_EQ(std::string(edit.text, edit.length), c.text);
            // Edited once more, the new file is left as it is: never twice.
            ListEdit again = EditProgramsList(edit.text, edit.length, c.defaults,
                                              c.defaults ? std::strlen(c.defaults) : 0);
            EXPECT_EQ(again.outcome, LIST_PRESENT);
            EXPECT_EQ(again.disabled, 0);
            std::free(again.text);
        } else {
            EXPECT_EQ(edit.text, nullptr);
        }
        std::free(edit.text);
    }
}

}  // namespace
