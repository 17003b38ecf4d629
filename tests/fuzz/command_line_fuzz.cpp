// Fuzz target for the switch scan and ParseWindowHandle: the input bytes are the command line WinMain gets.
#include "host/command_line.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

bool IsSkipped(unsigned char c)
{
    return c == ' ' || c == '-' || c == '/';
}

// The mode that the switch table gives a first significant byte, written out as the table reads.
RunMode ModeOfByte(unsigned char c)
{
    if (c == 0)
        return RunMode::ConfigNoOwner;
    if (c == 'C' || c == 'c')
        return RunMode::ConfigForeground;
    if (c == 'S' || c == 's')
        return RunMode::FullScreen;
    if (c == 'P' || c == 'p' || c == 'L' || c == 'l')
        return RunMode::Preview;
    if (c == 'A' || c == 'a')
        return RunMode::ChangePassword;
    return RunMode::Unknown;
}

// The leading decimal digits' value in 64 bits, reduced modulo 2^32 after every step.
uint32_t ReferenceHandle(const unsigned char* text)
{
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = (value * 10 + (*text - '0')) % 4294967296ull;
    return static_cast<uint32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exactly the input and its terminator, on the heap, so that AddressSanitizer sees any read past the NUL.
    std::unique_ptr<char[]> owned(new char[size + 1]);
    std::memcpy(owned.get(), data, size);
    owned[size] = '\0';
    const char* line = owned.get();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(line);
    const size_t length = std::strlen(line);  // an inner NUL ends the line, as it does for WinMain

    size_t first = 0;
    while (IsSkipped(bytes[first]))
        ++first;
    const RunMode expected = ModeOfByte(bytes[first]);

    const SwitchScan scan = ScanSwitch(line);
    FUZZ_CHECK(scan.mode == expected, "mode %d, expected %d for first significant byte %u at %zu",
               static_cast<int>(scan.mode), static_cast<int>(expected), bytes[first], first);

    if (expected == RunMode::Preview || expected == RunMode::ChangePassword) {
        size_t rest = first + 1;
        while (bytes[rest] == ' ')
            ++rest;
        FUZZ_CHECK(scan.rest >= line + first + 1 && scan.rest <= line + length,
                   "rest at offset %td outside the input after the letter (letter at %zu, length %zu)",
                   scan.rest - line, first, length);
        FUZZ_CHECK(scan.rest == line + rest, "rest at offset %td, expected %zu", scan.rest - line, rest);
        FUZZ_CHECK(*scan.rest != ' ', "rest begins with a space at offset %td", scan.rest - line);

        const uint32_t handle = ParseWindowHandle(scan.rest);
        const uint32_t reference = ReferenceHandle(bytes + rest);
        FUZZ_CHECK(handle == reference, "handle %u, expected %u", handle, reference);
    }

    // The reader on its own, over the whole line from its first byte.
    const uint32_t whole = ParseWindowHandle(line);
    const uint32_t wholeReference = ReferenceHandle(bytes);
    FUZZ_CHECK(whole == wholeReference, "ParseWindowHandle(line) %u, expected %u", whole, wholeReference);
    if (bytes[0] < '0' || bytes[0] > '9')
        FUZZ_CHECK(whole == 0, "%u from a text that starts with byte %u", whole, bytes[0]);
    return 0;
}
