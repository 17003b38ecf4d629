// The record that the counted bench builds share with the bench launcher: one time stamp per letter.
#pragma once
#include <windows.h>

#define LETTER_LOG_NAME "VolantBenchLetterLog"

static const LONG LetterLogCapacity = 1 << 16;

struct LetterLog {
    // Letters painted so far; stamps[i] is the performance-counter reading just after letter i.
    // The one writer stores the stamp before it publishes the new count.
    volatile LONG count;
    LONGLONG stamps[LetterLogCapacity];
};
