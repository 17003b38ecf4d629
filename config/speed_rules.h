// The speed dialog's value rules: what a stored value opens as, and what each scroll code does.
#pragma once
#include <cstdint>

constexpr int32_t FastestSpeed = 1;
constexpr int32_t SlowestSpeed = 10;
constexpr int32_t DefaultSpeed = 5;

// Scroll codes as the platform numbers them.
enum : uint32_t {
    ScrollLineLeft = 0,
    ScrollLineRight = 1,
    ScrollPageLeft = 2,
    ScrollPageRight = 3,
    ScrollThumbPosition = 4,
    ScrollThumbTrack = 5,
    ScrollLeft = 6,
    ScrollRight = 7,
    ScrollEnd = 8,
};

// A stored value outside 1..10 opens as the default.
inline int32_t OpeningSpeed(int32_t stored)
{
    return (stored > SlowestSpeed || stored < FastestSpeed) ? DefaultSpeed : stored;
}

struct ScrollOutcome {
    int32_t speed;
    bool moveThumb;  // false for the codes that change nothing, not even the thumb
    bool answer;     // what the dialog procedure returns
};

inline ScrollOutcome ScrollSpeed(int32_t speed, uint32_t code, uint16_t thumbPosition)
{
    // Steps are taken in unsigned arithmetic so that no start value can overflow.
    switch (code) {
    case ScrollThumbTrack:
    case ScrollEnd:
        return { speed, false, true };
    case ScrollLineLeft:
    case ScrollPageLeft:
        speed = static_cast<int32_t>(static_cast<uint32_t>(speed) - 1u);
        break;
    case ScrollLineRight:
    case ScrollPageRight:
        speed = static_cast<int32_t>(static_cast<uint32_t>(speed) + 1u);
        break;
    case ScrollThumbPosition:
        speed = thumbPosition;
        break;
    case ScrollLeft:
        speed = FastestSpeed;
        break;
    case ScrollRight:
        speed = SlowestSpeed;
        break;
    default:
        break;
    }
    if (speed <= FastestSpeed)
        speed = FastestSpeed;
    if (speed >= SlowestSpeed)
        speed = SlowestSpeed;
    return { speed, true, false };
}
