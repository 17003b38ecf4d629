"""The first three letters of the fixed sequence on the 1024 x 768 screen, read back from a screenshot."""
# Where a letter's pixels may lie. TextOutA draws at (x, y) the top-left corner of the character
# cell (TA_LEFT | TA_TOP), and the cell is turned about that corner by the escapement e, in tenths of
# a degree counter-clockwise as seen on the screen. With y growing downwards, the baseline then runs
# along (cos a, -sin a) and the cell's top-to-bottom edge along (sin a, cos a), a = e / 10 degrees. A
# pixel at (x + dx, y + dy) therefore has the cell coordinates
#     u = dx cos a - dy sin a     (along the baseline, 0 at the cell's left edge)
#     v = dx sin a + dy cos a     (down the cell, 0 at its top)
# and lies in the cell when 0 <= u <= width and 0 <= v <= h, h being the cell height that a positive
# lfHeight asks for. The advance width of these glyphs is well under 1.2 h, which bounds u. The 2
# pixels of slack cover the rounding of the turned glyph bitmap to whole pixels (half a pixel at each
# end, and the origin itself is rounded); more would let a misplaced or unturned letter pass.
import math
import os

import harness
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, hex_of

SLACK = 2

# (colour index, RGB, height, escapement, face, character, x, y) of letters 1 to 3 from state 1.
LETTERS = [
    (8, (255, 0, 255), 107, 2734, 'Arial', '^', 214, 364),
    (10, (255, 255, 255), 102, 2864, 'Times new roman', 'F', 443, 241),
    (6, (0, 0, 255), 131, 2995, 'Arial', '\\', 647, 60),
]

# A glyph of 100 pixels' height or more has thousands of pixels; a few dozen would be a speck.
MIN_PIXELS = 200

# At "Redraw Speed" 30 a letter comes every 3 s: the screen is read well before the fourth letter.
SPEED = 30


def in_cell(px, py, letter):
    _, _, height, escapement, _, _, x, y = letter
    a = math.radians(escapement / 10.0)
    dx, dy = px - x, py - y
    u = dx * math.cos(a) - dy * math.sin(a)
    v = dx * math.sin(a) + dy * math.cos(a)
    return -SLACK <= u <= 1.2 * height and -SLACK <= v <= height + SLACK


class CellGeometry(harness.unittest.TestCase):
    """The cell test itself, on points whose place is known without the formula."""

    def test_cell_corners_and_outside_points(self):
        # Escapement 900: the baseline points straight up, the cell's top-to-bottom runs to the right.
        upright = (0, (0, 0, 0), 100, 900, 'Arial', 'A', 500, 400)
        self.assertTrue(in_cell(500, 400, upright))          # the origin
        self.assertTrue(in_cell(599, 400, upright))          # the cell's bottom-left corner: right of it
        self.assertTrue(in_cell(500, 301, upright))          # along the baseline: upwards
        self.assertFalse(in_cell(500, 410, upright))         # below the origin: before the cell starts
        self.assertFalse(in_cell(400, 350, upright))         # left of it: above the cell's top
        # Escapement 0 is the plain cell to the right of and below the origin.
        flat = (0, (0, 0, 0), 100, 0, 'Arial', 'A', 500, 400)
        self.assertTrue(in_cell(560, 480, flat))
        self.assertFalse(in_cell(560, 320, flat))
        self.assertFalse(in_cell(440, 480, flat))


class FirstThreeLetters(harness.E2eCase):

    def setUp(self):
        self.keep_profile()
        harness.write_profile_speed(SPEED)

    def test_screenshot_after_three_letters(self):
        launch = self.start(hex_of('/s'))
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual((window['screen_width'], window['screen_height']), (1024, 768),
                         'the letters of the table are those of a 1024 x 768 screen')

        picture = self.wait_for_third_letter(launch)
        picture.save_png(os.path.join(harness.Paths.out_dir, 'three_letters.png'))

        for letter in LETTERS:
            index, colour, _, _, face, character, _, _ = letter
            with self.subTest(letter=character, colour=index, face=face):
                pixels = list(picture.pixels_of(colour))
                self.assertGreaterEqual(len(pixels), MIN_PIXELS)
                outside = [p for p in pixels if not in_cell(p[0], p[1], letter)]
                self.assertEqual(outside[:10], [], '%d of %d pixels of colour %s lie outside the cell' % (
                    len(outside), len(pixels), colour))
        # Nothing else is on the screen: every pixel that is not black belongs to one of the cells
        # (the smoothed edges of the glyphs among them).
        stray = [(x, y, rgb) for x, y, rgb in picture.non_black()
                 if not any(in_cell(x, y, letter) for letter in LETTERS)]
        self.assertEqual(stray[:10], [], '%d pixels outside the three cells are not black' % len(stray))

        self.assertEqual(self.end_with_key(launch), 0, launch.describe())

    def wait_for_third_letter(self, launch, timeout=60.0):
        """The first screenshot that shows the third letter's blue and is the same as the one before it
        (so that the letter was not caught half drawn)."""
        blue = LETTERS[2][1]
        shots = []

        def settled_with_blue():
            self.assertFalse(launch.has('exit'), launch.describe())
            shots.append(harness.screenshot())
            del shots[:-2]
            return (len(shots) == 2 and next(shots[1].pixels_of(blue), None) is not None
                    and shots[0].rgb == shots[1].rgb and shots[1])
        return harness.wait_until(settled_with_blue, timeout, what='the third letter')


if __name__ == '__main__':
    harness.main()
