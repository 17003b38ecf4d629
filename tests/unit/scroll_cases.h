// The scroll rules as a table of cases, read by the native rules test and by the dialog test, which sends
// every row to the real dialog as a scroll notification.
#pragma once
#include <cstdint>

#include "config/speed_rules.h"

struct ScrollCase {
    int32_t start;  // the speed before
    uint32_t code;
    uint16_t thumb;
    int32_t speed;   // the speed afterwards
    bool moveThumb;  // whether the thumb is set to the speed
    bool answer;     // what the dialog procedure returns
};

// The dialog test stores the last row's speed with OK.
inline constexpr ScrollCase ScrollCases[] = {
    { 5, ScrollLineLeft, 0, 4, true, false },
    { 5, ScrollLineRight, 0, 6, true, false },
    { 5, ScrollPageLeft, 0, 4, true, false },  // a page is one step
    { 5, ScrollPageRight, 0, 6, true, false },
    { 1, ScrollLineLeft, 0, 1, true, false },  // saturates at the fast end
    { 1, ScrollPageLeft, 0, 1, true, false },
    { 10, ScrollLineRight, 0, 10, true, false },  // and at the slow end
    { 10, ScrollPageRight, 0, 10, true, false },
    { 5, ScrollThumbPosition, 3, 3, true, false },
    { 5, ScrollThumbPosition, 0, 1, true, false },
    { 5, ScrollThumbPosition, 11, 10, true, false },
    { 5, ScrollThumbPosition, 65535, 10, true, false },  // read as unsigned 16-bit
    { 5, ScrollThumbTrack, 9, 5, false, true },          // dragging changes nothing, not even the thumb
    { 5, ScrollThumbTrack, 8, 5, false, true },
    { 7, ScrollLeft, 0, 1, true, false },
    { 3, ScrollLeft, 0, 1, true, false },
    { 2, ScrollRight, 0, 10, true, false },
    { 3, ScrollRight, 0, 10, true, false },
    { 5, ScrollEnd, 0, 5, false, true },
    { 7, ScrollEnd, 2, 7, false, true },
    { 6, 9, 2, 6, true, false },  // unknown codes keep the value but set the thumb again
    { 7, 9, 2, 7, true, false },
    { 6, 0xFFFF, 2, 6, true, false },
    { 2, ScrollLineRight, 0, 3, true, false },  // the value that the dialog test's OK stores
};
inline constexpr int ScrollCaseCount = sizeof ScrollCases / sizeof ScrollCases[0];
