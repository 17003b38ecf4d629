"""The starting position (VOLANT_SEQUENCE_START): the first letter is the one that far along the fixed sequence, and a text that is no position changes nothing."""
# The expected letters come from a model of the sequence here: the generator is a fixed published
# rule (a linear congruence modulo 2^32, bits 16 to 30 out), and a letter is its next seven draws in
# a fixed order. The model is checked against the pinned first letters of test_letters.py first.
import os

import harness
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, hex_of
from test_letters import LETTERS, MIN_PIXELS, SPEED, in_cell

VARIABLE = 'VOLANT_SEQUENCE_START'

MULTIPLIER = 214013
INCREMENT = 2531011
MASK = 0xFFFFFFFF

COLOURS = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (0, 0, 128), (255, 0, 0), (0, 255, 0), (0, 0, 255),
           (255, 255, 0), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
FACES = ['Arial', 'Times new roman']
SCREEN = (1024, 768)


def step(state):
    return (state * MULTIPLIER + INCREMENT) & MASK


def letter_from(state, width, height):
    """The letter the draws after state make, in the tuple form of test_letters.LETTERS, and the state after it."""
    draws = []
    for _ in range(7):
        state = step(state)
        draws.append((state >> 16) & 0x7FFF)
    colour, height_draw, escapement, face, code, y, x = draws
    return (colour % 11, COLOURS[colour % 11], height_draw % 100 + 40, escapement % 3600, FACES[face % 2],
            chr(code % 60 + 65), x % width, y % height), state


def state_after(draws):
    """State 1 advanced by draws steps: the affine map of 2^k steps squared for each bit of draws, so
    that the largest positions take no time (the model test holds it to single steps)."""
    multiplier, increment = 1, 0
    step_multiplier, step_increment = MULTIPLIER, INCREMENT
    while draws:
        if draws & 1:
            multiplier = multiplier * step_multiplier & MASK
            increment = (increment * step_multiplier + step_increment) & MASK
        step_increment = step_increment * (step_multiplier + 1) & MASK
        step_multiplier = step_multiplier * step_multiplier & MASK
        draws >>= 1
    return (multiplier * 1 + increment) & MASK


def first_letter_at(draws):
    return letter_from(state_after(draws), *SCREEN)[0]


# Positions and the texts that name them. 10 is written "010": decimal, not octal. The last row lies
# near the end of the range, where the high bits of the jump count.
POSITIONS = [
    ('5', 5),
    ('010', 10),
    ('4294967003', 4294967003),
]

# Texts that are no position. Each would be 5 to a careless reader (a base prefix, a blank skipped,
# a number wrapped modulo 2^32), whose first letter, a green "m", is not today's.
NOT_POSITIONS = ['0x5', ' 5', '4294967301', '+5', '']


class SequenceModel(harness.unittest.TestCase):
    """The model the screen is judged by, without Wine."""

    def test_model_gives_the_pinned_letters_and_jumps_like_single_steps(self):
        state = 1
        for expected in LETTERS:
            letter, state = letter_from(state, *SCREEN)
            self.assertEqual(letter, expected)
        for draws in (0, 1, 7, 100, 4096, 70001):
            slow = 1
            for _ in range(draws):
                slow = step(slow)
            self.assertEqual(state_after(draws), slow, draws)

    def test_the_rows_show_letters_that_can_be_told_apart(self):
        # What the screen check relies on: a coloured letter, big enough to count, unlike today's first.
        for text, draws in POSITIONS:
            letter = first_letter_at(draws)
            self.assertNotEqual(letter[0], 0, '%s: a black letter would show nothing' % text)
            self.assertGreaterEqual(letter[2], 80, text)
            self.assertNotEqual(letter[1], LETTERS[0][1], text)
        self.assertNotEqual(first_letter_at(5)[1], LETTERS[0][1])


class FirstLetterAtAPosition(harness.E2eCase):

    def setUp(self):
        self.keep_profile()
        harness.write_profile_speed(SPEED)

    def test_a_position_starts_the_letters_that_far_along(self):
        for text, draws in POSITIONS:
            with self.row(text, draws=draws):
                self.assert_first_letter(text, first_letter_at(draws), 'position_%d' % draws)

    def test_a_text_that_is_no_position_changes_nothing(self):
        for text in NOT_POSITIONS:
            with self.row(repr(text)):
                self.assert_first_letter(text, LETTERS[0], None)

    def assert_first_letter(self, text, letter, picture_name):
        env = dict(os.environ)
        env[VARIABLE] = text
        launch = self.start(hex_of('/s'), env=env)
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual((window['screen_width'], window['screen_height']), SCREEN)

        picture = self.wait_for_first_letter(launch)
        if picture_name:
            picture.save_png(os.path.join(harness.Paths.out_dir, picture_name + '.png'))
        pixels = list(picture.pixels_of(letter[1]))
        self.assertGreaterEqual(len(pixels), MIN_PIXELS, 'the letter %r in %s' % (letter[5], letter[1]))
        # Every pixel that is not black lies in this one letter's cell: a module that ignored the
        # position, or read it another way, paints another letter elsewhere.
        stray = [(x, y, rgb) for x, y, rgb in picture.non_black() if not in_cell(x, y, letter)]
        self.assertEqual(stray[:10], [], '%d pixels lie outside the cell of %r' % (len(stray), letter))
        self.assertEqual(self.end_with_key(launch), 0, launch.describe())

    def wait_for_first_letter(self, launch, timeout=30.0):
        """The first screenshot with anything on it that is the same as the one before it (the letter
        not caught half drawn); the second letter comes SPEED / 10 s after the first."""
        shots = []

        def settled_with_letter():
            self.assertFalse(launch.has('exit'), launch.describe())
            shots.append(harness.screenshot())
            del shots[:-2]
            return (len(shots) == 2 and next(shots[1].non_black(), None) is not None
                    and shots[0].rgb == shots[1].rgb and shots[1])
        return harness.wait_until(settled_with_letter, timeout, what='the first letter')


if __name__ == '__main__':
    harness.main()
