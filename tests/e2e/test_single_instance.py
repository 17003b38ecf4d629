"""A second full-screen start while one runs gives way: it ends with 0 and the first keeps running."""
import harness
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, hex_of


class SecondFullScreenStart(harness.E2eCase):

    def test_second_start_gives_way_to_the_first(self):
        first = self.start(hex_of('/s'))
        window = self.find_window(first, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)

        second = self.start(hex_of('/s'))
        self.assertEqual(second.wait_exit(), 0, second.describe())

        # The first saver's window is still there, still in front, and its process still runs.
        again = self.find_window(first, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual(again['hwnd'], window['hwnd'])
        self.assertFalse(first.has('exit'), first.describe())

        self.assertEqual(self.end_with_key(first), 0, first.describe())


if __name__ == '__main__':
    harness.main()
