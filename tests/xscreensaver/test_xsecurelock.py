"""volant-xscreensaver under the real xsecurelock: letters while it locks, a refused password leaves the saver drawing, and nothing is left after it ends."""
# xsecurelock runs as root on a private Xvfb and grabs only that server's keyboard and pointer. It
# runs XSECURELOCK_SAVER on every monitor (through its saver_multiplex, which hands the window in
# XSCREENSAVER_WINDOW). A key opens its auth_x11 dialog, which asks the authentication protocol
# module (XSECURELOCK_AUTHPROTO) whether to unlock: the test's own module answers from a file, yes
# (status 0) once the file is there, no (status 1) before, so no password is needed. It ends by that
# unlock or by SIGTERM, which it passes on to its savers before it dies of it.
import os
import re
import signal
import subprocess
import tempfile
import unittest

import support
from support import Paths, Xvfb, saver_processes, screen_letters, wait_for

LETTERS_WITHIN = 20.0   # seconds from the lock to letters on the screen (a cold start takes about two)
AUTH_WITHIN = 10.0      # seconds from a key to the end of the password check
ENDS_WITHIN = 10.0      # seconds from the accepted password or SIGTERM to the end of xsecurelock
GONE_WITHIN = 2.0       # seconds from its end to no process of the run (Wine's shared ones take one)

# Notes each time it is asked, and unlocks once the file "accept" is beside it.
AUTHPROTO = '#!/bin/sh\ncd "$(dirname "$0")" && echo asked >>asked && exec test -e accept\n'


class UnderXsecurelock(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb(800, 600)
        self.addCleanup(self.xvfb.stop)
        self.addCleanup(lambda: support.end_by_pid(saver_processes(self.xvfb.display)))
        folder = tempfile.TemporaryDirectory(prefix='volant-xsecurelock.')
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.authproto = os.path.join(self.folder, 'authproto')
        with open(self.authproto, 'w') as f:
            f.write(AUTHPROTO)
        os.chmod(self.authproto, 0o755)

    def lock(self, name):
        log = open(os.path.join(Paths.out_dir, f'xsecurelock-{name}.log'), 'w')
        self.addCleanup(log.close)
        locker = subprocess.Popen(['xsecurelock'], env=self.xvfb.env(XSECURELOCK_SAVER=Paths.wrapper,
                                                                      XSECURELOCK_AUTHPROTO=self.authproto),
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop, locker)
        return locker

    def stop(self, locker):
        """Cleanup: SIGTERM, as it ends its helpers only then (killed, it leaves them), then what is left."""
        support.stop_process(locker, ENDS_WITHIN)
        support.end_by_pid(self.run_of())

    def run_of(self):
        """Every process of this run: those on the test's display (xsecurelock's helpers, the wrapper,
        Xephyr) but the server, and the wrapper's Wine programs."""
        ignored = {self.xvfb.process.pid, os.getpid()}
        found = {pid: name for pid, name in support.processes_on_display(self.xvfb.display, '') if pid not in ignored}
        found.update(saver_processes(self.xvfb.display))
        return found

    def assert_saver_in_window(self, locker):
        self.assertTrue(wait_for(lambda: screen_letters(self.xvfb) > 0 or locker.poll() is not None,
                                 LETTERS_WITHIN), f'no letter within {LETTERS_WITHIN} s of the lock')
        self.assertIsNone(locker.poll(), 'xsecurelock ended by itself')
        running = saver_processes(self.xvfb.display)
        wrapper = [pid for pid, what in running.items() if what == 'wrapper']
        self.assertEqual(len(wrapper), 1, running)
        self.assertIn('wine VOLANT.SCR', running.values(), running)
        # Inside the window xsecurelock handed over, not over its lock window from the root.
        handed = support.environment_of(wrapper[0]).get('XSCREENSAVER_WINDOW', '')
        self.assertTrue(handed, 'xsecurelock handed no window')
        xephyr = next(pid for pid, what in running.items() if what == 'Xephyr')
        tree = subprocess.run(['xwininfo', '-tree', '-id', support.option_of(xephyr, '-parent')],
                              env=self.xvfb.env(), capture_output=True, text=True, timeout=30).stdout
        parent = re.search(r'Parent window id: (0x[0-9a-f]+)', tree)
        self.assertTrue(parent, tree)
        self.assertEqual(int(parent.group(1), 0), int(handed, 0), 'the nested screen is not in the handed window')
        return wrapper

    def key(self):
        subprocess.run(['xdotool', 'key', 'a'], env=self.xvfb.env(), check=True, timeout=30)

    def times_asked(self):
        try:
            with open(os.path.join(self.folder, 'asked')) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0

    def check_password_refused(self, wrapper):
        self.key()
        self.assertTrue(wait_for(lambda: self.times_asked() == 1, AUTH_WITHIN),
                        f'no password check within {AUTH_WITHIN} s of a key')
        # The refusal ends the dialog; the saver must still be the one that ran before it.
        self.assertTrue(wait_for(lambda: not support.processes_on_display(self.xvfb.display, 'auth_x11'),
                                 AUTH_WITHIN), f'the password dialog still there {AUTH_WITHIN} s after the refusal')
        self.assertIsNone(self.locker.poll(), 'a refused password unlocked')
        running = saver_processes(self.xvfb.display)
        self.assertEqual([pid for pid, what in running.items() if what == 'wrapper'], wrapper,
                         'the saver was restarted or ended by the password check')
        letters = screen_letters(self.xvfb)
        self.assertTrue(wait_for(lambda: screen_letters(self.xvfb) > letters, 5.0),
                        'no new letter after the refused password')

    def unlock(self):
        open(os.path.join(self.folder, 'accept'), 'w').close()
        self.key()
        self.locker.wait(ENDS_WITHIN)
        self.assertEqual(self.times_asked(), 2)
        self.assertEqual(self.locker.returncode, 0, 'xsecurelock did not end well on the accepted password')

    def terminate(self):
        self.locker.send_signal(signal.SIGTERM)
        self.locker.wait(ENDS_WITHIN)

    def check_run(self, name, end):
        """A lock with letters, a refused password, then the end; nothing of the run may be left."""
        self.assertEqual(self.run_of(), {}, 'something of a run is there before the lock')
        self.locker = self.lock(name)
        wrapper = self.assert_saver_in_window(self.locker)
        subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, f'xsecurelock-{name}.png')],
                       env=self.xvfb.env(), timeout=30)
        self.check_password_refused(wrapper)
        end()
        gone = wait_for(lambda: not self.run_of(), GONE_WITHIN, 0.01)
        self.assertTrue(gone, f'still running {GONE_WITHIN} s after the end: {self.run_of()}')
        self.assertEqual(support.wine_server_files(), [], "the wineserver's socket left")

    def test_unlocked_by_the_password(self):
        self.check_run('unlocked', self.unlock)

    def test_ended_by_sigterm(self):
        self.check_run('sigterm', self.terminate)

if __name__ == '__main__':
    support.main()
