// The change-password dialog's layout: rows without a band for a hidden one, a label column as wide as its text, boxes narrowed to the work area.
#include "standins/change_layout.h"

#include <gtest/gtest.h>

namespace {

// Spacings as the dialog's units give them at LogPixels 96 (1.5 pixels a unit across, 1.625 down).
ChangeLayoutInput At96(int32_t rows, int32_t labelWidth, int32_t widestClient)
{
    return { 11, 5, labelWidth, 13, 188, 60, 21, 29, 24, 75, 23, 9, rows, widestClient };
}

// The same at LogPixels 288, where a unit across is about 4.78 pixels and the template's width 1,061.
ChangeLayoutInput At288(int32_t rows, int32_t labelWidth, int32_t widestClient)
{
    return { 33, 14, labelWidth, 39, 598, 191, 63, 87, 72, 239, 69, 29, rows, widestClient };
}

struct LayoutCase {
    const char* what;
    ChangeLayoutInput input;
    int32_t clientWidth, clientHeight;
    int32_t boxLeft, boxWidth;
    int32_t okLeft, buttonsTop;
};

const LayoutCase kLayouts[] = {
    // Room enough: margin, the label column, the gap, the box at its width, margin.
    { "three rows at 96", At96(3, 110, 1000), 325, 148, 126, 188, 155, 114 },
    // No old password: the same rows from the top, one pitch shorter, no band where the first was.
    { "two rows at 96", At96(2, 110, 1000), 325, 119, 126, 188, 155, 85 },
    // A longer label text widens the column and the dialog with it.
    { "a wider label", At96(3, 160, 1000), 375, 148, 176, 188, 205, 114 },
    // At 288 the whole would be 1,060 wide; the boxes give up what the work area lacks.
    { "three rows at 288, capped", At288(3, 382, 1010), 1010, 444, 429, 548, 470, 342 },
    { "three rows at 288, with room", At288(3, 382, 2000), 1060, 444, 429, 598, 520, 342 },
    // A work area too narrow even for that: the boxes keep their minimum.
    { "narrower than the minimum", At96(3, 110, 150), 197, 148, 126, 60, 27, 114 },
    // Short labels and narrowed boxes: the two buttons decide the width.
    { "the buttons are wider", At96(2, 10, 150), 181, 119, 57, 113, 11, 85 },
};

TEST(ChangeLayout, RowsLabelsBoxesAndButtons)
{
    for (const LayoutCase& c : kLayouts) {
        ChangeLayout layout = LayOutChangeDialog(c.input);
        EXPECT_EQ(layout.clientWidth, c.clientWidth) << c.what;
        EXPECT_EQ(layout.clientHeight, c.clientHeight) << c.what;
        EXPECT_EQ(layout.boxes[0].left, c.boxLeft) << c.what;
        EXPECT_EQ(layout.boxes[0].width, c.boxWidth) << c.what;
        EXPECT_EQ(layout.ok.left, c.okLeft) << c.what;
        EXPECT_EQ(layout.ok.top, c.buttonsTop) << c.what;
        const ChangeLayoutInput& in = c.input;
        for (int32_t row = 0; row < in.rows; ++row) {
            // Each row one pitch below the last, the label centred on its box, both inside the client area.
            EXPECT_EQ(layout.boxes[row].top, in.margin + row * in.rowPitch) << c.what << " row " << row;
            EXPECT_EQ(layout.boxes[row].left, c.boxLeft) << c.what << " row " << row;
            EXPECT_EQ(layout.labels[row].left, in.margin) << c.what << " row " << row;
            EXPECT_EQ(layout.labels[row].top, layout.boxes[row].top + (in.boxHeight - in.labelHeight) / 2)
                << c.what << " row " << row;
            EXPECT_LE(layout.labels[row].left + layout.labels[row].width, layout.boxes[row].left - in.columnGap)
                << c.what << " row " << row;
        }
        // Cancel at the right margin, OK left of it; nothing past the client area.
        EXPECT_EQ(layout.cancel.left + layout.cancel.width, layout.clientWidth - in.margin) << c.what;
        EXPECT_EQ(layout.cancel.left - in.buttonGap, layout.ok.left + layout.ok.width) << c.what;
        EXPECT_EQ(layout.cancel.top, layout.ok.top) << c.what;
        EXPECT_EQ(layout.boxes[0].left + layout.boxes[0].width, layout.clientWidth - in.margin) << c.what;
        EXPECT_EQ(layout.ok.top + layout.ok.height + in.margin, layout.clientHeight) << c.what;
    }
}

// A row count outside 1..3 is held to it, so that no box past the arrays is laid out.
TEST(ChangeLayout, RowCountIsKeptInRange)
{
    EXPECT_EQ(LayOutChangeDialog(At96(7, 110, 1000)).clientHeight, LayOutChangeDialog(At96(3, 110, 1000)).clientHeight);
    EXPECT_EQ(LayOutChangeDialog(At96(0, 110, 1000)).clientHeight, LayOutChangeDialog(At96(1, 110, 1000)).clientHeight);
}

}  // namespace
