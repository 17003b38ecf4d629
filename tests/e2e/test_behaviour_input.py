"""With the desktop's password off, a key, a button or a cursor movement of more than 4 pixels ends the full-screen saver with 0; less does not."""
# Cursor movements are absolute moves from the place the pointer had when the saver started, which is
# the reference point the saver records on creation. Each step of a path is one move, so the saver
# sees each position; a path ending within 4 pixels (|dx| + |dy|) of the start leaves it running.
import harness

from behaviour_support import BehaviourCase


def press(name):
    return lambda case: harness.key(name)


def click(button):
    return lambda case: harness.mouse_click(button)


def path(*offsets):
    def walk(case):
        for dx, dy in offsets:
            case.move_from_start(dx, dy)
    return walk


class InputEndsTheSaver(BehaviourCase):

    ROWS = [
        # (what, action)
        ('a key: shift (WM_KEYDOWN)', press('shift')),
        ('a key: a', press('a')),
        ('a key: Escape', press('Escape')),
        ('a system key: alt (WM_SYSKEYDOWN)', press('alt')),
        ('a system key: F10', press('F10')),
        ('the left button', click(1)),
        ('the middle button', click(2)),
        ('the right button', click(3)),
        ('5 pixels right', path((5, 0))),
        ('5 pixels up', path((0, -5))),
        ('3 right and 2 down', path((3, 2))),
        ('2 left and 3 up', path((-2, -3))),
        ('small steps that add up to 5: 2, 4, then 5 right', path((2, 0), (4, 0), (5, 0))),
        ('4 right, then 1 down (5 from the start)', path((4, 0), (4, 1))),
    ]

    def test_each_input_ends_the_saver_with_0(self):
        self.use_password(False)
        for what, action in self.ROWS:
            with self.row(what):
                launch, _ = self.start_full_screen()
                action(self)
                self.assertEqual(launch.wait_exit(), 0, launch.describe())


class InputThatDoesNotEnd(BehaviourCase):

    ROWS = [
        # (what, action)
        ('no input: only the mouse move Wine sends when the window appears', lambda case: None),
        ('4 pixels right', path((4, 0))),
        ('4 pixels left', path((-4, 0))),
        ('4 pixels down', path((0, 4))),
        ('2 right and 2 up', path((2, -2))),
        ('1 left and 3 down', path((-1, 3))),
        ('3 right and back: 0 from the start', path((3, 0), (0, 0))),
        ('3 right, back, 4 left: never more than 4 from the start', path((3, 0), (0, 0), (-4, 0))),
        ('the wheel (no button press)', click(4)),
    ]

    def test_the_saver_keeps_running_then_a_key_ends_it(self):
        self.use_password(False)
        for what, action in self.ROWS:
            with self.row(what):
                launch, window = self.start_full_screen()
                action(self)
                self.assert_still_running(launch, window, what)
                self.assertEqual(self.end_with_key(launch), 0, launch.describe())


if __name__ == '__main__':
    harness.main()
