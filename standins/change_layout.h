// The change-password dialog's layout: rows of a label and a password box, then OK and Cancel, grown with
// the measured text and kept within the width the work area leaves; plain rules, no platform calls.
#pragma once
#include <cstdint>

enum { CHANGE_LAYOUT_MAX_ROWS = 3 };

struct LayoutBox {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// What the layout is made of, in pixels: spacings from the dialog's units, text sizes measured in its font.
struct ChangeLayoutInput {
    int32_t margin;      // between the client area's edges and what is inside
    int32_t columnGap;   // between the labels and their boxes
    int32_t labelWidth;  // the widest label's text
    int32_t labelHeight;
    int32_t boxWidth;         // the password boxes' width when there is room for it
    int32_t minimumBoxWidth;  // narrower than this a box would show too few characters to check
    int32_t boxHeight;
    int32_t rowPitch;     // from one row's top to the next one's
    int32_t buttonsGap;   // from the last box's bottom to the buttons' top
    int32_t buttonWidth;  // OK and Cancel alike
    int32_t buttonHeight;
    int32_t buttonGap;     // between OK and Cancel
    int32_t rows;          // the rows shown, 1 to CHANGE_LAYOUT_MAX_ROWS
    int32_t widestClient;  // the widest client area the work area has room for
};

struct ChangeLayout {
    int32_t clientWidth;
    int32_t clientHeight;
    LayoutBox labels[CHANGE_LAYOUT_MAX_ROWS];  // the first `rows` of each are laid out
    LayoutBox boxes[CHANGE_LAYOUT_MAX_ROWS];
    LayoutBox ok;
    LayoutBox cancel;
};

// Rows from the top, with no band for a row that is not shown; the labels in one column as wide as the
// widest text; the boxes narrowed (not below their minimum) where the whole would be wider than the work
// area; the buttons at the right below the rows.
inline ChangeLayout LayOutChangeDialog(const ChangeLayoutInput& in)
{
    ChangeLayout out = {};
    int32_t rows = in.rows < 1 ? 1 : (in.rows > CHANGE_LAYOUT_MAX_ROWS ? CHANGE_LAYOUT_MAX_ROWS : in.rows);
    int32_t fixedWidth = 2 * in.margin + in.labelWidth + in.columnGap;
    int32_t boxWidth = in.boxWidth;
    if (fixedWidth + boxWidth > in.widestClient)
        boxWidth = in.widestClient - fixedWidth;
    if (boxWidth < in.minimumBoxWidth)
        boxWidth = in.minimumBoxWidth;
    int32_t buttonsWidth = 2 * in.margin + 2 * in.buttonWidth + in.buttonGap;
    out.clientWidth = fixedWidth + boxWidth;
    if (out.clientWidth < buttonsWidth)
        out.clientWidth = buttonsWidth;

    int32_t boxLeft = out.clientWidth - in.margin - boxWidth;
    for (int32_t row = 0; row < rows; ++row) {
        int32_t top = in.margin + row * in.rowPitch;
        out.labels[row] = { in.margin, top + (in.boxHeight - in.labelHeight) / 2, in.labelWidth, in.labelHeight };
        out.boxes[row] = { boxLeft, top, boxWidth, in.boxHeight };
    }
    int32_t buttonsTop = in.margin + (rows - 1) * in.rowPitch + in.boxHeight + in.buttonsGap;
    int32_t cancelLeft = out.clientWidth - in.margin - in.buttonWidth;
    out.cancel = { cancelLeft, buttonsTop, in.buttonWidth, in.buttonHeight };
    out.ok = { cancelLeft - in.buttonGap - in.buttonWidth, buttonsTop, in.buttonWidth, in.buttonHeight };
    out.clientHeight = buttonsTop + in.buttonHeight + in.margin;
    return out;
}
