// The wrapper's entry in the user's list of XScreensaver's display modes (the programs resource of ~/.xscreensaver).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The entry --setup adds: XScreensaver shows it as "VOLANT.SCR" and finds the program in its own
// folder of display modes.
#define LISTING_ENTRY   "  \"VOLANT.SCR\"  volant-xscreensaver -root \\n"
#define LISTING_PROGRAM "volant-xscreensaver"

enum ListOutcome {
    LIST_ADDED,        // text holds the new file
    LIST_PRESENT,      // listed already (enabled or disabled): the file stays as it is
    LIST_NO_DEFAULTS,  // no list in the file and none in XScreensaver's defaults to start from
    LIST_NO_MEMORY,
};

struct ListEdit {
    enum ListOutcome outcome;
    int disabled;  // LIST_PRESENT: the user disabled it (a leading '-')
    char *text;    // LIST_ADDED: the whole new file, to be freed
    size_t length;
};

// The user's file (NULL when there is none) with the entry added to its list, every other line as it
// was: at the list's end, so that the index of the mode the user selected stays. A file without a
// list gets the list of XScreensaver's defaults (the "*programs" resource of its app-defaults text,
// NULL when there are none) with the entry; without a file, the file is that list alone, so that
// every other setting still follows the system's defaults.
struct ListEdit EditProgramsList(const char *file, size_t fileLength, const char *defaults, size_t defaultsLength);

// --setup's step: puts the entry into $HOME/.xscreensaver and says what it did. Returns 0 when the
// file is as it should be or was deliberately left alone, 1 when it could not be written.
int ListInXScreensaver(void);
// What --no-xscreensaver-list says instead.
void KeepXScreensaverList(void);

#ifdef __cplusplus
}
#endif
