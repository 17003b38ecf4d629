// The wrapper's command line and the numbers in it: plain rules, no output. Called by main.c (the
// options) and by the parts that read numbers from files and pipes (nested.c, prefix.c).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Options {
    unsigned long windowId;  // -window-id, 0 when not given
    int useRoot;             // -root
    int speed;               // -speed, the module's redraw speed (SPEED_MIN fastest, SPEED_MAX slowest)
    int setup;               // --setup
    int keepList;            // --no-xscreensaver-list: --setup leaves ~/.xscreensaver alone
    const char *display;     // -display
};

#define SPEED_MIN     1
#define SPEED_MAX     10
#define SPEED_DEFAULT 5

// A whole decimal number, or 0x and hexadecimal digits, as XScreensaver writes window ids: no sign,
// no blank, no octal ("010" is ten). Returns 1 and sets *value when text is one.
int ReadNumber(const char *text, unsigned long *value);

// Decimal digits only: "010" is ten and "0x5" no number. Returns 1 and sets *value when text is one.
int ReadDecimal(const char *text, unsigned long *value);

// Reads the command line into *options (defaults first). Returns 1, or 0 with what is wrong in error
// (the option named) for the caller to say before the usage.
int ParseOptions(int argc, char *const argv[], struct Options *options, char *error, size_t errorSize);

#ifdef __cplusplus
}
#endif
