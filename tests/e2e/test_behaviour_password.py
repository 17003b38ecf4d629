"""With the desktop's password on and the stand-in PASSWORD.CPL beside the module, input asks for the password; only the right one ends the saver, a refusal pauses the asking, and a focus lost to no window comes back to the password field."""
# The password is stored as the stand-ins store it (salt, rounds, hash) before each test; the dialog
# is answered with real keys. A refusal is an answer of 0 from the check (a wrong password, Escape);
# for 200 ms after it the saver refuses a close without asking again.
import time

import harness

from behaviour_support import (CHECK_DIALOG_TITLE, PAUSE_AFTER_REFUSAL, BehaviourCase, built_file,
                               set_stored_password, wait_x_window_gone)

PASSWORD = 'rightOne42'

# Tries at pressing a key within 200 ms of a refusal: a machine that stalls the saver past the pause
# makes one try open the dialog, a saver without the pause makes every try open it.
PAUSE_TRIES = 3
# The check dialog looks at its focus every 500 ms.
FOCUS_BACK_WITHIN = 2.0
# The armed saver renews the focus itself for 2 s after it takes the front back.
UNFOCUS_WITHIN = 5.0
IDC_VERIFY_PASSWORD = 1002


class PasswordCase(BehaviourCase):

    def setUp(self):
        super().setUp()
        self.use_password(True)
        self.keep_password_store()
        set_stored_password(PASSWORD)
        self.module = self.module_copy('behaviour_password', built_file('BEHAVIOUR_STANDIN_PASSWORD'))

    def start_armed(self):
        return self.start_full_screen(module=self.module)


class PasswordCheck(PasswordCase):

    ASKING_INPUT = [
        # (what, action, how the dialog is answered: None for Escape, else the text typed)
        ('a key', lambda case: harness.key('a'), None),
        ('the left button', lambda case: harness.mouse_click(1), 'wrongOne'),
        ('a move of 5 pixels', lambda case: case.move_from_start(5, 0), ''),
        ('the right button', lambda case: harness.mouse_click(3), 'RIGHTONE42'),
    ]

    def test_input_asks_and_a_refusal_keeps_the_saver_running(self):
        launch, saver = self.start_armed()
        # One saver for the whole table: each row starts where the one before left it, running.
        for what, action, answer in self.ASKING_INPUT:
            action(self)
            self.await_check_dialog(launch, saver)
            self.answer_check_dialog(answer)
            self.assert_still_running(launch, saver, '%s, answered %r' % (what, answer))
            # Out of the close decision's pause, so that the next input asks again.
            time.sleep(PAUSE_AFTER_REFUSAL)

        self.end_with_password(launch, saver, PASSWORD)

    def test_the_right_password_at_the_first_asking_ends_the_saver_with_0(self):
        launch, saver = self.start_armed()
        self.move_from_start(-3, -2)
        self.await_check_dialog(launch, saver)
        self.answer_check_dialog(PASSWORD)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


class FocusOnNoWindow(PasswordCase):

    def test_keys_reach_the_password_field_again(self):
        launch, saver = self.start_armed()
        harness.key('shift')
        dialog = self.await_check_dialog(launch, saver)
        field = [int(e['hwnd']) for e in self.launcher('controls', dialog['hwnd'])
                 if e['event'] == 'control' and int(e['id']) == IDC_VERIFY_PASSWORD]
        self.assertEqual(len(field), 1, 'no password field in the check dialog')

        # The armed saver gives the focus again itself for a while after it took the front back (at
        # the dialog's opening among others): the focus is taken away until it stays away for a reading.
        def focus_taken_away():
            lost = self.probe('unfocus', dialog['hwnd'])[-1]
            return (int(lost['focus']), int(lost['foreground'])) == (0, dialog['hwnd']) and lost
        lost = harness.wait_until(focus_taken_away, UNFOCUS_WITHIN, 0.5,
                                  'the focus taken away with the dialog in front')

        def focus_on_the_field():
            return int(self.probe('focus', dialog['hwnd'])[-1]['focus']) == field[0]
        harness.wait_until(focus_on_the_field, FOCUS_BACK_WITHIN, 0.1, 'the focus back on the password field')
        harness.type_text(PASSWORD)
        harness.key('Return')
        wait_x_window_gone(CHECK_DIALOG_TITLE)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


class PauseAfterRefusal(PasswordCase):

    def test_a_key_right_after_a_refusal_does_not_ask_again(self):
        launch, saver = self.start_armed()
        harness.key('shift')
        self.await_check_dialog(launch, saver)

        asked_again = []
        for attempt in range(PAUSE_TRIES):
            # The refusal: wrong text, then the dialog's X window goes, just before the check answers.
            self.answer_check_dialog('wrongOne')
            harness.key('shift')
            if self.no_check_dialog_within(launch, 1.0):
                break
            # Asked again: answer that one too, and try once more right after its refusal.
            asked_again.append(attempt)
        else:
            self.fail('a key pressed right after each of %d refusals brought the check dialog back' % PAUSE_TRIES)
        self.assert_still_running(launch, saver, 'a key right after a refusal')
        self.assertTrue(self.no_check_dialog_within(launch, 0.1), 'the check dialog came up late for that key')

        # Past the pause, the same key asks again.
        harness.key('shift')
        self.await_check_dialog(launch, saver)
        self.answer_check_dialog(PASSWORD)
        self.assertEqual(launch.wait_exit(), 0, '%s\ntries that asked again: %s' % (launch.describe(), asked_again))


if __name__ == '__main__':
    harness.main()
