// The armed saver's hold as plain rules: whose input passes, how a key it took reaches the saver, which
// system commands and quits are refused, and where the window stays whatever another program asks. No
// platform calls.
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

// Every key is the saver's while the hold is on, as an X locker reads every key itself: under Wine a key
// goes to the program whose X window got it, whichever window has the foreground, so the hold takes each
// one and the saver posts it to its own focus window, in the order typed, whoever has the front then.
// The platform's key state never sees a key the hold took: the hold keeps its own, of the keys a
// character depends on (the platform's key codes).
constexpr uint32_t KeyShift = 0x10;
constexpr uint32_t KeyControl = 0x11;
constexpr uint32_t KeyAlt = 0x12;
constexpr uint32_t KeyCapsLock = 0x14;
constexpr uint32_t KeyLeftShift = 0xA0;  // then right Shift, left and right Control, left and right Alt
constexpr uint32_t KeyRightAlt = 0xA5;

struct HeldKeyState {
    uint8_t keys[256];  // as the platform's keyboard state: 0x80 held down, 0x01 toggled on
};

// A key the hold took, down or up. A left or right Shift, Control or Alt holds the plain one down while
// either of its pair is; each press of Caps Lock turns it on or off.
inline void NoteHeldKey(HeldKeyState& state, uint32_t key, bool up)
{
    key &= 0xFFu;
    if (up)
        state.keys[key] &= static_cast<uint8_t>(~0x80u);
    else if (key == KeyCapsLock && !(state.keys[key] & 0x80u))
        state.keys[key] = static_cast<uint8_t>((state.keys[key] ^ 0x01u) | 0x80u);
    else
        state.keys[key] |= 0x80u;
    if (key >= KeyLeftShift && key <= KeyRightAlt) {
        uint32_t left = KeyLeftShift + (key - KeyLeftShift) / 2 * 2;
        uint32_t plain = KeyShift + (key - KeyLeftShift) / 2;
        bool held = ((state.keys[left] | state.keys[left + 1]) & 0x80u) != 0;
        state.keys[plain] = static_cast<uint8_t>(held ? (state.keys[plain] | 0x80u) : (state.keys[plain] & ~0x80u));
    }
}

// The keys come to the hold from whichever program's X window got each one, in the order those programs
// pass them on, which a fight for the front can make other than the order typed: a Shift let go may come
// after the key typed next. Each carries the time it was typed, by the X server's clock: the hold keeps
// them this long, in the order of those times, before it hands them over.
constexpr uint32_t KeyReorderSpanMs = 100;

// Where a key typed at `time` goes among `count` waiting keys in the order of their times: after every
// one typed at or before it. The tick count wraps: times are compared by their difference.
template <typename Key> inline int PlaceByTime(const Key* waiting, int count, uint32_t time)
{
    int place = count;
    while (place > 0 && static_cast<int32_t>(waiting[place - 1].time - time) > 0)
        --place;
    return place;
}

inline bool KeyIsDue(uint32_t typedAt, uint32_t now)
{
    return static_cast<int32_t>(now - typedAt) >= static_cast<int32_t>(KeyReorderSpanMs);
}

// A key pressed while the saver's own side is in front, to the saver window itself (no box up yet) and
// with no key waiting, goes at once: it only asks to close, no key typed before it can still be on its
// way through another program, and the box then comes without the wait. A key let go waits as any.
inline bool KeyGoesAtOnce(bool up, bool toSaverWindow, int waitingCount, bool ownForeground)
{
    return !up && toSaverWindow && waitingCount == 0 && ownForeground;
}

// What the saver posts for a key down the hold took. The loop that reads a posted key translates it with
// the platform's key state, in which the Shift the hold took is not down: so a key that makes a character
// goes as that character, translated by the hold with its own state. A dialog reads Return, Escape and Tab
// as keys, and Backspace's character needs no Shift: they go as keys, as do those that make no character.
// The saver window itself (no box up) gets the key: any key asks it to close. A dead key makes nothing
// yet: the key after it carries it.
enum class KeyDelivery {
    AsKey,
    AsCharacter,
    Nothing,
};

inline KeyDelivery DeliveryOf(bool toSaverWindow, int characterCount, uint32_t firstCharacter)
{
    if (toSaverWindow || characterCount == 0)
        return KeyDelivery::AsKey;
    if (characterCount < 0)
        return KeyDelivery::Nothing;
    switch (firstCharacter) {
    case 0x08:  // Backspace
    case 0x09:  // Tab
    case 0x0D:  // Return
    case 0x1B:  // Escape
        return KeyDelivery::AsKey;
    }
    return KeyDelivery::AsCharacter;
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
