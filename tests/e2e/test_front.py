"""The armed saver keeps the front: keys typed after another program's window took the foreground reach the saver or its password box and never that program; a window put above the saver goes back under it; an unarmed saver leaves the foreground alone."""
# The other program is tests/e2e/intruder.cpp: a window with an edit field that logs every key that
# reaches it. The keys come from xdotool (XTest), so they go wherever the X server has its input focus:
# a saver that only took the Win32 foreground back, and not the X focus, loses them to nobody, and the
# check is never asked.
import os
import time

import harness
from harness import DIALOG_CLASS, FULL_SCREEN_TITLE, SAVER_CLASS, hex_of, windows_path

from behaviour_support import (CHECK_DIALOG_TITLE, PAUSE_AFTER_REFUSAL, SETTLE_SECONDS, BehaviourCase,
                               built_file, set_stored_password)

PASSWORD = 'rightOne42'
INTRUDER_CLASS = 'E2eIntruder'
INTRUDER_TITLE = 'e2e intruder'
# The intruder's client area on the screen and its fill colour (intruder.cpp).
INTRUDER_AREA = (100, 100, 400, 220)
INTRUDER_COLOUR = (0x12, 0xC8, 0x22)
# A bound for the waits on the take-back, which the saver makes within a quarter of a second.
TAKE_BACK_WITHIN = 5.0
# The keys typed once the saver is in front again: each asks the check (the refusing stub answers at
# once, and the keys are further apart than the pause after a refusal).
KEYS = ('a', 'b', 'c')


class Intruder:
    """A started intruder: its launch and the lines of its log."""

    def __init__(self, case, name, options):
        self.path = os.path.join(case.folder('front_%s' % name), 'intruder.log')
        open(self.path, 'w').close()
        line = '"%s"%s' % (windows_path(self.path), ''.join(' ' + option for option in options))
        self.launch = case.start(hex_of(line), module=built_file('BEHAVIOUR_INTRUDER'))

    def lines(self):
        with open(self.path) as log:
            return [line.strip() for line in log if line.strip()]

    def wait_for(self, entry, timeout=harness.DEFAULT_EVENT_TIMEOUT):
        harness.wait_until(lambda: any(line.split()[0] == entry for line in self.lines()), timeout, 0.05,
                           'the intruder logging "%s"' % entry)

    def keys(self):
        return [line for line in self.lines() if line.split()[0] in ('key', 'char')]

    def describe(self):
        return 'intruder log: %s\n%s' % (self.lines(), self.launch.describe())


class FrontCase(BehaviourCase):

    def marker_lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as marker:
            return [line.strip() for line in marker if line.strip()]


class KeysReachTheSaver(FrontCase):
    """The check is asked for each key typed after the intruder took the foreground; it gets none."""

    INTRUDERS = [
        # (row, intruder options, started before the saver)
        ('opened_while_it_runs', [], False),
        ('topmost_opened_while_it_runs', ['--topmost'], False),
        ('of_a_program_started_before', ['--after-window', SAVER_CLASS, '"%s"' % FULL_SCREEN_TITLE], True),
    ]

    def setUp(self):
        super().setUp()
        self.use_password(True)

    def test_keys_after_an_intruder_took_the_foreground_ask_the_check(self):
        for row, options, before in self.INTRUDERS:
            with self.row(row, options=options):
                marker = os.path.join(self.folder('front_marker_%s' % row), 'marker.txt')
                module = self.module_copy('front_keys_%s' % row, built_file('BEHAVIOUR_REFUSING_PASSWORD'))
                env = dict(os.environ, E2E_CPL_MARKER=windows_path(marker))
                intruder = Intruder(self, row, options) if before else None
                launch, saver = self.start_full_screen(module=module, env=env)
                if intruder is None:
                    intruder = Intruder(self, row, options)
                intruder.wait_for('activated')

                self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True, timeout=TAKE_BACK_WITHIN)
                time.sleep(SETTLE_SECONDS)
                for key in KEYS:
                    harness.key(key)
                    time.sleep(PAUSE_AFTER_REFUSAL)

                asked = lambda: [line for line in self.marker_lines(marker) if line.startswith('refused ')]
                harness.wait_until(lambda: len(asked()) >= len(KEYS), harness.DEFAULT_EVENT_TIMEOUT, 0.1,
                                   'the check asked for each of %d keys (asked: %s; %s)' % (
                                       len(KEYS), asked(), intruder.describe()))
                self.assertEqual(len(asked()), len(KEYS), self.marker_lines(marker))
                self.assertEqual(intruder.keys(), [], intruder.describe())
                self.assert_still_running(launch, saver, 'the keys after the intruder')


class PasswordBoxTakesThePassword(FrontCase):
    """With the password box up, the password typed after the intruder took the foreground ends the saver."""

    INTRUDERS = [
        ('opened_over_the_box', []),
        ('topmost_opened_over_the_box', ['--topmost']),
    ]

    def setUp(self):
        super().setUp()
        self.use_password(True)
        self.keep_password_store()
        set_stored_password(PASSWORD)
        self.module = self.module_copy('front_box', built_file('BEHAVIOUR_STANDIN_PASSWORD'))

    def test_the_password_typed_after_an_intruder_ends_the_saver_with_0(self):
        for row, options in self.INTRUDERS:
            with self.row(row, options=options):
                launch, saver = self.start_full_screen(module=self.module)
                harness.key('shift')
                dialog = self.await_check_dialog(launch, saver)
                intruder = Intruder(self, row, options)
                intruder.wait_for('activated')

                again = self.find_window(launch, DIALOG_CLASS, CHECK_DIALOG_TITLE, foreground=True,
                                         timeout=TAKE_BACK_WITHIN)
                self.assertEqual(again['hwnd'], dialog['hwnd'], 'another check dialog came up')
                time.sleep(SETTLE_SECONDS)
                harness.type_text(PASSWORD)
                harness.key('Return')
                self.assertEqual(launch.wait_exit(), 0, '%s\n%s' % (launch.describe(), intruder.describe()))
                self.assertEqual(intruder.keys(), [], intruder.describe())


class WindowAboveTheSaver(FrontCase):
    """A topmost window shown over the armed saver without taking the foreground goes back under it."""

    def setUp(self):
        super().setUp()
        self.use_password(True)
        self.module = self.module_copy('front_above', built_file('BEHAVIOUR_REFUSING_PASSWORD'))

    def intruder_pixels(self):
        image = harness.screenshot()
        left, top, right, bottom = INTRUDER_AREA
        return sum(1 for y in range(top, bottom) for x in range(left, right)
                   if image.pixel(x, y) == INTRUDER_COLOUR)

    def test_the_saver_comes_back_over_a_topmost_window(self):
        launch, saver = self.start_full_screen(module=self.module)
        intruder = Intruder(self, 'above', ['--topmost', '--noactivate'])
        intruder.wait_for('shown')
        left, top, right, bottom = INTRUDER_AREA
        area = (right - left) * (bottom - top)
        # Letters may fall on the place, but never one of the intruder's colour.
        harness.wait_until(lambda: self.intruder_pixels() == 0, TAKE_BACK_WITHIN, 0.1,
                           'the intruder covered by the saver again (%d of %d pixels of its colour)' % (
                               self.intruder_pixels(), area))
        self.assertFalse(intruder.launch.has('exit'), intruder.describe())
        self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True, timeout=TAKE_BACK_WITHIN)


class UnarmedSaverLeavesTheFront(FrontCase):
    """Without the password the saver does not take the foreground back, and the keys typed then are the
    other program's."""

    def setUp(self):
        super().setUp()
        self.use_password(False)

    def test_an_intruder_keeps_the_foreground_of_an_unarmed_saver(self):
        launch, saver = self.start_full_screen()
        intruder = Intruder(self, 'unarmed', [])
        intruder.wait_for('activated')
        found = self.find_process_window(intruder.launch.pid, INTRUDER_CLASS, INTRUDER_TITLE, foreground=True)
        time.sleep(SETTLE_SECONDS)
        self.assertNotIn('deactivated', intruder.lines(), intruder.describe())
        again = self.find_process_window(intruder.launch.pid, INTRUDER_CLASS, INTRUDER_TITLE)
        self.assertEqual(again['foreground'], again['hwnd'], 'the unarmed saver took the foreground: %s' % again)
        self.assertEqual(found['hwnd'], again['hwnd'])
        # No input hold either: a key typed now is the other program's.
        harness.key('a')
        harness.wait_until(lambda: intruder.keys(), harness.DEFAULT_EVENT_TIMEOUT, 0.05,
                           'the key reaching the intruder (%s)' % intruder.describe())


if __name__ == '__main__':
    harness.main()
