// The close throttle and the mouse-distance rule: plain arithmetic on tick counts and cursor positions.
#pragma once
#include <cstdint>

// lastCheckTick before the first password request.
constexpr uint32_t NoPasswordRequestYet = 0xFFFFFFFFu;
// A close request this soon after the end of the previous password request is refused unasked.
constexpr uint32_t CloseThrottleMs = 200;
// The jitter a full-screen saver ignores: a movement must exceed this many pixels (|dx| + |dy|).
constexpr uint32_t DefaultMouseThreshold = 4;

// later - earlier in unsigned 32-bit arithmetic, right across the wrap of the tick counter.
inline uint32_t TickDelta(uint32_t earlier, uint32_t later)
{
    return later - earlier;
}

inline bool IsCloseThrottled(uint32_t lastCheckTick, uint32_t now)
{
    return lastCheckTick != NoPasswordRequestYet && TickDelta(lastCheckTick, now) < CloseThrottleMs;
}

// |dx| + |dy| of two positions, each difference taken as a signed 32-bit value made non-negative,
// the sum as an unsigned 32-bit number (the same bits as the signed arithmetic, without overflow).
inline uint32_t CursorDistance(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY)
{
    uint32_t dx = static_cast<uint32_t>(toX) - static_cast<uint32_t>(fromX);
    uint32_t dy = static_cast<uint32_t>(toY) - static_cast<uint32_t>(fromY);
    // cppcheck-suppress knownConditionTrueFalse ; not so: a difference of 2^31 or more is negative as int32_t
    if (static_cast<int32_t>(dx) < 0)
        dx = 0u - dx;
    // cppcheck-suppress knownConditionTrueFalse ; as above
    if (static_cast<int32_t>(dy) < 0)
        dy = 0u - dy;
    return dx + dy;
}

inline bool MovedBeyond(uint32_t distance, uint32_t threshold)
{
    return distance > threshold;
}
