// One chosen letter's GDI work: its colour on black, its font made, selected, used once and deleted.
// Shared by the drawing code and the benchmarks' baseline, so that both do exactly the same per letter.
#pragma once
#include <windows.h>

#include <cstring>

#include "letter_choice.h"

// Internal to each file that includes it, so that the one caller there takes it in whole.
static inline void DrawLetter(HDC dc, const LetterParams& letter)
{
    SetTextColor(dc, letter.color);
    SetBkColor(dc, RGB(0, 0, 0));

    LOGFONTA face;
    memset(&face, 0, sizeof face);
    face.lfHeight = letter.height;
    face.lfEscapement = letter.escapement;
    face.lfWeight = LetterWeight;
    // cppcheck-suppress lstrcpynACalled ; bounded by the buffer's size, and strsafe.h would only add code
    lstrcpynA(face.lfFaceName, letter.faceName, LF_FACESIZE);
    HFONT font = CreateFontIndirectA(&face);

    HGDIOBJ previous = SelectObject(dc, font);
    char text[2] = { letter.character, '\0' };
    TextOutA(dc, letter.x, letter.y, text, 1);
    SelectObject(dc, previous);
    DeleteObject(font);
}
