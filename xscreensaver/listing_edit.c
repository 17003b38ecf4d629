// The editing of XScreensaver's list of display modes as text: where the list is, what it holds, and the list with the wrapper's entry added.

#include <stdlib.h>
#include <string.h>

#include "listing.h"

// One resource in a resource file: its lines from its name to the last one it continues onto (a
// line ending in a backslash goes on in the next), without that last line's newline.
struct Span {
    size_t start, valueStart, end;
};

static int IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The end of the physical line at `at`: its newline, or the end of the text.
static size_t LineEnd(const char *text, size_t length, size_t at)
{
    const char *newline = memchr(text + at, '\n', length - at);
    return newline ? (size_t)(newline - text) : length;
}

// Whether the line names the programs resource ("programs:" in ~/.xscreensaver, "*programs:" in the
// app-defaults); sets *value to the offset after its colon.
static int NamesPrograms(const char *text, size_t at, size_t end, size_t *value)
{
    while (at < end && IsBlank(text[at])) ++at;
    if (at < end && text[at] == '*') ++at;
    static const char name[] = "programs";
    if (end - at < sizeof name - 1 || memcmp(text + at, name, sizeof name - 1) != 0) return 0;
    at += sizeof name - 1;
    while (at < end && IsBlank(text[at])) ++at;
    if (at >= end || text[at] != ':') return 0;
    *value = at + 1;
    return 1;
}

// The last programs resource of the text (later ones override earlier ones), skipping comments and
// the continued lines of other resources. Returns 0 without one.
static int FindPrograms(const char *text, size_t length, struct Span *span)
{
    int found = 0;
    for (size_t at = 0; at < length;) {
        size_t start = at, end = LineEnd(text, length, at), value = 0;
        int programs = text[at] != '!' && text[at] != '#' && NamesPrograms(text, at, end, &value);
        // The resource's last line: the first that does not end in a backslash.
        while (end > start && end < length && text[end - 1] == '\\') end = LineEnd(text, length, end + 1);
        if (programs) {
            span->start = start, span->valueStart = value, span->end = end;
            found = 1;
        }
        at = end < length ? end + 1 : length;
    }
    return found;
}

// The value of a resource as XScreensaver reads it: the lines joined where a backslash continues
// them. The caller frees it.
static char *JoinedValue(const char *text, const struct Span *span, size_t *length)
{
    char *value = malloc(span->end - span->valueStart + 1);
    if (!value) return NULL;
    size_t n = 0;
    for (size_t at = span->valueStart; at < span->end; ++at) {
        if (text[at] == '\\' && at + 1 < span->end && text[at + 1] == '\n') {
            ++at;
            continue;
        }
        value[n++] = text[at];
    }
    value[n] = '\0';
    *length = n;
    return value;
}

// Looks for the wrapper among the entries of a list, which a "\n" (backslash, n) separates: each
// is [-] [visual:] ["name"] command args, the dash marking it disabled. Returns 1 when listed.
static int FindEntry(const char *value, size_t length, int *disabled)
{
    for (size_t at = 0; at < length;) {
        const char *separator = NULL;
        for (size_t i = at; i + 1 < length && !separator; ++i)
            if (value[i] == '\\' && value[i + 1] == 'n') separator = value + i;
        size_t end = separator ? (size_t)(separator - value) : length;
        size_t i = at;
        while (i < end && (IsBlank(value[i]) || value[i] == '\n')) ++i;
        int off = i < end && value[i] == '-';
        if (off) ++i;
        while (i < end && IsBlank(value[i])) ++i;
        // A visual ("GL:", "default-n:") is a word ending in a colon.
        size_t word = i;
        while (word < end && !IsBlank(value[word]) && value[word] != ':' && value[word] != '"') ++word;
        if (word < end && value[word] == ':') {
            i = word + 1;
            while (i < end && IsBlank(value[i])) ++i;
        }
        if (i < end && value[i] == '"') {
            const char *close = memchr(value + i + 1, '"', end - i - 1);
            i = close ? (size_t)(close - value) + 1 : end;
            while (i < end && IsBlank(value[i])) ++i;
        }
        size_t commandEnd = i;
        while (commandEnd < end && !IsBlank(value[commandEnd]) && value[commandEnd] != '\n') ++commandEnd;
        // The program by its name or by a path ending in it.
        size_t name = commandEnd;
        while (name > i && value[name - 1] != '/') --name;
        static const char program[] = LISTING_PROGRAM;
        if (commandEnd - name == sizeof program - 1 && memcmp(value + name, program, sizeof program - 1) == 0) {
            *disabled = off;
            return 1;
        }
        at = separator ? end + 2 : length;
    }
    return 0;
}

// Whether the list's entries end with a separator already, or there are none: then the entry
// follows at once; else a separator goes first.
static int NeedsSeparator(const char *value, size_t length)
{
    while (length > 0 && (IsBlank(value[length - 1]) || value[length - 1] == '\n')) --length;
    return length > 0 && !(length >= 2 && value[length - 2] == '\\' && value[length - 1] == 'n');
}

struct Text {
    char *bytes;
    size_t length, capacity;
    int failed;
};

static void Append(struct Text *text, const char *bytes, size_t length)
{
    if (text->failed) return;
    if (text->length + length + 1 > text->capacity) {
        size_t capacity = (text->length + length + 1) * 2;
        char *grown = realloc(text->bytes, capacity);
        if (!grown) {
            text->failed = 1;
            return;
        }
        text->bytes = grown, text->capacity = capacity;
    }
    memcpy(text->bytes + text->length, bytes, length);
    text->length += length;
    text->bytes[text->length] = '\0';
}

static void AppendString(struct Text *text, const char *string)
{
    Append(text, string, strlen(string));
}

// The list's lines as they are, then the entry on a line of its own at the end: the last line gets
// the backslash that continues it (and a separator first when it had none).
static void AppendListWithEntry(struct Text *out, const char *text, const struct Span *span, const char *value,
                                size_t valueLength)
{
    Append(out, text + span->start, span->end - span->start);
    AppendString(out, NeedsSeparator(value, valueLength) ? "\\n\\\n" : "\\\n");
    AppendString(out, LISTING_ENTRY);
}

static const char newFileHead[] =
    "# XScreenSaver Preferences File\n"
    "# Written by volant-xscreensaver --setup: the display modes of XScreensaver's defaults and VOLANT.SCR.\n"
    "# Every other setting follows the system's defaults until xscreensaver-settings writes it here.\n\n";

struct ListEdit EditProgramsList(const char *file, size_t fileLength, const char *defaults, size_t defaultsLength)
{
    struct ListEdit edit = {LIST_NO_DEFAULTS, 0, NULL, 0};
    struct Span span;
    const char *source = file;
    int inFile = file && FindPrograms(file, fileLength, &span);
    if (!inFile) {
        if (!defaults || !FindPrograms(defaults, defaultsLength, &span)) return edit;
        source = defaults;
    }
    size_t valueLength;
    char *value = JoinedValue(source, &span, &valueLength);
    if (!value) {
        edit.outcome = LIST_NO_MEMORY;
        return edit;
    }
    if (FindEntry(value, valueLength, &edit.disabled)) {
        free(value);
        edit.outcome = LIST_PRESENT;
        return edit;
    }
    struct Text out = {NULL, 0, 0, 0};
    if (inFile) {
        Append(&out, file, span.start);
        AppendListWithEntry(&out, file, &span, value, valueLength);
        Append(&out, file + span.end, fileLength - span.end);
    } else {
        // The defaults' list under the name ~/.xscreensaver gives it, after the file's own lines.
        if (file) {
            Append(&out, file, fileLength);
            if (fileLength > 0 && file[fileLength - 1] != '\n') AppendString(&out, "\n");
        } else {
            AppendString(&out, newFileHead);
        }
        AppendString(&out, "programs:");
        struct Span list = span;
        list.start = span.valueStart;
        AppendListWithEntry(&out, defaults, &list, value, valueLength);
        AppendString(&out, "\n");
    }
    free(value);
    if (out.failed || !out.bytes) {
        free(out.bytes);
        edit.outcome = LIST_NO_MEMORY;
        return edit;
    }
    edit.outcome = LIST_ADDED;
    edit.text = out.bytes;
    edit.length = out.length;
    return edit;
}
