// The line breaking of the failure text.

#include "text_wrap.h"

#include <stdlib.h>
#include <string.h>

// The bytes of the character at text: a character is never cut; a byte that is none counts alone.
static int CharacterBytes(const char *text)
{
    int bytes = mblen(text, MB_CUR_MAX);
    return bytes > 0 ? bytes : 1;
}

int WrapText(const char *text, int width, TextMeasure measure, void *context, struct TextLine *lines, int room)
{
    int count = 0;
    while (*text && count < room) {
        int length = (int)strlen(text), fits = 0, lastBlank = -1, lastSlash = -1;
        while (fits < length && measure(context, text, fits + CharacterBytes(text + fits)) <= width) {
            fits += CharacterBytes(text + fits);
            if (text[fits - 1] == ' ') lastBlank = fits - 1;
            if (text[fits - 1] == '/') lastSlash = fits;
        }
        // A word too long for any line (a path) is broken after a slash where the line ends, not
        // moved to a line of its own.
        if (fits < length) {
            const char *word = text + lastBlank + 1;
            if (lastBlank > 0 && measure(context, word, (int)strcspn(word, " ")) <= width)
                fits = lastBlank;
            else if (lastSlash > lastBlank + 1)
                fits = lastSlash;
        }
        if (fits == 0) fits = CharacterBytes(text);
        lines[count].start = text;
        lines[count++].length = fits;
        text += fits;
        while (*text == ' ') ++text;
    }
    return count;
}
