// The wait before the next password is checked: none at first, then doubled with each wrong password in a row, capped; plain rules, no platform calls.
#pragma once
#include <cstdint>

enum : uint32_t {
    RETRY_FIRST_WAIT_MS = 1000,     // after one wrong password
    RETRY_LONGEST_WAIT_MS = 30000,  // however many came before
};

// The wait after `wrongInARow` wrong passwords with no right one between them: 0, 1, 2, 4, 8, 16, 30, 30 ... s.
inline uint32_t RetryWaitMs(uint32_t wrongInARow)
{
    if (wrongInARow == 0)
        return 0;
    uint32_t wait = RETRY_FIRST_WAIT_MS;
    // Doubled no further than the cap, so that no count, however large, overflows it.
    for (uint32_t i = 1; i < wrongInARow && wait < RETRY_LONGEST_WAIT_MS; ++i)
        wait *= 2;
    return wait < RETRY_LONGEST_WAIT_MS ? wait : RETRY_LONGEST_WAIT_MS;
}

// The whole seconds the box shows for what is left of a wait: a part of a second counts as one.
inline uint32_t RetrySecondsShown(uint32_t leftMs)
{
    return leftMs / 1000 + (leftMs % 1000 != 0 ? 1 : 0);
}
