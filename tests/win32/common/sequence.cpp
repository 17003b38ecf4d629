// The sequence recorder and ok_sequence-style check shared by the Win32 tests.
#include "sequence.h"

#include "harness.h"

#include <cstdio>

namespace sequence {

// Keeps one record of messages and calls for the whole process and compares it with an expected
// table. Record and RecordCall both add through Append, and a message entry copies its window's
// name at that moment, so NameWindow has to come before the messages it should label. LineUp pairs
// the table with the record row by row, and Check prints those rows when they disagree. Entries,
// names and filter are reset separately, so a test that wants a fresh start has to clear each of
// them.
static const int Capacity = 1024;

struct Recorded {
    Entry entry;
    HWND window;
    char text[128];
};

struct Record_ {
    Recorded entries[Capacity];
    int count;
    int dropped;
    struct {
        HWND window;
        const char* name;
    } names[16];
    int nameCount;
    MessageFilter filter;
};

static Record_ record;

// Naming a window again replaces its name. With 16 names taken, a further window stays unnamed.
// Only the pointer is kept, so the text must outlive its use here; a string literal does.
void NameWindow(HWND window, const char* name)
{
    for (int i = 0; i < record.nameCount; ++i) {
        if (record.names[i].window == window) {
            record.names[i].name = name;
            return;
        }
    }
    if (record.nameCount < 16)
        record.names[record.nameCount++] = { window, name };
}

// Windows can hand a destroyed window's handle value to a new one, which would then show under the
// old name.
void ForgetWindowNames()
{
    record.nameCount = 0;
}

static const char* NameOf(HWND window)
{
    for (int i = 0; i < record.nameCount; ++i)
        if (record.names[i].window == window)
            return record.names[i].name;
    return nullptr;
}

void SetFilter(MessageFilter filter)
{
    record.filter = filter;
}

// Pointers from Find and places from Record lose their meaning here, since the slots are filled
// again from 0.
void Clear()
{
    record.count = record.dropped = 0;
}

// A full record keeps its first 1024 entries and only counts the later ones. That count alone
// makes LineUp report disagreement.
static Recorded* Append()
{
    if (record.count == Capacity) {
        ++record.dropped;
        return nullptr;
    }
    Recorded* slot = &record.entries[record.count++];
    *slot = Recorded();
    return slot;
}

int Record(UINT message, unsigned kind, HWND window, WPARAM wParam, LPARAM lParam, LRESULT result)
{
    // A filtered message is not counted as dropped, so it does not spoil the comparison.
    if (record.filter != nullptr && !record.filter(kind, window, message))
        return -1;
    Recorded* slot = Append();
    if (slot == nullptr)
        return -1;
    // The entry's own text stays null; the window's name, or its number, goes into the slot's
    // text, which Matches compares.
    slot->entry = { message, kind, wParam, lParam, result, nullptr };
    slot->window = window;
    const char* name = NameOf(window);
    if (name != nullptr)
        lstrcpynA(slot->text, name, sizeof slot->text);
    else
        snprintf(slot->text, sizeof slot->text, "%p", static_cast<void*>(window));
    return static_cast<int>(slot - record.entries);
}

void SetResult(int index, LRESULT result)
{
    // The range test lets a caller pass on the -1 from Record without checking it.
    if (index >= 0 && index < record.count)
        record.entries[index].entry.result = result;
}

// A text longer than 95 characters is stored cut, and an expected entry then has to hold the cut
// text to match.
void RecordCall(const char* format, ...)
{
    Recorded* slot = Append();
    if (slot == nullptr)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(slot->text, sizeof slot->text, format, args);
    va_end(args);
    slot->entry = { 0, Call, 0, 0, 0, nullptr };
}

int Count()
{
    return record.count;
}

// Searches from the newest entry back. The kind must be a bare kind bit: Sent | WParam would match
// nothing, because the recorded side is masked to its kind. The pointer leads into the record
// itself.
const Entry* Find(unsigned kind, HWND window, UINT message, WPARAM wParam)
{
    for (int i = record.count - 1; i >= 0; --i) {
        const Recorded& seen = record.entries[i];
        if ((seen.entry.flags & KindFlags) == kind && seen.window == window && seen.entry.message == message &&
            seen.entry.wParam == wParam)
            return &seen.entry;
    }
    return nullptr;
}

// Only for entries that Find returned; an entry of an expected table does not lie inside a
// Recorded.
HWND WindowOf(const Entry* entry)
{
    return reinterpret_cast<const Recorded*>(entry)->window;
}

int CountCalls(const char* text)
{
    int count = 0;
    for (int i = 0; i < record.count; ++i)
        if (record.entries[i].entry.flags == Call && strcmp(record.entries[i].text, text) == 0)
            ++count;
    return count;
}

// Flags are tested too, so an expected WM_NULL, whose message number is 0, does not end the table
// as long as it has a kind.
static bool IsEnd(const Entry& entry)
{
    return entry.message == 0 && entry.flags == 0 && entry.text == nullptr;
}

static bool Matches(const Entry& expected, const Recorded& seen)
{
    // Recorded flags hold a kind alone, so the expected side is masked first: Sent | WParam is
    // 0x011, and & 0x00F leaves 0x001.
    if ((expected.flags & KindFlags) != seen.entry.flags)
        return false;
    if (expected.flags & Call)
        return expected.text != nullptr && strcmp(expected.text, seen.text) == 0;
    // Each parameter counts only when its flag is set, while the message always counts. A null
    // text accepts any window.
    return expected.message == seen.entry.message &&
           (!(expected.flags & WParam) || expected.wParam == seen.entry.wParam) &&
           (!(expected.flags & LParam) || expected.lParam == seen.entry.lParam) &&
           (!(expected.flags & Result) || expected.result == seen.entry.result) &&
           (expected.text == nullptr || strcmp(expected.text, seen.text) == 0);
}

static const char* KindName(unsigned flags)
{
    switch (flags & KindFlags) {
    case Sent:
        return "sent";
    case Posted:
        return "posted";
    case Default:
        return "default";
    case Call:
        return "call";
    }
    return "?";
}

// One entry in a column of 52 characters; an expected entry shows only what matters ('*' for the rest).
static void Describe(char* out, size_t size, const Entry& entry, const char* text, bool expected)
{
    if (entry.flags & Call) {
        snprintf(out, size, "%s%s", text ? text : "(none)",
                 (expected && (entry.flags & Optional)) ? " (optional)" : "");
        return;
    }
    // Enough for 64-bit values: at most 16 hexadecimal digits, or 20 characters for a signed
    // decimal, and the terminator.
    char wParam[24], lParam[24], result[24];
    if (expected && !(entry.flags & WParam))
        lstrcpyA(wParam, "*");
    else
        snprintf(wParam, sizeof wParam, "%llx", static_cast<unsigned long long>(entry.wParam));
    if (expected && !(entry.flags & LParam))
        lstrcpyA(lParam, "*");
    else
        snprintf(lParam, sizeof lParam, "%llx", static_cast<unsigned long long>(entry.lParam));
    if (expected && !(entry.flags & Result))
        lstrcpyA(result, "*");
    else
        snprintf(result, sizeof result, "%lld", static_cast<long long>(entry.result));
    snprintf(out, size, "%-7s %s (%s, %s) = %s%s%s%s", KindName(entry.flags), MessageName(entry.message), wParam,
             lParam, result, text ? " " : "", text ? text : "", (expected && (entry.flags & Optional)) ? " (opt)" : "");
}

// How far a mismatch looks ahead for the place where the two lists agree again.
static const int Resync = 8;

// How many expected entries from `from` on come before one that matches the recorded entry (-1: none near).
static int StepsToMatch(const Entry* expected, int from, const Recorded& seen)
{
    // The end is tested before each comparison, so the look-ahead cannot run past the table's last
    // entry.
    for (int i = 0; i < Resync && !IsEnd(expected[from + i]); ++i)
        if (Matches(expected[from + i], seen))
            return i;
    return -1;
}

// How many recorded entries from `from` on come before one that matches the expected entry (-1: none near).
static int StepsToMatchInRecord(const Entry& expected, int from)
{
    for (int i = 0; i < Resync && from + i < record.count; ++i)
        if (Matches(expected, record.entries[from + i]))
            return i;
    return -1;
}

int LineUp(const Entry* expected, Row* rows, int capacity, bool* agree)
{
    // Walk both: an expected entry that is optional may be passed over; anything else must match.
    int e = 0, s = 0, count = 0;
    *agree = record.dropped == 0;
    // Each pass moves e, s or both forward, so the walk ends. Recorded entries left over after the
    // table's end become mismatch rows.
    while ((!IsEnd(expected[e]) || s < record.count) && count < capacity) {
        bool haveExpected = !IsEnd(expected[e]);
        bool haveSeen = s < record.count;
        Row& row = rows[count++];
        // Tried before the optional case, so that an optional entry that did arrive is paired and
        // not passed over.
        if (haveExpected && haveSeen && Matches(expected[e], record.entries[s])) {
            row = { e++, s++, false };
        } else if (haveExpected && (expected[e].flags & Optional)) {
            // The recorded entry stays in place for the next expected one. Once passed over, the
            // optional entry is not tried again.
            row = { e++, -1, false };
        } else {
            *agree = false;
            // Where the lists agree again shortly, an entry missing from the record, or one too many
            // in it, goes on a row of its own, so that the rest of the printout lines up.
            int missing = haveExpected && haveSeen ? StepsToMatch(expected, e + 1, record.entries[s]) : -1;
            int extra = haveExpected && haveSeen ? StepsToMatchInRecord(expected[e], s + 1) : -1;
            // The shorter skip wins, and a tie goes to the expected side. With A, B, C expected
            // and A, C recorded, B meets C: missing is 0 and extra is -1, so B gets its own row
            // and C then pairs with C.
            bool takeExpected = haveExpected && (!haveSeen || (missing >= 0 && (extra < 0 || missing <= extra)));
            bool takeSeen = haveSeen && (!haveExpected || (extra >= 0 && !takeExpected));
            // No agreement nearby, or equally none on either side: both entries share one row, as
            // when only a wParam is wrong.
            if (!takeExpected && !takeSeen)
                takeExpected = takeSeen = true;
            row = { takeExpected ? e++ : -1, takeSeen ? s++ : -1, true };
        }
    }
    // Rows beyond the capacity are not shown, but they count.
    if (!IsEnd(expected[e]) || s < record.count)
        *agree = false;
    return count;
}

bool Check(const Entry* expected, const char* context, const char* file, int line)
{
    // Room for a full record and 64 expected entries without a partner. Static, so the 1088 rows
    // take no stack.
    static Row rows[Capacity + 64];
    bool agree;
    int count = LineUp(expected, rows, Capacity + 64, &agree);
    if (agree)
        return true;

    // The failure is reported at the caller's place, which CHECK_SEQUENCE passes in.
    harness::Fail(file, line, "the recorded sequence", "%s: %s", context,
                  record.dropped ? "the record overflowed" : "differs from the expected one");
    printf("     %-52s | %s\n", "expected", "recorded");
    for (int i = 0; i < count; ++i) {
        const Row& row = rows[i];
        char left[128] = "", right[128] = "";
        if (row.expected >= 0)
            Describe(left, sizeof left, expected[row.expected], expected[row.expected].text, true);
        if (row.seen >= 0)
            Describe(right, sizeof right, record.entries[row.seen].entry, record.entries[row.seen].text, false);
        printf("  %-2s %-52s | %s\n", row.differs ? "!!" : "", left, right);
    }
    return false;
}

const char* MessageName(UINT message)
{
    switch (message) {
    case WM_NCCREATE:
        return "WM_NCCREATE";
    case WM_CREATE:
        return "WM_CREATE";
    case WM_DESTROY:
        return "WM_DESTROY";
    case WM_NCDESTROY:
        return "WM_NCDESTROY";
    case WM_SETTEXT:
        return "WM_SETTEXT";
    case WM_PAINT:
        return "WM_PAINT";
    case WM_CLOSE:
        return "WM_CLOSE";
    case WM_SHOWWINDOW:
        return "WM_SHOWWINDOW";
    case WM_SETCURSOR:
        return "WM_SETCURSOR";
    case WM_HELP:
        return "WM_HELP";
    case WM_CONTEXTMENU:
        return "WM_CONTEXTMENU";
    case WM_KEYDOWN:
        return "WM_KEYDOWN";
    case WM_SYSKEYDOWN:
        return "WM_SYSKEYDOWN";
    case WM_SYSCOMMAND:
        return "WM_SYSCOMMAND";
    case WM_TIMER:
        return "WM_TIMER";
    case WM_MOUSEMOVE:
        return "WM_MOUSEMOVE";
    case WM_LBUTTONDOWN:
        return "WM_LBUTTONDOWN";
    case WM_RBUTTONDOWN:
        return "WM_RBUTTONDOWN";
    case WM_MBUTTONDOWN:
        return "WM_MBUTTONDOWN";
    case WM_ACTIVATEAPP:
        return "WM_ACTIVATEAPP";
    case WM_APP:
        return "WM_APP";
    case WM_APP + 1:
        return "WM_APP+1";
    }
    static char other[8][16];
    static int next;
    // Eight buffers are used in turn, so a number's text lasts through the next seven unnamed
    // lookups; the eighth overwrites it.
    char* text = other[next++ % 8];
    snprintf(text, 16, "0x%04X", message);
    return text;
}

}  // namespace sequence
