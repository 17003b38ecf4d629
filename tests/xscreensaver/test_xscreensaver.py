"""volant-xscreensaver under the real XScreensaver: letters when it blanks, nothing left when it unblanks, a lock cycle does not disturb it."""
# XScreensaver runs as a regular user in a user namespace (lockers.py says why and how): as such it
# shows its unlock dialog when a key comes while it is locked.
import os
import re
import subprocess
import tempfile
import time
import unittest

import lockers
import support
from support import Paths, Xvfb, saver_processes, screen_letters, wait_for

LETTERS_WITHIN = 20.0    # seconds from the blanking to letters (a cold start takes about two, more on a busy machine)
GONE_WITHIN = 5.0        # seconds from the unblanking to no process of the saver (XScreensaver itself may take two to pass its SIGTERM on, on a busy machine)
DIALOG_WITHIN = 10.0     # seconds from the first key to the unlock dialog, and from Escape to its end
TEXT_WITHIN = 5.0        # seconds from the blanking to the failure's text on the screen
STAYS_FOR = 2.0          # seconds the failing mode is watched for ending by itself


def unlock_dialog(server):
    """XScreensaver's unlock dialog: its mapped top-level window that does not cover the screen
    (its own windows under the saver do), as (x, y, width, height); None without one."""
    listed = subprocess.run([Paths.probe, 'toplevels'], env=server.env(), capture_output=True, text=True,
                            timeout=30, check=True).stdout.split('\n')
    for line in listed:
        fields = line.split()
        if len(fields) == 6 and fields[5] == 'XScreenSaver':
            rect = tuple(int(value) for value in fields[1:5])
            if rect[2] > 1 and rect != (0, 0, server.width, server.height):
                return rect
    return None


class UnderXScreensaver(unittest.TestCase):
    # Tests whose display mode finds no Wine prefix.
    WITHOUT_PREFIX = {'test_without_a_prefix_the_blanked_screen_says_why'}

    def setUp(self):
        self.xvfb = Xvfb(640, 480)
        self.addCleanup(self.xvfb.stop)
        data_home = None
        if self._testMethodName in self.WITHOUT_PREFIX:
            folder = tempfile.TemporaryDirectory(prefix='volant-xss-data.')
            self.addCleanup(folder.cleanup)
            data_home = folder.name
        self.saver = lockers.XScreensaver(self, self.xvfb, settings='lock:\t\tFalse\n', data_home=data_home)
        self.env = self.saver.env

    def command(self, *args, check=True):
        return self.saver.command(*args, check=check)

    def daemon_log(self):
        return self.saver.read_log()

    def running(self):
        return saver_processes(self.xvfb.display)

    def await_saver(self, when):
        shown = wait_for(lambda: screen_letters(self.xvfb) > 0, LETTERS_WITHIN)
        self.assertTrue(shown, f'no letter on the screen within {LETTERS_WITHIN} s of {when}')
        running = self.running()
        self.assertIn('wrapper', running.values(), running)
        self.assertIn('wine VOLANT.SCR', running.values(), running)
        # In XScreensaver's window: over the root it would show too, until XScreensaver raised its own.
        wrapper = next(pid for pid, what in running.items() if what == 'wrapper')
        xephyr = next(pid for pid, what in running.items() if what == 'Xephyr')
        handed = support.environment_of(wrapper).get('XSCREENSAVER_WINDOW', '')
        self.assertTrue(handed, 'XScreensaver handed no window')
        tree = subprocess.run(['xwininfo', '-tree', '-id', support.option_of(xephyr, '-parent')], env=self.env,
                              capture_output=True, text=True, timeout=30).stdout
        parent = re.search(r'Parent window id: (0x[0-9a-f]+)', tree)
        self.assertTrue(parent, tree)
        self.assertEqual(int(parent.group(1), 0), int(handed, 0),
                         'the nested screen is not in the window XScreensaver handed over')
        return running

    def assert_all_gone(self, when):
        gone = wait_for(lambda: not self.running(), GONE_WITHIN, step=0.01)
        self.assertTrue(gone, f'still running {GONE_WITHIN} s after {when}: {self.running()}')
        self.assertEqual(support.wine_server_files(lockers.REGULAR_UID), [], "the wineserver's socket left")

    def test_blank_unblank_and_a_lock_cycle(self):
        self.assertEqual(self.running(), {}, 'a saver ran before the blanking')
        self.command('-activate')
        self.await_saver('-activate')
        subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, 'blanked.png')],
                       env=self.env, timeout=30)
        self.command('-deactivate')
        self.assert_all_gone('-deactivate')

        self.command('-lock')
        running = self.await_saver('-lock')
        wrapper = [pid for pid, what in running.items() if what == 'wrapper']
        # A key while locked: XScreensaver shows its unlock dialog over the saver, which draws on.
        dialog = self.key_until_dialog()
        self.assertTrue(dialog, f'no unlock dialog within {DIALOG_WITHIN} s of a key while locked')
        subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, 'unlock-dialog.png')],
                       env=self.env, timeout=30)
        self.assert_same_saver_draws(wrapper, 'under the unlock dialog', dialog)
        # Escape ends the dialog, not the lock: the same saver shows alone again.
        subprocess.run(['xdotool', 'key', 'Escape'], env=self.env, check=True, timeout=30)
        self.assertTrue(wait_for(lambda: not unlock_dialog(self.xvfb), DIALOG_WITHIN),
                        f'the unlock dialog still there {DIALOG_WITHIN} s after Escape')
        self.assert_same_saver_draws(wrapper, 'after the unlock dialog')
        self.saver.terminate()
        self.assert_all_gone('the end of XScreensaver')

    def key_until_dialog(self):
        """Keys, one a second, until the unlock dialog shows (None when it does not within
        DIALOG_WITHIN s): XScreensaver lets a key pass unanswered in the moment after it locks."""
        until = time.monotonic() + DIALOG_WITHIN
        while time.monotonic() < until:
            subprocess.run(['xdotool', 'key', 'a'], env=self.env, check=True, timeout=30)
            dialog = wait_for(lambda: unlock_dialog(self.xvfb), min(1.0, until - time.monotonic()))
            if dialog:
                return dialog
        return None

    def letters_outside(self, rect):
        """Letters on the screen outside the rectangle (the whole screen without one)."""
        if rect is None:
            return screen_letters(self.xvfb)
        inside = subprocess.run([Paths.probe, 'count', '0', *map(str, rect)], env=self.env, capture_output=True,
                                text=True, timeout=30, check=True).stdout
        return screen_letters(self.xvfb) - int(inside)

    def assert_same_saver_draws(self, wrapper, when, covered=None):
        after = self.running()
        self.assertEqual([pid for pid, what in after.items() if what == 'wrapper'], wrapper,
                         f'the saver was restarted or ended {when}')
        self.assertIn('wine VOLANT.SCR', after.values())
        letters = self.letters_outside(covered)
        self.assertTrue(wait_for(lambda: self.letters_outside(covered) > letters, 5.0), f'no new letter {when}')

    def test_without_a_prefix_the_blanked_screen_says_why(self):
        self.command('-activate')
        self.assertTrue(wait_for(lambda: screen_letters(self.xvfb) > 0, TEXT_WITHIN), 'nothing on the blanked screen')
        subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, 'no-prefix.png')],
                       env=self.env, timeout=30)
        # A mode that exits by itself gets XScreensaver's crash banner; this one stays until unblanking.
        self.assertFalse(wait_for(lambda: 'wrapper' not in self.running().values(), STAYS_FOR), 'the mode ended')
        self.command('-deactivate')
        self.assert_all_gone('-deactivate')
        log = self.daemon_log()
        self.assertIn('no Wine prefix yet at', log)
        ended = [line for line in log.splitlines() if 'volant-xscreensaver' in line and
                 ('crashed' in line or 'exited' in line)]
        self.assertEqual(ended, [], 'XScreensaver saw the mode end by itself')
        self.assertFalse(os.path.exists(os.path.join(self.env['XDG_DATA_HOME'], 'volant-xscreensaver')))


if __name__ == '__main__':
    support.main()
