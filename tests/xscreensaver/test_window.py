"""volant-xscreensaver on a plain window of another client: letters only there, input does not end it, every way out leaves nothing."""
import os
import signal
import subprocess
import time

import support
from support import Paths, saver_processes, wait_for

LETTERS_TIMEOUT = 20.0   # seconds for the first letters; a cold start takes about one
# The wrapper's promise: SIGTERM ends it, the nested server and the saver under Wine within 1 s;
# Wine's shared processes follow within the next second. A killed wrapper leaves nothing after 2 s.
AFTER_SIGTERM = 1.0
ALL_GONE = 2.0
AFTER_DESTROY = 2.0


class WrapperOnWindow(support.WrapperCase):
    def setUp(self):
        super().setUp()
        self.seen = set()

    def await_letters(self, window, wrapper):
        super().await_letters(window, wrapper)
        self.note_running()

    def note_running(self):
        """Remembers what runs now, to check later that it all went, with the nested server's files."""
        running = saver_processes(self.xvfb.display)
        self.assertIn('wine VOLANT.SCR', running.values(), running)
        self.assertIn('Xephyr', running.values(), running)
        self.seen |= set(running)
        self.assert_groups(running)
        self.server_files = support.nested_server_files(
            {pid for pid, what in running.items() if what == 'Xephyr'})
        self.assertTrue(self.server_files, 'no socket of the nested server found')

    def assert_groups(self, running):
        """The wrapper's children lead process groups of their own, away from the wrapper's (a
        terminal's signals reach only the wrapper), and the saver's Wine programs, the module among
        them, share the one group that the wrapper ends as one; Wine's shared processes are in none."""
        group = {pid: os.getpgid(pid) for pid in running if support.alive(pid)}
        wrappers = {group[pid] for pid, what in running.items() if what == 'wrapper' and pid in group}
        own = {pid for pid, what in running.items() if what not in support.WINE_SHARED and what != 'wrapper'}
        for pid in own & set(group):
            self.assertNotIn(group[pid], wrappers, f'{running[pid]} ({pid}) is in the wrapper\'s process group')
        modules = {group[pid] for pid, what in running.items() if what == 'wine VOLANT.SCR' and pid in group}
        wine_groups = {group[pid] for pid in own & set(group) if running[pid].startswith('wine ')}
        self.assertTrue(modules, f'no module running: {running}')
        if len([what for what in running.values() if what == 'wrapper']) == 1:
            self.assertEqual(wine_groups, modules, f"the saver's Wine programs outside the module's group: {running}")
        for pid, what in running.items():
            if what in support.WINE_SHARED and pid in group:
                self.assertNotIn(group[pid], modules, f"Wine's shared {what} ({pid}) is in the saver's group")

    def assert_all_gone(self, after, started, own_within=ALL_GONE):
        """Checks that the savers end within own_within s of started, and Wine's shared processes
        within ALL_GONE s, with the nested servers' sockets and the wineserver's."""
        display = self.xvfb.display
        gone = wait_for(lambda: not support.own_processes(display), started + own_within - time.monotonic(), 0.01)
        self.assertTrue(gone, f'still running {own_within} s after {after}: {support.own_processes(display)}')
        gone = wait_for(lambda: not saver_processes(display), started + ALL_GONE - time.monotonic(), 0.01)
        self.assertTrue(gone, f'still running {ALL_GONE} s after {after}: {saver_processes(display)}')
        self.assertEqual(support.left_server_files(self.server_files), [], 'files of the nested server left')
        self.assertEqual(support.wine_server_files(), [], "the wineserver's socket left")

    def test_letters_only_inside_the_window_and_input_does_not_end_it(self):
        window = self.window(120, 90, 320, 240)
        wrapper = self.start(window, '-speed', '1')
        self.await_letters(window, wrapper)
        first = window.letters()
        # The nested screen raised over the input-only window, as when it is mapped again: the
        # wrapper must put its window back on top before the input comes.
        self.assertGreaterEqual(int(window.ask('raise-nested')), 2, 'no nested screen found to raise')
        time.sleep(0.2)
        # A key, clicks and moves over the nested screen, as a user in the settings preview would.
        subprocess.run(['xdotool', 'mousemove', '200', '150', 'sleep', '0.1', 'mousemove', '300', '250',
                        'click', '1', 'click', '3', 'key', 'a', 'key', 'space', 'mousemove', '150', '120'],
                       env=self.xvfb.env(), check=True, timeout=30)
        time.sleep(1.0)
        self.assertIsNone(wrapper.poll(), 'input ended the wrapper')
        self.assertIn('wine VOLANT.SCR', saver_processes(self.xvfb.display).values(), 'input ended the module')
        self.assertGreater(window.letters(), first, 'no new letter after the input (speed 1: ten a second)')
        self.assertEqual(window.outside(), 0, 'something was drawn outside the window')
        subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, 'window.png')],
                       env=self.xvfb.env(), timeout=30)

        started = time.monotonic()
        wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(wrapper.wait(AFTER_SIGTERM), 0)
        self.assert_all_gone('SIGTERM', started, AFTER_SIGTERM)

    def test_each_of_sigint_and_sighup_ends_it(self):
        for number in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                window = self.window(0, 0, 200, 150)
                wrapper = self.start(window)
                self.await_letters(window, wrapper)
                started = time.monotonic()
                wrapper.send_signal(number)
                self.assertEqual(wrapper.wait(AFTER_SIGTERM), 0)
                self.assert_all_gone(number.name, started, AFTER_SIGTERM)
                window.close()

    def test_a_killed_wrapper_leaves_nothing(self):
        window = self.window(0, 0, 320, 240)
        wrapper = self.start(window)
        self.await_letters(window, wrapper)
        started = time.monotonic()
        wrapper.send_signal(signal.SIGKILL)
        wrapper.wait(5)
        self.assert_all_gone('SIGKILL of the wrapper', started)

    def test_destroying_the_window_ends_it(self):
        window = self.window(50, 50, 320, 240)
        wrapper = self.start(window)
        self.await_letters(window, wrapper)
        started = time.monotonic()
        self.assertEqual(window.destroy(), 'destroyed')
        self.assertEqual(wrapper.wait(AFTER_DESTROY), 0)
        self.assert_all_gone('the window was destroyed', started, AFTER_SIGTERM)

    def test_two_windows_at_once_each_show_letters(self):
        windows = [self.window(0, 0, 380, 280), self.window(400, 300, 380, 280)]
        wrappers = [self.start(window, '-speed', '1') for window in windows]
        for window, wrapper in zip(windows, wrappers):
            self.await_letters(window, wrapper)
        # Each keeps drawing: neither gave way to the other.
        counts = [window.letters() for window in windows]
        time.sleep(0.5)
        for window, count, wrapper in zip(windows, counts, wrappers):
            self.assertGreater(window.letters(), count)
            self.assertIsNone(wrapper.poll())
        self.assertEqual(list(saver_processes(self.xvfb.display).values()).count('wine VOLANT.SCR'), 2)
        started = time.monotonic()
        for wrapper in wrappers:
            wrapper.send_signal(signal.SIGTERM)
        for wrapper in wrappers:
            self.assertEqual(wrapper.wait(AFTER_SIGTERM), 0)
        self.assert_all_gone('SIGTERM of both', started, AFTER_SIGTERM)


if __name__ == '__main__':
    support.main()
