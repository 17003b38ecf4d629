// The pace timer's period: the stored speed times 100 ms, used unchecked, as the 32-bit product.
#pragma once
#include <cstdint>

constexpr uint32_t PaceStepMs = 100;

// Formed in unsigned arithmetic: the same bits as the signed 32-bit product, without its overflow,
// so a negative or huge stored speed gives a wrapped period rather than undefined behaviour.
inline uint32_t PacePeriodMs(int32_t redrawSpeed)
{
    return static_cast<uint32_t>(redrawSpeed) * PaceStepMs;
}
