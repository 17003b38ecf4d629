// The run-mode switch scan and the window-handle reader: plain rules on bytes, no platform calls.
#pragma once
#include <cstdint>

enum class RunMode {
    ConfigNoOwner,     // nothing but skipped characters
    ConfigForeground,  // C or c
    FullScreen,        // S or s
    Preview,           // P, p, L or l
    ChangePassword,    // A or a
    Unknown            // any other first significant byte
};

struct SwitchScan {
    RunMode mode;
    const char* rest;  // for Preview and ChangePassword: the text after the letter and its spaces
};

// Reads the first significant switch character: spaces, hyphens and slashes before it are skipped.
inline SwitchScan ScanSwitch(const char* line)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    while (*p == ' ' || *p == '-' || *p == '/')
        ++p;

    RunMode mode;
    switch (*p) {
    case 0:
        return { RunMode::ConfigNoOwner, reinterpret_cast<const char*>(p) };
    case 'C':
    case 'c':
        return { RunMode::ConfigForeground, reinterpret_cast<const char*>(p) };
    case 'S':
    case 's':
        return { RunMode::FullScreen, reinterpret_cast<const char*>(p) };
    case 'P':
    case 'p':
    case 'L':
    case 'l':
        mode = RunMode::Preview;
        break;
    case 'A':
    case 'a':
        mode = RunMode::ChangePassword;
        break;
    default:
        return { RunMode::Unknown, reinterpret_cast<const char*>(p) };
    }
    // After the letters that take a window handle only the space is skipped.
    ++p;
    while (*p == ' ')
        ++p;
    return { mode, reinterpret_cast<const char*>(p) };
}

// The value of the leading decimal digits, wrapping modulo 2^32; 0 when the text starts otherwise.
inline uint32_t ParseWindowHandle(const char* text)
{
    uint32_t value = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p >= '0' && *p <= '9'; ++p)
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    return value;
}

// A window handle is 32 bits wide even in 64-bit code, which widens it with its sign, as the platform does
// for handles shared between 32- and 64-bit processes.
inline intptr_t WidenWindowHandle(uint32_t value)
{
    return static_cast<intptr_t>(static_cast<int32_t>(value));
}
