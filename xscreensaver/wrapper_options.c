// The wrapper's command line and the numbers in it.

#include "wrapper_options.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Only the digits are handed to strtoul, which would take blanks, a sign and octal too.
static int ReadDigits(const char *digits, const char *allowed, int base, unsigned long *value)
{
    // The empty test is needed because strspn and strlen are both 0 for "", so "" and a bare "0x"
    // would otherwise pass as numbers.
    if (digits[0] == '\0' || strspn(digits, allowed) != strlen(digits)) return 0;
    // strtoul returns ULONG_MAX both for that very number and on overflow; only errno tells them
    // apart, and strtoul never clears it. On failure *value is left untouched.
    errno = 0;
    unsigned long read = strtoul(digits, NULL, base);
    if (errno != 0) return 0;
    *value = read;
    return 1;
}

int ReadNumber(const char *text, unsigned long *value)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ReadDigits(text + 2, "0123456789abcdefABCDEF", 16, value);
    return ReadDigits(text, "0123456789", 10, value);
}

int ReadDecimal(const char *text, unsigned long *value)
{
    return ReadDigits(text, "0123456789", 10, value);
}

// On failure *options may already hold the options read before the bad one. When an option is
// repeated, the last value wins.
int ParseOptions(int argc, char *const argv[], struct Options *options, char *error, size_t errorSize)
{
    *options = (struct Options){.speed = SPEED_DEFAULT};
    for (int i = 1; i < argc; ++i) {
        const char *name = argv[i];
        // XScreensaver's own modes take both -option and --option.
        if (name[0] == '-' && name[1] == '-' && name[2] != '\0') ++name;
        int takesValue = strcmp(name, "-window-id") == 0 || strcmp(name, "-speed") == 0 ||
                         strcmp(name, "-display") == 0;
        // This check lets the branches below read argv[++i] without a bounds test. The next word
        // is taken whatever it looks like: "-display -root" makes "-root" the display.
        if (takesValue && i + 1 >= argc) {
            snprintf(error, errorSize, "%s needs a value", argv[i]);
            return 0;
        }
        unsigned long value;
        if (strcmp(name, "-setup") == 0) {
            options->setup = 1;
        } else if (strcmp(name, "-no-xscreensaver-list") == 0) {
            options->keepList = 1;
        } else if (strcmp(name, "-root") == 0) {
            options->useRoot = 1;
        } else if (strcmp(name, "-window-id") == 0) {
            // Zero is refused because windowId 0 means not given. The ++i has run by the time the
            // message is built, so argv[i] there is the value.
            if (!ReadNumber(argv[++i], &value) || value == 0 || value > 0xffffffffUL) {
                snprintf(error, errorSize, "-window-id needs a window id (decimal or 0x hexadecimal), not \"%s\"",
                         argv[i]);
                return 0;
            }
            options->windowId = value;
        } else if (strcmp(name, "-speed") == 0) {
            // The range test comes before the cast to int, so the cast cannot lose digits; "05"
            // gives 5, "0x5" and "11" are refused.
            if (!ReadDecimal(argv[++i], &value) || value < SPEED_MIN || value > SPEED_MAX) {
                snprintf(error, errorSize, "-speed needs a decimal number from %d to %d, not \"%s\"", SPEED_MIN,
                         SPEED_MAX, argv[i]);
                return 0;
            }
            options->speed = (int)value;
        } else if (strcmp(name, "-display") == 0) {
            // Only the pointer is kept, so argv must outlive *options.
            options->display = argv[++i];
        } else {
            snprintf(error, errorSize, "unknown option \"%s\"", argv[i]);
            return 0;
        }
    }
    return 1;
}
