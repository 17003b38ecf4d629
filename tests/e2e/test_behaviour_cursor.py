"""The full-screen saver keeps the cursor off the screen: not drawn while it runs, and hidden again when the password check refuses."""
# The cursor is read from the X server with XFixes (what it draws), since screenshots never hold it.
# A Wine thread that has set no cursor shows none over its windows, so over a saver that has just
# started no cursor is drawn even if it never hid it: the first test catches only a saver that shows a
# cursor of its own. What tells whether it hides one is the check dialog: its arrow stays over the
# saver while the check is asked, and only the saver can take it away again once the check refuses.
import time
import unittest

import harness
from harness import wait_until

from behaviour_support import PAUSE_AFTER_REFUSAL, BehaviourCase, built_file, pointer_position, set_stored_password

PASSWORD = 'cursorTest31'


class CursorHidden(BehaviourCase):

    def setUp(self):
        super().setUp()
        if not self.x.reads_cursor:
            raise unittest.SkipTest('the X server has no XFixes: the drawn cursor cannot be read')

    def assert_cursor(self, drawn, what):
        wait_until(lambda: self.x.cursor_drawn() == drawn, 5, 0.05,
                   'the cursor %s %s (now %s)' % ('drawn' if drawn else 'not drawn', what, self.x.cursor()))

    def assert_drawn_over_the_bare_screen(self, what):
        # Where a saver that hid the cursor has gone, Wine 10 leaves the server no cursor to draw until
        # the pointer moves (has_cursor): after a move of one pixel and back the server's own comes.
        if not self.x.has_cursor():
            x, y = pointer_position()
            self.place_pointer(x + 1, y)
            self.place_pointer(x, y)
        self.assert_cursor(True, what)

    def test_not_drawn_while_the_saver_runs(self):
        self.use_password(False)
        self.place_pointer(*self.START_POINT)
        self.assert_drawn_over_the_bare_screen('over the bare screen before the saver starts')

        launch, window = self.start_full_screen()
        self.assert_cursor(False, 'once the saver is in front')
        self.move_from_start(4, 0)
        self.assert_still_running(launch, window, 'a move of 4 pixels')
        self.assertFalse(self.x.cursor_drawn(), 'the cursor is drawn after a small move: %s' % (self.x.cursor(),))

        self.assertEqual(self.end_with_key(launch), 0, launch.describe())
        self.assert_drawn_over_the_bare_screen('over the bare screen after the saver has ended')

    def test_hidden_again_when_the_check_refuses(self):
        self.use_password(True)
        self.keep_password_store()
        set_stored_password(PASSWORD)
        module = self.module_copy('cursor_check', built_file('BEHAVIOUR_STANDIN_PASSWORD'))
        launch, saver = self.start_full_screen(module=module)
        self.assert_cursor(False, 'once the saver is in front')

        harness.key('shift')
        dialog = self.await_check_dialog(launch, saver)
        self.place_pointer((dialog['left'] + dialog['right']) // 2, (dialog['top'] + dialog['bottom']) // 2)
        self.assert_cursor(True, 'over the check dialog')
        self.place_pointer(*self.START_POINT)
        time.sleep(0.3)
        self.assertTrue(self.x.cursor_drawn(),
                        'over the saver while the check is asked, the cursor is not drawn: %s' % (self.x.cursor(),))

        # Escape refuses; the pointer does not move from here on.
        self.answer_check_dialog(None)
        self.assert_cursor(False, 'over the saver once the check has refused')
        self.assert_still_running(launch, saver, 'a refused check')

        time.sleep(PAUSE_AFTER_REFUSAL)
        self.end_with_password(launch, saver, PASSWORD)


if __name__ == '__main__':
    harness.main()
