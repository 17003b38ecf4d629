"""The run-mode switches end to end: each command line, passed byte for byte, picks its mode and exit code."""
# Each class is one ctest entry (the table is long under Wine). A row is (what it shows, pieces of
# the command-line tail): hex bytes, or @parent/@owner/@dead for the decimal handle of a launcher
# window (see launcher.cpp).
import unittest

import harness
from harness import (DIALOG_CLASS, FULL_SCREEN_TITLE, IDC_SPEED_CANCEL, IDC_SPEED_OK, PREVIEW_TITLE,
                     SAVER_CLASS, WS_CHILD, WS_EX_TOPMOST, WS_POPUP, WS_VISIBLE, hex_of)

# A handle value plus 2^32 reads, modulo 2^32, as the handle itself.
WRAP = '+4294967296'


class RefusedSwitches(harness.E2eCase):
    """Lines whose first significant byte is no switch, or whose preview handle names no window: -1."""

    ROWS = [
        ('/x', [hex_of('/x')]),
        ('/?', [hex_of('/?')]),
        ('/ then a tab then s: the tab is not skipped', [hex_of('/\ts')]),
        ('/ then byte 200', [hex_of(b'/\xc8')]),
        ('/ then byte 128', [hex_of(b'/\x80')]),
        ('/p', [hex_of('/p')]),
        ('/p 0', [hex_of('/p 0')]),
        ('/p:<a window>: the colon stops the digits', [hex_of('/p:'), '@parent']),
        ('/p -<a window>: no sign is read', [hex_of('/p -'), '@parent']),
        ('/p then a tab then <a window>: only spaces are skipped', [hex_of('/p\t'), '@parent']),
        ('/p 4294967296: wraps to 0', [hex_of('/p 4294967296')]),
        ('/p <a handle that names no window>', [hex_of('/p '), '@dead']),
    ]

    def test_exit_code_is_minus_one(self):
        for name, pieces in self.ROWS:
            with self.row(name):
                launch = self.start(*pieces)
                self.assertEqual(launch.wait_exit(), -1, launch.describe())


class PasswordChangeSwitch(harness.E2eCase):
    """The change-password mode with Wine's builtin mpr (no stand-in beside the module): always 0."""

    ROWS = [
        ('/a', [hex_of('/a')]),
        ('/a 0', [hex_of('/a 0')]),
        ('/a <a window>', [hex_of('/a '), '@owner']),
        ('/a <a handle that names no window>', [hex_of('/a '), '@dead']),
    ]

    def test_exit_code_is_zero(self):
        for name, pieces in self.ROWS:
            with self.row(name):
                launch = self.start(*pieces, foreground=True)
                self.assertEqual(self.exit_closing_any_dialog(launch), 0, launch.describe())

    def exit_closing_any_dialog(self, launch):
        # Wine's builtin PwdChangePasswordA returns at once; should a platform show a dialog, it is
        # closed so that the mode's own result can still be read.
        try:
            return launch.wait_exit(timeout=15)
        except AssertionError:
            events = self.launcher('find', launch.pid, '*', '*', 2000, expect_code=None)
            for event in events:
                if event['event'] == 'found':
                    self.launcher('close', event['hwnd'])
            return launch.wait_exit()


class SettingsSwitches(harness.E2eCase):
    """Lines that open the settings dialog: without an owner, or owned by the foreground window."""

    ROWS = [
        # (what it shows, pieces, owned by the foreground window)
        ('empty', [], False),
        ('-: only skipped characters', [hex_of('-')], False),
        ('/ - / with spaces between', [hex_of('/ - /')], False),
        ('/c', [hex_of('/c')], True),
        ('/c:<a window>: the digits are never read', [hex_of('/c:'), '@owner'], True),
    ]

    def setUp(self):
        self.keep_profile()

    def test_dialog_appears_and_its_buttons_end_it(self):
        work = self.work_area()
        for name, pieces, owned in self.ROWS:
            for button, code in ((IDC_SPEED_CANCEL, 0), (IDC_SPEED_OK, 1)):
                with self.row(name, button='OK' if button == IDC_SPEED_OK else 'Cancel'):
                    launch = self.start(*pieces, foreground=True)
                    # Without an owner it is the active window, centred in the work area.
                    dialog = self.find_window(launch, DIALOG_CLASS, FULL_SCREEN_TITLE, foreground=not owned)
                    expected_owner = launch.window('e2e foreground') if owned else 0
                    self.assertEqual(dialog['owner'], expected_owner, launch.describe())
                    if not owned:
                        self.assert_centred(dialog, work)
                    self.click(dialog['hwnd'], button)
                    self.assertEqual(launch.wait_exit(), code, launch.describe())

    def work_area(self):
        """The work area (left, top, right, bottom) of the one monitor of the test's display."""
        monitors = [e for e in self.launcher('monitors') if e['event'] == 'monitor']
        self.assertEqual(len(monitors), 1, monitors)
        return tuple(int(monitors[0]['work_' + k]) for k in ('left', 'top', 'right', 'bottom'))

    def assert_centred(self, dialog, work):
        width, height = dialog['right'] - dialog['left'], dialog['bottom'] - dialog['top']
        self.assertLessEqual(abs(dialog['left'] - (work[0] + (work[2] - work[0] - width) // 2)), 1, dialog)
        self.assertLessEqual(abs(dialog['top'] - (work[1] + (work[3] - work[1] - height) // 2)), 1, dialog)


class FullScreenSwitches(harness.E2eCase):
    """Lines that start the full-screen saver: a topmost popup of the screen's size; a key ends it."""

    ROWS = [
        ('/s', [hex_of('/s')]),
        ('-S', [hex_of('-S')]),
        ('s: no prefix needed', [hex_of('s')]),
        ('--// s', [hex_of('--// s')]),
        ('/s/p 12: only the first significant character counts', [hex_of('/s/p 12')]),
    ]

    def test_saver_window_appears_and_a_key_ends_it(self):
        for name, pieces in self.ROWS:
            with self.row(name):
                self.check_full_screen(self.start(*pieces))

    def test_blanks_after_the_program_name_never_reach_the_switch_scan(self):
        # Whole command lines: the start-up removes the program name and the tab and spaces after it.
        module = harness.windows_path(harness.Paths.module)
        lines = [('"<module>" then a tab then /s', '"%s"\t/s' % module)]
        if ' ' not in module:
            lines.append(('<module> unquoted then a tab and two spaces then -s', '%s\t  -s' % module))
        for name, line in lines:
            with self.row(name):
                self.check_full_screen(self.start(hex_of(line), whole_line=True))

    def check_full_screen(self, launch):
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual((window['left'], window['top'], window['right'], window['bottom']),
                         (0, 0, window['screen_width'], window['screen_height']))
        self.assertTrue(window['exstyle'] & WS_EX_TOPMOST, hex(window['exstyle']))
        self.assertEqual(window['style'] & (WS_POPUP | WS_CHILD | WS_VISIBLE), WS_POPUP | WS_VISIBLE,
                         hex(window['style']))
        self.assertEqual(self.end_with_key(launch), 0, launch.describe())


class PreviewSwitches(harness.E2eCase):
    """Lines that start the preview inside the launcher's 320 x 240 parent."""

    ROWS = [
        ('/p N', [hex_of('/p '), '@parent']),
        ('/pN: the spaces are optional', [hex_of('/p'), '@parent']),
        ('/P then three spaces then N', [hex_of('/P   '), '@parent']),
        ('/l N', [hex_of('/l '), '@parent']),
        ('-L N', [hex_of('-L '), '@parent']),
        ('/p Nab: digits end at the first non-digit', [hex_of('/p '), '@parent', hex_of('ab')]),
        ('/p N + 2^32: the digits wrap modulo 2^32', [hex_of('/p '), '@parent' + WRAP]),
    ]

    def test_preview_child_appears_in_the_parent(self):
        for name, pieces in self.ROWS:
            with self.row(name):
                launch = self.start(*pieces, destroy_parent_after=0)
                child = launch.wait_for('child')
                self.assertEqual((child['class'], child['title']), (SAVER_CLASS, PREVIEW_TITLE))
                self.assertEqual(int(child['parent']), launch.window('e2e preview parent'))
                self.assertEqual((int(child['width']), int(child['height'])), (320, 240))
                self.assertTrue(int(child['style'], 16) & WS_CHILD, child['style'])
                self.assertEqual(launch.wait_exit(), 0, launch.describe())


if __name__ == '__main__':
    harness.main()
