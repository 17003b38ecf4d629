// The fixed pseudo-random sequence and the choice of each letter's colour, size, angle, face, code and place.
#pragma once
#include <cstdint>

// The generator's state (display/letter_choice.cpp): 1 at process start, advanced by NextRandom only,
// never reseeded.
extern uint32_t randomState;

// The linear congruence of the sequence, modulo 2^32.
constexpr uint32_t RandomMultiplier = 214013u;
constexpr uint32_t RandomIncrement = 2531011u;

// One step of the sequence; bits 16 to 30 of the new state, 0..32767.
inline int32_t NextRandom()
{
    randomState = randomState * RandomMultiplier + RandomIncrement;
    return static_cast<int32_t>((randomState >> 16) & 32767u);
}

// 0..n-1 for n >= 1, by plain remainder (no rejection step); consumes one NextRandom output.
inline int32_t RandomBelow(int32_t n)
{
    return NextRandom() % n;
}

// RGB(r, g, b): red in the lowest byte.
constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (g << 8) | (b << 16);
}

constexpr int LetterColorCount = 11;
inline constexpr uint32_t LetterColors[LetterColorCount] = {
    Rgb(0, 0, 0),   Rgb(128, 0, 0),   Rgb(0, 128, 0),   Rgb(0, 0, 128),   Rgb(255, 0, 0),     Rgb(0, 255, 0),
    Rgb(0, 0, 255), Rgb(255, 255, 0), Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255),
};

constexpr int LetterFaceCount = 2;
inline constexpr const char* LetterFaces[LetterFaceCount] = { "Arial", "Times new roman" };

constexpr int32_t LetterMinHeight = 40;
constexpr int32_t LetterHeightSpan = 100;  // heights 40..139
constexpr int32_t EscapementSpan = 3600;   // tenths of a degree
constexpr int32_t FirstLetterCode = 65;
constexpr int32_t LetterCodeSpan = 60;  // codes 65..124
constexpr int32_t LetterWeight = 800;

struct LetterParams {
    uint32_t color;
    int32_t height;
    int32_t escapement;
    const char* faceName;
    char character;
    int32_t y;
    int32_t x;
};

// Seven draws in this order; the vertical position comes before the horizontal one.
// Both screen dimensions must be at least 1.
inline LetterParams ChooseLetter(int32_t screenWidth, int32_t screenHeight)
{
    LetterParams letter;
    letter.color = LetterColors[RandomBelow(LetterColorCount)];
    letter.height = RandomBelow(LetterHeightSpan) + LetterMinHeight;
    letter.escapement = RandomBelow(EscapementSpan);
    letter.faceName = LetterFaces[RandomBelow(LetterFaceCount)];
    letter.character = static_cast<char>(RandomBelow(LetterCodeSpan) + FirstLetterCode);
    letter.y = RandomBelow(screenHeight);
    letter.x = RandomBelow(screenWidth);
    return letter;
}
