// Fuzz target for the dialog's value rules and the pace period over arbitrary stored values, codes and thumbs.
//
// Input: a signed 32-bit start value, a 32-bit scroll code and a 16-bit thumb position (little-endian,
// missing bytes are zero) for one step from an arbitrary value; then any number of 3-byte steps
// (code byte, 16-bit thumb) that the dialog takes from the value the start opens as.
#include "config/speed_rules.h"
#include "display/pace.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at;

    uint32_t Take(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i, ++at)
            value |= static_cast<uint32_t>(at < size ? data[at] : 0) << (8 * i);
        return value;
    }
};

// A 64-bit value as a signed 32-bit machine word holds it: reduced modulo 2^32 into -2^31..2^31-1.
int64_t Wrap32(int64_t value)
{
    int64_t low = value % 4294967296ll;
    if (low < 0)
        low += 4294967296ll;
    return low >= 2147483648ll ? low - 4294967296ll : low;
}

// The scroll table of the dialog, step by step, in 64-bit arithmetic.
int64_t ReferenceScroll(int64_t speed, uint32_t code, uint16_t thumb)
{
    switch (code) {
    case 0:
    case 2:
        speed = Wrap32(speed - 1);
        break;
    case 1:
    case 3:
        speed = Wrap32(speed + 1);
        break;
    case 4:
        speed = thumb;
        break;
    case 6:
        speed = 1;
        break;
    case 7:
        speed = 10;
        break;
    default:
        break;
    }
    if (speed <= 1)
        speed = 1;
    if (speed >= 10)
        speed = 10;
    return speed;
}

bool Unchanging(uint32_t code)
{
    return code == 5 || code == 8;  // SB_THUMBTRACK, SB_ENDSCROLL
}

void CheckOneStep(int32_t start, uint32_t code, uint16_t thumb)
{
    const ScrollOutcome outcome = ScrollSpeed(start, code, thumb);
    if (Unchanging(code)) {
        FUZZ_CHECK(outcome.speed == start && !outcome.moveThumb && outcome.answer,
                   "code %u from %d gave speed %d, moveThumb %d, answer %d", code, start, outcome.speed,
                   outcome.moveThumb, outcome.answer);
        return;
    }
    FUZZ_CHECK(outcome.moveThumb && !outcome.answer, "code %u from %d: moveThumb %d, answer %d", code, start,
               outcome.moveThumb, outcome.answer);
    FUZZ_CHECK(outcome.speed >= 1 && outcome.speed <= 10, "code %u thumb %u from %d gave %d outside 1..10", code, thumb,
               start, outcome.speed);
    const int64_t expected = ReferenceScroll(start, code, thumb);
    FUZZ_CHECK(outcome.speed == expected, "code %u thumb %u from %d gave %d, expected %lld", code, thumb, start,
               outcome.speed, static_cast<long long>(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in = { data, size, 0 };
    const int32_t start = static_cast<int32_t>(in.Take(4));
    const uint32_t code = in.Take(4);
    const uint16_t thumb = static_cast<uint16_t>(in.Take(2));

    // What a stored value opens as.
    const int32_t opened = OpeningSpeed(start);
    const bool inRange = start >= 1 && start <= 10;
    FUZZ_CHECK(opened == (inRange ? start : 5), "stored %d opened as %d", start, opened);

    // The pace timer's period: the 32-bit product, whatever the stored value.
    const uint32_t period = PacePeriodMs(start);
    const uint32_t expectedPeriod = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(start) * 100));
    FUZZ_CHECK(period == expectedPeriod, "stored %d gave period %u, expected %u", start, period, expectedPeriod);

    // One step from an arbitrary value, and from the value the dialog would hold.
    CheckOneStep(start, code, thumb);
    CheckOneStep(opened, code, thumb);

    // A session of the dialog: from the opening value, every step keeps the value within 1..10.
    int32_t speed = opened;
    while (in.at < size) {
        const uint32_t stepCode = in.Take(1);
        const uint16_t stepThumb = static_cast<uint16_t>(in.Take(2));
        const int32_t before = speed;
        CheckOneStep(before, stepCode, stepThumb);
        speed = ScrollSpeed(before, stepCode, stepThumb).speed;
        FUZZ_CHECK(speed >= 1 && speed <= 10, "the dialog's value left 1..10: %d after code %u from %d", speed,
                   stepCode, before);
        if (stepCode <= 3) {
            const int32_t change = speed - before;
            FUZZ_CHECK(change >= -1 && change <= 1, "a line or page step moved %d from %d", change, before);
        }
    }
    return 0;
}
