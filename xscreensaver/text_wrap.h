// The line breaking of the failure text, apart from any font: window.c passes the width of its font
// set as the measure. Plain rules, no output.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct TextLine {
    const char *start;
    int length;  // in bytes
};

// The width of the first bytes of text, in the measure's units (window.c: pixels of a font set).
typedef int (*TextMeasure)(void *context, const char *text, int bytes);

// Breaks text (in the locale's multibyte encoding) into lines no wider than width, at blanks where it
// can: a word too long for any line (a path) is broken after a slash, a character is never cut, and a
// line holds one character at least. Fills at most room lines; returns the count.
int WrapText(const char *text, int width, TextMeasure measure, void *context, struct TextLine *lines, int room);

#ifdef __cplusplus
}
#endif
