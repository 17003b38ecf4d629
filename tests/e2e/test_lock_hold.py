"""The armed saver's hold against other programs: windows put over it, a window raising itself again and again, and the ways out that another program tries (quits, a destroy, hiding, minimising, moving, sizing); each time the saver keeps covering the screen and running, no key reaches the other program, and the right password still ends it with 0."""
# The other programs are tests/e2e/intruder.cpp: its windows log every key that reaches them, and
# --attack does one thing to the saver from another process. The keys come from xdotool (XTest): under
# Wine they go to the X window under the pointer, which is over the intruder's place throughout.
import os
import time

import harness
from harness import FULL_SCREEN_TITLE, SAVER_CLASS

from behaviour_support import SETTLE_SECONDS, built_file, set_stored_password
from test_front import INTRUDER_AREA, INTRUDER_COLOUR, TAKE_BACK_WITHIN, FrontCase, Intruder

PASSWORD = 'ght42'


def intruder_pixels(image=None):
    """How many pixels of the intruder's colour the screen shows over its place."""
    image = image or harness.screenshot()
    left, top, right, bottom = INTRUDER_AREA
    # Ten windows stand 8 pixels apart: the place of the last one reaches 72 pixels further.
    return sum(1 for y in range(top, min(bottom + 72, image.height)) for x in range(left, min(right + 72, image.width))
               if image.pixel(x, y) == INTRUDER_COLOUR)


class HoldCase(FrontCase):
    """An armed saver with the stand-in password box; the pointer over the intruder's place."""

    def setUp(self):
        super().setUp()
        self.use_password(True)
        self.keep_password_store()
        set_stored_password(PASSWORD)
        self.module = self.module_copy('hold', built_file('BEHAVIOUR_STANDIN_PASSWORD'))

    def assert_covered(self, launch, saver, what):
        """The saver is still running, shown over the whole screen, and nothing of the intruder is seen."""
        harness.wait_until(lambda: intruder_pixels() == 0, TAKE_BACK_WITHIN, 0.1,
                           '%s: the intruder covered again (%d pixels of its colour seen)' % (what, intruder_pixels()))
        self.assertFalse(launch.has('exit'), '%s: the saver ended\n%s' % (what, launch.describe()))
        again = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE)
        self.assertEqual(again['hwnd'], saver['hwnd'], what)
        self.assertEqual((again['left'], again['top'], again['right'], again['bottom']),
                         (0, 0, again['screen_width'], again['screen_height']), '%s: %s' % (what, again))

    def type_password(self, launch, saver, intruder, box_up=False):
        """The first key brings up the box (unless it is up), the password typed into it ends the saver with 0."""
        if not box_up:
            harness.key('shift')
            self.await_check_dialog(launch, saver)
            time.sleep(SETTLE_SECONDS)
        harness.type_text(PASSWORD)
        harness.key('Return')
        self.assertEqual(launch.wait_exit(), 0, '%s\n%s' % (launch.describe(), intruder.describe()))
        self.assertEqual(intruder.keys(), [], intruder.describe())


class WindowsOverTheSaver(HoldCase):
    """A plain window of another program under the pointer, activated over the armed saver or over its open box,
    or shown without the activation."""

    ROWS = [
        # (row, intruder options, with the box up first, what the intruder logs once it is on the screen)
        ('plain_window_under_the_pointer', ['--plain'], False, 'activated'),
        ('plain_window_over_the_box', ['--plain'], True, 'activated'),
        # Under the saver for the platform, but mapped later and so above it for the X server.
        ('plain_window_shown_without_activation', ['--plain', '--noactivate'], False, 'shown'),
    ]

    def test_the_window_is_covered_and_the_password_ends_the_saver(self):
        for row, options, box_up, on_screen in self.ROWS:
            with self.row(row, options=options, box_up=box_up):
                launch, saver = self.start_full_screen(module=self.module)
                if box_up:
                    harness.key('shift')
                    self.await_check_dialog(launch, saver)
                intruder = Intruder(self, row, options)
                intruder.wait_for(on_screen)
                # What a screenshot a quarter of a second after it came shows, for the record.
                time.sleep(0.25)
                print('%s: %d pixels of the intruder 250 ms after it came' % (row, intruder_pixels()))
                self.assert_covered(launch, saver, row)
                time.sleep(SETTLE_SECONDS)
                self.type_password(launch, saver, intruder, box_up=box_up)


class TopmostWindowRaisingItself(HoldCase):
    """A topmost window that puts itself on top again every 50 ms is seen in few screenshots."""

    SCREENSHOTS = 60
    # Before the hold restacked for real and looked fast after a take-back, such a window was seen in 71-73 %;
    # now in 20-28 % (12 to 17 of 60), more on a busy machine.
    SEEN_AT_MOST = 0.5

    def test_a_window_raising_itself_is_seen_in_few_screenshots(self):
        launch, saver = self.start_full_screen(module=self.module)
        intruder = Intruder(self, 'raising', ['--plain', '--topmost', '--noactivate', '--raise', '50'])
        intruder.wait_for('shown')
        time.sleep(SETTLE_SECONDS)
        seen = sum(1 for _ in range(self.SCREENSHOTS) if intruder_pixels() > 0)
        print('a topmost window raising itself every 50 ms: seen in %d of %d screenshots' % (seen, self.SCREENSHOTS))
        self.assertLessEqual(seen, self.SCREENSHOTS * self.SEEN_AT_MOST, intruder.describe())
        self.assertFalse(launch.has('exit'), launch.describe())
        intruder.launch.stop()
        self.type_password(launch, saver, intruder)


class FightingWindows(HoldCase):
    """Windows of another program that each take the foreground every 50 ms while the password is typed into the
    open box: the password is taken whole and in its order, capitals with it, and the windows get no key."""

    # Capitals and a shifted sign: the Shift the hold takes with them must still apply to them.
    FIGHT_PASSWORD = 'Gh#T42'
    ROWS = [
        # (row, windows, each taking the foreground every so many ms)
        ('ten_windows', 10, 50),
        ('four_windows', 4, 50),
        ('two_windows', 2, 50),
    ]

    def setUp(self):
        super().setUp()
        set_stored_password(self.FIGHT_PASSWORD)

    def test_the_password_typed_during_the_fight_is_taken(self):
        for row, windows, every in self.ROWS:
            with self.row(row, windows=windows, every=every):
                launch, saver = self.start_full_screen(module=self.module)
                harness.key('shift')
                self.await_check_dialog(launch, saver)
                intruder = Intruder(self, 'fight_%s' % row, ['--windows', str(windows), '--fight', str(every)])
                intruder.wait_for('activated')
                time.sleep(SETTLE_SECONDS)
                harness.type_text(self.FIGHT_PASSWORD)
                harness.key('Return')
                harness.wait_until(lambda: launch.has('exit'), harness.DEFAULT_EVENT_TIMEOUT, 0.1,
                                   '%s: the saver ending, the password taken (%s)' % (row, intruder.describe()))
                self.assertEqual(launch.wait_exit(), 0, launch.describe())
                self.assertEqual(intruder.keys(), [], intruder.describe())
                intruder.launch.stop()


class WaysOutFromAnotherProgram(HoldCase):
    """What another program does to end, hide, minimise, move or size the armed saver is refused."""

    ROWS = [
        # (attack, with the box up first)
        ('quit-window', False),
        ('quit-thread', False),
        ('quit-thread', True),
        ('quit-box', True),
        ('destroy', False),
        ('hide', False),
        ('minimize', False),
        ('maximize', False),
        ('sc-minimize', False),
        ('sc-maximize', False),
        ('sc-move', False),
        ('move', False),
        ('size', False),
    ]

    def test_the_saver_keeps_covering_and_the_password_still_ends_it(self):
        for attack, box_up in self.ROWS:
            with self.row(attack, box_up=box_up):
                # A window of another program under the saver: what an uncovered screen would show.
                under = Intruder(self, 'under_%s' % attack, ['--plain', '--noactivate'])
                under.wait_for('shown')
                launch, saver = self.start_full_screen(module=self.module)
                self.assert_covered(launch, saver, 'before %s' % attack)
                if box_up:
                    harness.key('shift')
                    self.await_check_dialog(launch, saver)
                attacker = Intruder(self, 'attack_%s' % attack, ['--attack', attack])
                self.assertEqual(attacker.launch.wait_exit(), 0, attacker.describe())
                self.assertTrue(any(line.startswith('attacked ') for line in attacker.lines()), attacker.describe())
                time.sleep(SETTLE_SECONDS)
                self.assert_covered(launch, saver, attack)
                # The box that a quit ended comes again with the next key.
                self.type_password(launch, saver, under, box_up=box_up and not attack.startswith('quit'))
                under.launch.stop()


if __name__ == '__main__':
    harness.main()
