// The check every message table relies on: which records agree with an expected sequence, and how the
// rows of a mismatch line up in its printout.
#include "harness.h"
#include "sequence.h"

using sequence::Call;
using sequence::Default;
using sequence::Entry;
using sequence::Optional;
using sequence::Posted;
using sequence::Result;
using sequence::Sent;
using sequence::WParam;

// Kept by hand: clang-format 14 takes a macro's braced body for a function body and spreads it over four lines.
// clang-format off
#define CALL(text) { 0, Call, 0, 0, 0, text }
#define MAYBE(text) { 0, Call | Optional, 0, 0, 0, text }
// clang-format on

// What a case records (a message of the kind in flags, or a call by its text), and what it expects.
static const Entry Abc[] = { CALL("a"), CALL("b"), CALL("c"), { 0 } };
static const Entry Ac[] = { CALL("a"), CALL("c"), { 0 } };
static const Entry Ab[] = { CALL("a"), CALL("b"), { 0 } };
static const Entry Ad[] = { CALL("a"), CALL("d"), { 0 } };
static const Entry Abcd[] = { CALL("a"), CALL("b"), CALL("c"), CALL("d"), { 0 } };
static const Entry Axbc[] = { CALL("a"), CALL("x"), CALL("b"), CALL("c"), { 0 } };
static const Entry Axc[] = { CALL("a"), CALL("x"), CALL("c"), { 0 } };
static const Entry AMaybeBc[] = { CALL("a"), MAYBE("b"), CALL("c"), { 0 } };
static const Entry Nothing[] = { { 0 } };
static const Entry TimerOne[] = { { WM_TIMER, Sent | WParam, 1, 0, 0, nullptr }, { 0 } };
static const Entry TimerTwo[] = { { WM_TIMER, Sent | WParam, 2, 0, 0, nullptr }, { 0 } };
static const Entry TimerAny[] = { { WM_TIMER, Sent, 1, 0, 0, nullptr }, { 0 } };
static const Entry TimerPosted[] = { { WM_TIMER, Posted | WParam, 1, 0, 0, nullptr }, { 0 } };
static const Entry AnsweredOne[] = { { WM_SETCURSOR, Default | Result, 0, 0, 1, nullptr }, { 0 } };
static const Entry AnsweredZero[] = { { WM_SETCURSOR, Default | Result, 0, 0, 0, nullptr }, { 0 } };

// The rows as one letter each: '=' both agree, 'o' an optional entry passed over, '-' an expected entry
// missing from the record, '+' a recorded entry the table lacks, 'x' two entries on a row that differ.
struct LineUpRow {
    const char* what;
    const Entry* recorded;
    const Entry* expected;
    bool agree;
    const char* rows;
};

static const LineUpRow LineUpRows[] = {
    // what                                   recorded     expected      agree   rows
    { "the same", Abc, Abc, true, "===" },
    { "nothing and nothing", Nothing, Nothing, true, "" },
    { "one missing in the middle", Ac, Abc, false, "=-=" },
    { "two missing in the middle", Ad, Abcd, false, "=--=" },
    { "one too many in the middle", Axbc, Abc, false, "=+==" },
    { "one in place of another", Axc, Abc, false, "=x=" },
    { "the last one missing", Ab, Abc, false, "==-" },
    { "one too many at the end", Abcd, Abc, false, "===+" },
    { "nothing recorded", Nothing, Ab, false, "--" },
    { "nothing expected", Ab, Nothing, false, "++" },
    { "an optional entry left out", Ac, AMaybeBc, true, "=o=" },
    { "an optional entry present", Abc, AMaybeBc, true, "===" },
    { "wParam differs where it matters", TimerTwo, TimerOne, false, "x" },
    { "wParam differs where it does not", TimerTwo, TimerAny, true, "=" },
    { "posted, not sent", TimerPosted, TimerOne, false, "x" },
    { "the answer differs where it matters", AnsweredZero, AnsweredOne, false, "x" },
};

static void RecordAll(const Entry* entries)
{
    sequence::Clear();
    for (int i = 0; entries[i].flags != 0; ++i) {
        const Entry& entry = entries[i];
        if (entry.flags == Call)
            sequence::RecordCall("%s", entry.text);
        else
            sequence::Record(entry.message, entry.flags & sequence::KindFlags, nullptr, entry.wParam, entry.lParam,
                             entry.result);
    }
}

static char RowLetter(const sequence::Row& row)
{
    if (row.expected < 0)
        return '+';
    if (row.seen < 0)
        return row.differs ? '-' : 'o';
    return row.differs ? 'x' : '=';
}

TEST_CASE(records_line_up_with_the_expected_sequence)
{
    for (const LineUpRow& row : LineUpRows) {
        RecordAll(row.recorded);
        sequence::Row rows[16];
        bool agree = !row.agree;
        int count = sequence::LineUp(row.expected, rows, 16, &agree);
        char letters[17] = "";
        for (int i = 0; i < count && i < 16; ++i)
            letters[i] = RowLetter(rows[i]);
        letters[count < 16 ? count : 16] = '\0';
        CHECK(agree == row.agree, "%s: the two %s", row.what, agree ? "agree" : "do not agree");
        CHECK(strcmp(letters, row.rows) == 0, "%s: rows \"%s\", expected \"%s\"", row.what, letters, row.rows);
    }
}

// The check the tests call says the same as the line-up, and a record that agrees costs no failure.
TEST_CASE(an_agreeing_record_passes_the_check)
{
    RecordAll(Axbc);
    static const Entry same[] = { CALL("a"), CALL("x"), CALL("b"), CALL("c"), { 0 } };
    CHECK(CHECK_SEQUENCE(same, "the same four calls"), "the check refused a record that agrees");
    CHECK_EQ(harness::FailureCount(), 0);
}

// Rows beyond the room given are not shown, but the entries left out of them still count.
TEST_CASE(a_mismatch_beyond_the_rows_shown_still_counts)
{
    RecordAll(Abcd);
    sequence::Row rows[2];
    bool agree = true;
    CHECK_EQ(sequence::LineUp(Abc, rows, 2, &agree), 2);
    CHECK(!agree, "a record with one too many after the rows shown agreed");
}
