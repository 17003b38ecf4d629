// Where in the fixed sequence a run may start: the text of the position, and the generator advanced by that many draws.
#pragma once
#include <cstdint>

#include "letter_choice.h"

// The name of the environment variable a host sets to start the letters further along the sequence
// (the XScreensaver wrapper gives each window and each blanking its own).
#define SEQUENCE_START_VARIABLE "VOLANT_SEQUENCE_START"

// 4294967295, the last position, has ten digits.
constexpr int SequenceStartMaxDigits = 10;

// A position is one to ten decimal digits and nothing else, at most 4294967295. Only one spelling
// means a number: no sign, no blanks, no base prefix ("0x10" is refused, "010" is ten, not eight),
// so no two readers can take one text for different positions. Ten digits bound the read, so the
// module reads the text into a fixed buffer; a longer text is no position whatever it holds.
// Returns false, leaving *draws alone, for anything else.
inline bool ParseSequenceStart(const char* text, uint32_t* draws)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    uint64_t value = 0;
    int digits = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || ++digits > SequenceStartMaxDigits)
            return false;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    if (value > UINT32_MAX)
        return false;
    *draws = static_cast<uint32_t>(value);
    return true;
}

// The outputs are bits 16 to 30 of the state, and the low 31 bits of such a generator repeat every
// 2^31 steps: positions N and N + 2^31 paint the same letters, so a host that picks positions at
// random has 2^31 different runs to give.
//
// The state after `draws` NextRandom steps from `state`, in one step per bit of `draws`. A run of
// k steps is the affine map s -> m s + p; squaring the map for 2k steps and applying it for each set
// bit keeps every product in 32 bits, where the generator's own arithmetic wraps too.
inline uint32_t AdvanceRandomState(uint32_t state, uint32_t draws)
{
    uint32_t stepMultiplier = RandomMultiplier;
    uint32_t stepIncrement = RandomIncrement;
    uint32_t multiplier = 1;
    uint32_t increment = 0;
    for (; draws != 0; draws >>= 1) {
        if (draws & 1u) {
            multiplier *= stepMultiplier;
            increment = increment * stepMultiplier + stepIncrement;
        }
        stepIncrement *= stepMultiplier + 1u;
        stepMultiplier *= stepMultiplier;
    }
    return multiplier * state + increment;
}
