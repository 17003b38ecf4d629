"""The lock holds in any order of events: a second start while the password is asked, many starts at once, a preview whose host dies, the desktop as a preview parent, a password dialog left alone, or typed into slowly."""
# A start that gives way brings the running saver's password dialog forward, never the saver over it;
# a named lock taken before the window search lets exactly one of simultaneous starts run; a preview
# ends when its window goes with its host's process; the check dialog ends as a refusal after 30 s
# without input, and the saver goes on painting with the cursor hidden.
import time

import harness
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, Launch, Paths, hex_of, windows_path

from behaviour_support import (CHECK_DIALOG_TITLE, PAUSE_AFTER_REFUSAL, BehaviourCase, built_file,
                               set_stored_password, visible_x_window, wait_x_window_gone)

PASSWORD = 'rightOne42'
SIMULTANEOUS_STARTS = 8
# The check dialog's own limit for being left alone, and a bound for seeing it go.
CHECK_DIALOG_IDLE_SECONDS = 30
CHECK_DIALOG_GONE_WITHIN = 45
# How soon a preview must end once its host's process is gone.
PREVIEW_END_WITHIN = 2.0


def saver_windows(case):
    """How many full-screen saver windows are on the desktop now, of any process."""
    return int(case.launcher('count', SAVER_CLASS, FULL_SCREEN_TITLE)[-1]['count'])


class PasswordOnCase(BehaviourCase):

    def setUp(self):
        super().setUp()
        self.use_password(True)
        self.keep_password_store()
        set_stored_password(PASSWORD)
        self.module = self.module_copy('lock_%s' % self._testMethodName, built_file('BEHAVIOUR_STANDIN_PASSWORD'))


class SecondStartWhileAsking(PasswordOnCase):

    def test_the_password_dialog_stays_in_front_and_takes_the_password(self):
        launch, saver = self.start_full_screen(module=self.module)
        harness.key('shift')
        self.await_check_dialog(launch, saver)

        # What the desktop does when the dialog's own idle time runs out: a second start.
        second = self.start(hex_of('/s'), module=self.module)
        self.assertEqual(second.wait_exit(), 0, second.describe())
        self.assertEqual(saver_windows(self), 1, 'a second saver window is on the desktop')
        self.await_check_dialog(launch, saver)

        # Another program brings the saver itself forward: the dialog comes back over it.
        self.launcher('front', saver['hwnd'])
        self.await_check_dialog(launch, saver)

        self.answer_check_dialog(PASSWORD)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())
        self.assertEqual(saver_windows(self), 0, 'a saver window outlived the unlock')


class CheckDialogLeftAlone(PasswordOnCase):

    def test_the_dialog_goes_after_its_idle_time_and_the_saver_paints_on(self):
        self.keep_profile()
        harness.write_profile_speed(1)  # a letter every 100 ms
        launch, saver = self.start_full_screen(module=self.module)
        harness.key('shift')
        self.await_check_dialog(launch, saver)
        asked = time.monotonic()

        # No input from here on until the dialog has gone by itself.
        wait_x_window_gone(CHECK_DIALOG_TITLE, timeout=CHECK_DIALOG_GONE_WITHIN)
        waited = time.monotonic() - asked
        self.assertGreaterEqual(waited, CHECK_DIALOG_IDLE_SECONDS - 1,
                                'the dialog went after %.1f s without input' % waited)
        self.assert_still_running(launch, saver, 'the check dialog left alone')

        before = harness.screenshot()
        time.sleep(1.0)
        after = harness.screenshot()
        self.assertNotEqual(before.rgb, after.rgb, 'no letter was painted after the dialog went')
        if self.x.reads_cursor:
            self.assertFalse(self.x.cursor_drawn(), 'the cursor shows over the saver after the dialog went')

        # The next input asks again, and the right password ends the saver.
        time.sleep(PAUSE_AFTER_REFUSAL)
        harness.key('shift')
        self.await_check_dialog(launch, saver)
        self.answer_check_dialog(PASSWORD)
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


class CheckDialogTypedInto(PasswordOnCase):
    """Keys typed into the dialog count as input: typed slowly, the last key past its idle time after it came,
    the password still ends the saver."""

    # A key every so often, the last one this long after the dialog came.
    LAST_KEY_AFTER = CHECK_DIALOG_IDLE_SECONDS + 4

    def test_a_password_typed_slowly_outlasts_the_idle_time(self):
        launch, saver = self.start_full_screen(module=self.module)
        harness.key('shift')
        self.await_check_dialog(launch, saver)
        asked = time.monotonic()
        every = self.LAST_KEY_AFTER / len(PASSWORD)
        for i, character in enumerate(PASSWORD):
            time.sleep(max(0.0, asked + (i + 1) * every - time.monotonic()))
            harness.type_text(character)
        self.assertGreater(time.monotonic() - asked, CHECK_DIALOG_IDLE_SECONDS, 'the keys came too fast to tell')
        harness.key('Return')
        self.assertEqual(launch.wait_exit(), 0, launch.describe())


class SimultaneousStarts(BehaviourCase):

    def test_one_of_many_starts_at_once_runs_and_one_key_ends_it(self):
        self.use_password(False)
        self.place_pointer(*self.START_POINT)
        burst = Launch(['burst', str(SIMULTANEOUS_STARTS), '--timeout', '60000', windows_path(Paths.module),
                        hex_of('/s')])
        started = []

        def stop_all():
            for pid in started:
                harness.run_tool(['wine', Paths.launcher, 'kill', str(pid)], check=False)
            burst.stop()
        self.addCleanup(stop_all)
        harness.wait_until(lambda: sum(event['event'] == 'pid' for event in burst.events) == SIMULTANEOUS_STARTS,
                           harness.DEFAULT_EVENT_TIMEOUT, 0.05, 'every start')
        pids = [int(event['pid']) for event in burst.events if event['event'] == 'pid']
        started.extend(pids)
        spread = max(int(event['ms']) for event in burst.events if event['event'] == 'pid')

        # All but one give way with 0, and the one left shows the only saver window.
        harness.wait_until(lambda: sum(event['event'] == 'exit' for event in burst.events) >= SIMULTANEOUS_STARTS - 1,
                           harness.DEFAULT_EVENT_TIMEOUT, 0.05, 'the starts that give way to end')
        exits = {int(event['pid']): harness.signed32(int(event['code']))
                 for event in burst.events if event['event'] == 'exit'}
        self.assertEqual(list(exits.values()), [0] * len(exits), burst.describe())
        running = [pid for pid in pids if pid not in exits]
        self.assertEqual(len(running), 1, 'starts still running: %s (started within %d ms)\n%s'
                         % (running, spread, burst.describe()))
        time.sleep(0.5)  # a late second window would show by now
        self.assertEqual(saver_windows(self), 1, 'started within %d ms\n%s' % (spread, burst.describe()))
        self.find_process_window(running[0], SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True,
                                 describe=burst.describe)

        harness.key('shift')
        harness.wait_until(lambda: len([e for e in burst.events if e['event'] == 'exit']) == SIMULTANEOUS_STARTS,
                           harness.DEFAULT_EVENT_TIMEOUT, 0.05, 'the running saver to end on the key')
        last = [event for event in burst.events if event['event'] == 'exit' and int(event['pid']) == running[0]]
        self.assertEqual(harness.signed32(int(last[0]['code'])), 0, burst.describe())
        self.assertEqual(saver_windows(self), 0)


class PreviewParents(harness.E2eCase):

    def test_a_preview_whose_host_dies_ends(self):
        host = Launch(['host', '60000'])
        self.addCleanup(host.stop)
        host_pid = host.wait_pid()
        parent = host.window('e2e preview parent')
        launch = self.start(hex_of('/p %d' % parent))
        child = self.launcher('child', parent, 20000)[-1]
        self.assertEqual((child['class'], child['title']), (SAVER_CLASS, harness.PREVIEW_TITLE), child)

        self.launcher('kill', host_pid)
        self.assertEqual(launch.wait_exit(timeout=PREVIEW_END_WITHIN), 0, launch.describe())

    def test_the_desktop_window_is_no_preview_parent(self):
        launch = self.start(hex_of('/p '), '@desktop')
        self.assertEqual(launch.wait_exit(timeout=harness.DEFAULT_EVENT_TIMEOUT), -1, launch.describe())
        self.assertEqual(saver_windows(self), 0)


if __name__ == '__main__':
    harness.main()
