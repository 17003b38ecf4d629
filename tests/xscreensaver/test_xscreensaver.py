"""volant-xscreensaver under the real XScreensaver: letters when it blanks, nothing left when it unblanks, a lock cycle does not disturb it."""
# xscreensaver-gfx launches no display mode when it runs as root ("Don't log in as root"), so the
# daemon runs in a user namespace as "nobody", which is still root outside: the prefix and the
# installed files, owned by root, are its own there. As nobody (no password) XScreensaver
# disallows authentication, which these tests do not need; its systemd helper exits for want of a
# system bus, harmlessly.
import os
import re
import signal
import subprocess
import tempfile
import unittest

import support
from support import Paths, Xvfb, saver_processes, screen_letters, wait_for

NOBODY = 65534
LETTERS_WITHIN = 2.0     # seconds from the blanking to letters on the screen
GONE_WITHIN = 2.0        # seconds from the unblanking to no process of the saver
START_TIMEOUT = 30.0
TEXT_WITHIN = 5.0        # seconds from the blanking to the failure's text on the screen
STAYS_FOR = 2.0          # seconds the failing mode is watched for ending by itself


class UnderXScreensaver(unittest.TestCase):
    # Tests whose display mode finds no Wine prefix.
    WITHOUT_PREFIX = {'test_without_a_prefix_the_blanked_screen_says_why'}

    def setUp(self):
        self.xvfb = Xvfb(640, 480)
        self.addCleanup(self.xvfb.stop)
        home = tempfile.TemporaryDirectory(prefix='volant-xss-home.')
        self.addCleanup(home.cleanup)
        # The settings file names this display mode only; no fading, so the blanking is at once.
        with open(os.path.join(home.name, '.xscreensaver'), 'w') as f:
            f.write('timeout:\t0:30:00\nlock:\t\tFalse\nfade:\t\tFalse\nunfade:\t\tFalse\nsplash:\t\tFalse\n'
                    'dpmsEnabled:\tFalse\nmode:\t\tone\nselected:\t0\n'
                    f'programs:\t"VOLANT.SCR" {Paths.wrapper} -root -speed 1 \\n\n')
        self.env = self.xvfb.env(HOME=home.name)
        if self._testMethodName in self.WITHOUT_PREFIX:
            self.env['XDG_DATA_HOME'] = os.path.join(home.name, 'data')
        self.log = open(os.path.join(Paths.out_dir, 'xscreensaver.log'), 'w')
        self.addCleanup(self.log.close)
        self.daemon = subprocess.Popen(
            ['unshare', '--user', f'--map-user={NOBODY}', f'--map-group={NOBODY}', 'xscreensaver', '-no-splash',
             '-verbose'], env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_daemon)
        self.addCleanup(lambda: support.end_by_pid(saver_processes(self.xvfb.display)))
        if not wait_for(lambda: self.command('-time', check=False).returncode == 0, START_TIMEOUT, step=0.2):
            self.fail('xscreensaver did not start')

    def command(self, *args, check=True):
        return subprocess.run(['xscreensaver-command', *args], env=self.env, capture_output=True, text=True,
                              timeout=30, check=check)

    def stop_daemon(self):
        if self.daemon.poll() is None:
            self.daemon.terminate()
            try:
                self.daemon.wait(10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        # Its helpers, should any outlive it.
        support.end_by_pid(pid for pid, _ in support.processes_on_display(self.xvfb.display, 'xscreensaver'))

    def daemon_log(self):
        with open(self.log.name) as f:
            return f.read()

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
        self.assertEqual(support.wine_server_files(NOBODY), [], "the wineserver's socket left")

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
        letters = screen_letters(self.xvfb)
        # A key while locked: XScreensaver tries to authenticate (and, as nobody, refuses).
        subprocess.run(['xdotool', 'key', 'a'], env=self.env, check=True, timeout=30)
        wait_for(lambda: 'authoriz' in self.daemon_log(), 5.0)
        self.command('-time', check=False)
        after = self.running()
        self.assertEqual([pid for pid, what in after.items() if what == 'wrapper'], wrapper,
                         'the saver was restarted or ended by the lock cycle')
        self.assertIn('wine VOLANT.SCR', after.values())
        self.assertTrue(wait_for(lambda: screen_letters(self.xvfb) > letters, 5.0), 'no new letter while locked')
        # A locked XScreensaver refuses -exit; SIGTERM ends it and its display mode.
        self.daemon.send_signal(signal.SIGTERM)
        self.daemon.wait(10)
        self.assert_all_gone('the end of XScreensaver')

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
