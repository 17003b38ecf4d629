"""The check dialog over the armed saver holds against another program: its password field tells that program nothing and stays masked, the dialog stays on the screen whatever it is sent, and each wrong password makes the next one wait longer."""
# Another program is the behaviour probe (behaviour_probe.cpp), a process of its own. The password is
# typed with real keys; the dialog and its field are found through the launcher.
import time

import harness
from harness import DIALOG_CLASS

from behaviour_support import (CHECK_DIALOG_TITLE, PAUSE_AFTER_REFUSAL, BehaviourCase, built_file,
                               set_stored_password, visible_x_window, wait_x_window_gone)

PASSWORD = 'rightOne42'
IDC_VERIFY_PASSWORD = 1002
IDC_VERIFY_NOTICE = 1003
WS_MINIMIZE = 0x20000000
WS_MAXIMIZE = 0x01000000

SW_HIDE, SW_MAXIMIZE, SW_MINIMIZE, SW_FORCEMINIMIZE = 0, 3, 6, 11
SWP_HIDEWINDOW = 0x0080
WM_CLOSE, WM_DESTROY, WM_QUIT, WM_SYSCOMMAND = 0x0010, 0x0002, 0x0012, 0x0112
SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE = 0xF020, 0xF030, 0xF060


def utf16_hex(text):
    return ''.join('%04x' % ord(c) for c in text)


class BoxCase(BehaviourCase):

    def setUp(self):
        super().setUp()
        self.use_password(True)
        self.keep_password_store()
        set_stored_password(PASSWORD)
        self.module = self.module_copy('password_box', built_file('BEHAVIOUR_STANDIN_PASSWORD'))

    def open_box(self):
        """The armed saver, and its check dialog brought up by a key."""
        launch, saver = self.start_full_screen(module=self.module)
        harness.key('shift')
        return launch, saver, self.await_check_dialog(launch, saver)

    def control(self, dialog, control_id):
        found = [e for e in self.launcher('controls', dialog['hwnd'])
                 if e['event'] == 'control' and int(e['id']) == control_id]
        self.assertEqual(len(found), 1, 'no control %d in the check dialog' % control_id)
        return found[0]


class FieldTellsNothing(BoxCase):

    def test_another_program_neither_reads_nor_unmasks_nor_copies_the_typed_password(self):
        launch, saver, dialog = self.open_box()
        harness.type_text(PASSWORD)
        field = int(self.control(dialog, IDC_VERIFY_PASSWORD)['hwnd'])
        # The typed text is in the field, as the dialog's own thread sees it, when the probes run.
        time.sleep(0.5)

        reads = [e for e in self.probe('read', field) if e['event'] == 'read']
        self.assertEqual(len(reads), 6, reads)
        for read in reads:
            with self.subTest(way=read['way']):
                self.assertEqual((int(read['answer']), read['text']), (0, ''), 'the field told %s' % read)

        mask = self.probe('unmask', field)[-1]
        self.assertNotEqual(int(mask['char']), 0, 'the field was unmasked: %s' % mask)

        clipboard = self.probe('copy', field)[-1]
        self.assertNotIn(utf16_hex(PASSWORD), clipboard['text'], 'the password reached the clipboard')
        self.assertEqual(clipboard['text'], '', 'the field put something on the clipboard: %s' % clipboard)

        # The field still holds the whole password: Return ends the saver.
        harness.key('Return')
        wait_x_window_gone(CHECK_DIALOG_TITLE)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


class BoxStaysShown(BoxCase):

    ATTACKS = [
        # (what, the probe's arguments after the dialog's handle)
        ('ShowWindow SW_HIDE', ('show', SW_HIDE)),
        ('ShowWindow SW_MINIMIZE', ('show', SW_MINIMIZE)),
        ('ShowWindow SW_FORCEMINIMIZE', ('show', SW_FORCEMINIMIZE)),
        ('ShowWindow SW_MAXIMIZE', ('show', SW_MAXIMIZE)),
        ('SetWindowPos SWP_HIDEWINDOW', ('place', SWP_HIDEWINDOW)),
        ('WM_SYSCOMMAND SC_MINIMIZE, posted', ('post', WM_SYSCOMMAND, SC_MINIMIZE, 0)),
        ('WM_SYSCOMMAND SC_MAXIMIZE, posted', ('post', WM_SYSCOMMAND, SC_MAXIMIZE, 0)),
        ('WM_SYSCOMMAND SC_CLOSE, posted', ('post', WM_SYSCOMMAND, SC_CLOSE, 0)),
        ('WM_CLOSE, posted', ('post', WM_CLOSE, 0, 0)),
        ('WM_CLOSE, sent', ('send', WM_CLOSE, 0, 0)),
        ('WM_DESTROY, sent', ('send', WM_DESTROY, 0, 0)),
        # Last: a modal loop that ends on a quit takes the dialog with it.
        ('WM_QUIT, posted', ('post', WM_QUIT, 0, 0)),
    ]

    # Long enough for the dialog's thread to have acted on what it was sent, and for X to show it.
    SETTLE = 0.5

    def test_the_dialog_is_neither_hidden_nor_minimised_nor_closed_by_another_program(self):
        launch, saver, dialog = self.open_box()
        for what, action in self.ATTACKS:
            with self.subTest(attack=what):
                verb, *values = action
                self.probe(verb, dialog['hwnd'], *values)
                time.sleep(self.SETTLE)
                self.assertTrue(visible_x_window(CHECK_DIALOG_TITLE), 'the dialog is off the screen')
                now = self.find_window(launch, DIALOG_CLASS, CHECK_DIALOG_TITLE, timeout=2)
                self.assertEqual(now['hwnd'], dialog['hwnd'], 'another dialog: %s' % now)
                self.assertFalse(now['style'] & (WS_MINIMIZE | WS_MAXIMIZE), 'minimised or maximised: %s' % now)
        self.assertFalse(launch.has('exit'), launch.describe())
        # It still takes the password: the keys reach it and the saver ends with 0.
        self.find_window(launch, DIALOG_CLASS, CHECK_DIALOG_TITLE, foreground=True)
        self.answer_check_dialog(PASSWORD)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


class WaitAfterWrongPasswords(BoxCase):

    # Each answer typed at once when the dialog comes: (the text, the wait it waits out, in seconds)
    ROWS = [
        ('wrongOne', 0),
        ('wrongTwo', 1),
        ('wrongThree', 2),
        (PASSWORD, 4),
    ]
    # An answer comes back a little after its wrong password was counted: at most this much later.
    COUNTED_BEFORE_GONE = 0.3

    def test_each_wrong_password_doubles_the_wait_and_keys_typed_meanwhile_are_kept(self):
        launch, saver, dialog = self.open_box()
        previous_gone = time.monotonic()
        for typed, wait in self.ROWS:
            with self.subTest(typed=typed, wait=wait):
                if wait:
                    # The next input after the close decision's pause brings the dialog back, with the wait.
                    time.sleep(PAUSE_AFTER_REFUSAL)
                    harness.key('shift')
                    dialog = self.await_check_dialog(launch, saver)
                harness.type_text(typed)
                harness.key('Return')
                if wait == 4:
                    # Held for the wait: the line says how long is left, while the saver keeps running.
                    notice = self.control(dialog, IDC_VERIFY_NOTICE)['text']
                    self.assertRegex(notice, r'^Wrong password\. Try again in [1-4] s\.$')
                wait_x_window_gone(CHECK_DIALOG_TITLE)
                gone = time.monotonic()
                self.assertGreaterEqual(gone - previous_gone + self.COUNTED_BEFORE_GONE, wait,
                                        'answered %.2f s after the wrong password before' % (gone - previous_gone))
                previous_gone = gone
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


if __name__ == '__main__':
    harness.main()
