"""The settings dialog as a process: moved, scrolled and ended by its buttons; OK stores the speed, Cancel does not."""
import harness
from harness import (DIALOG_CLASS, FULL_SCREEN_TITLE, IDC_SPEED_CANCEL, IDC_SPEED_OK, IDC_SPEED_SCROLL,
                     SB_THUMBPOSITION, hex_of)


class SettingsDialog(harness.E2eCase):

    @classmethod
    def setUpClass(cls):
        # The profile is a plain file in the prefix: Wine maps only win.ini to the registry.
        mapping = 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\IniFileMapping\\control.ini'
        if harness.reg_key_exists(mapping):
            raise AssertionError('this Wine maps control.ini to the registry; the profile checks read the file')

    def setUp(self):
        self.keep_profile()

    def open_dialog(self):
        launch = self.start(hex_of('/c'), foreground=True)
        dialog = self.find_window(launch, DIALOG_CLASS, FULL_SCREEN_TITLE)
        return launch, dialog['hwnd']

    def move_away(self, dialog, x, y):
        # The dialog keeps working after it has been moved; the move itself is checked.
        left, top, _, _ = self.move(dialog, x, y)
        self.assertEqual((left, top), (x, y))

    def test_ok_stores_the_thumb_and_cancel_stores_nothing(self):
        harness.write_profile_speed(None)

        # No profile file: the thumb starts at 5. Moved, thumb to 3, OK: 1, and "3" is stored.
        launch, dialog = self.open_dialog()
        self.assertEqual(self.scroll_pos(dialog, IDC_SPEED_SCROLL), 5)
        self.move_away(dialog, 300, 200)
        self.assertEqual(self.scroll(dialog, IDC_SPEED_SCROLL, SB_THUMBPOSITION, 3), 3)
        self.click(dialog, IDC_SPEED_OK)
        self.assertEqual(launch.wait_exit(), 1, launch.describe())
        self.assertEqual(harness.read_profile_speed(), '3')

        # The next opening shows 3. Moved, thumb to 8, Cancel: 0, and the profile keeps "3".
        stored = open(harness.profile_path(), 'rb').read()
        launch, dialog = self.open_dialog()
        self.assertEqual(self.scroll_pos(dialog, IDC_SPEED_SCROLL), 3)
        self.move_away(dialog, 500, 400)
        self.assertEqual(self.scroll(dialog, IDC_SPEED_SCROLL, SB_THUMBPOSITION, 8), 8)
        self.click(dialog, IDC_SPEED_CANCEL)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())
        self.assertEqual(open(harness.profile_path(), 'rb').read(), stored)

        # And the opening after the Cancel shows the last value written, 3, not the 8 that was dropped.
        launch, dialog = self.open_dialog()
        self.assertEqual(self.scroll_pos(dialog, IDC_SPEED_SCROLL), 3)
        self.click(dialog, IDC_SPEED_CANCEL)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())

    def test_stored_value_outside_the_range_opens_at_5_and_ok_writes_5(self):
        harness.write_profile_speed(15)
        launch, dialog = self.open_dialog()
        self.assertEqual(self.scroll_pos(dialog, IDC_SPEED_SCROLL), 5)
        self.click(dialog, IDC_SPEED_OK)
        self.assertEqual(launch.wait_exit(), 1, launch.describe())
        self.assertEqual(harness.read_profile_speed(), '5')


if __name__ == '__main__':
    harness.main()
