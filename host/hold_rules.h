// The armed saver's hold as plain rules: whose input passes, which system commands and quits are refused,
// and where the window stays whatever another program asks. No platform calls.
#pragma once
#include <cstdint>

#include "screen_area.h"

// What becomes of one mouse event while the hold is on.
enum class HeldInput {
    Passes,      // it reaches its window as usual
    Eaten,       // dropped; the front is taken back
    EatenPress,  // a button press dropped: the front is taken back and the saver asks to close, as the press
                 // would have made it
};

// Mouse input passes only while the foreground window is the saver's or its box's (its process's), and the
// saver's window is under the pointer, since the pointed window is the one it goes to. A process id of 0
// (no window there) is nobody's.
inline HeldInput HoldMouseInput(uint32_t ownProcess, uint32_t foregroundProcess, uint32_t pointedProcess, bool press)
{
    if (foregroundProcess == ownProcess && pointedProcess == ownProcess)
        return HeldInput::Passes;
    return press ? HeldInput::EatenPress : HeldInput::Eaten;
}

// A key is held by the saver and typed again to its front window, as an X locker reads every key itself:
// under Wine a key goes to the program whose X window got it, whichever window has the foreground, so a
// key passes only once the saver has given it again, with no key waiting before it and its side in front.
inline bool KeyPasses(bool givenAgain, int keysWaiting, uint32_t ownProcess, uint32_t foregroundProcess)
{
    return givenAgain && keysWaiting == 0 && foregroundProcess == ownProcess;
}

// The system commands' values (those of the platform), compared without their low four bits, which the
// platform uses for its own.
constexpr uint32_t SystemCommandSize = 0xF000;
constexpr uint32_t SystemCommandMove = 0xF010;
constexpr uint32_t SystemCommandMinimize = 0xF020;
constexpr uint32_t SystemCommandMaximize = 0xF030;
constexpr uint32_t SystemCommandRestore = 0xF120;

// The commands that would move, size, minimise, maximise or restore the locked saver: refused.
inline bool IsRefusedWhileLocked(uint32_t command)
{
    uint32_t kind = command & 0xFFF0u;
    return kind == SystemCommandSize || kind == SystemCommandMove || kind == SystemCommandMinimize ||
           kind == SystemCommandMaximize || kind == SystemCommandRestore;
}

// A quit message ends the saver's loop unless the lock holds while the window is still there: the saver's
// own confirmed close lifts the lock before its quit, and a window that has really gone leaves nothing
// to hold.
inline bool QuitEndsTheLoop(bool locked, bool windowExists)
{
    return !locked || !windowExists;
}

// The window-position flags the hold reads and clears (the platform's values).
constexpr uint32_t PositionNoSize = 0x0001;
constexpr uint32_t PositionNoMove = 0x0002;
constexpr uint32_t PositionHide = 0x0080;

// A position change asked of the locked saver: it keeps covering the area and stays shown, whatever was
// asked; a change that neither moves nor sizes it keeps its flags.
struct AskedPosition {
    uint32_t flags;
    ScreenArea place;
};

inline AskedPosition KeepCovering(const AskedPosition& asked, const ScreenArea& covered)
{
    AskedPosition kept = asked;
    kept.flags &= ~PositionHide;
    // Nothing fitted yet (a window being made): the place is the caller's.
    if (covered.width <= 0 || covered.height <= 0)
        return kept;
    if (!(kept.flags & PositionNoMove)) {
        kept.place.left = covered.left;
        kept.place.top = covered.top;
    }
    if (!(kept.flags & PositionNoSize)) {
        kept.place.width = covered.width;
        kept.place.height = covered.height;
    }
    return kept;
}
