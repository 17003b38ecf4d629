"""volant-xscreensaver when it cannot run: the reason and the fix in the window and on stderr until it is told to end; --setup beside a running saver, and on a damaged prefix."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import support
from support import Paths, Xvfb, probe_window, saver_processes, wait_for

TEXT_WITHIN = 10.0        # seconds from the start to the text in the window
LETTERS_TIMEOUT = 20.0
SETUP_BESIDE_A_SAVER = 20.0
SETUP_FROM_NOTHING = 240.0
ENDED_WITHIN = 2.0


class Failures(unittest.TestCase):
    def setUp(self):
        self.xvfb = Xvfb()
        self.addCleanup(self.xvfb.stop)
        self.addCleanup(lambda: support.end_by_pid(saver_processes(self.xvfb.display)))

    def window(self, x=40, y=30, width=480, height=200):
        window = probe_window(self.xvfb, x, y, width, height)
        self.addCleanup(window.close)
        return window

    def start(self, window, env, *options):
        wrapper = subprocess.Popen([Paths.wrapper, '-window-id', window.id, *options], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: wrapper.poll() is None and wrapper.kill())
        self.addCleanup(wrapper.stderr.close)
        return wrapper

    def tools(self, *names, fake_wine=None):
        """A folder for PATH holding these programs only (fake_wine: a script standing in for Wine's loaders)."""
        folder = tempfile.mkdtemp(prefix='volant-path.')
        self.addCleanup(shutil.rmtree, folder, True)
        for name in names:
            os.symlink(shutil.which(name), os.path.join(folder, name))
        for loader in ('wine', 'wine64') if fake_wine else ():
            with open(os.path.join(folder, loader), 'w') as f:
                f.write('#!/bin/sh\n' + fake_wine + '\n')
            os.chmod(os.path.join(folder, loader), 0o755)
        return folder

    def test_each_failure_is_said_in_the_window_and_on_stderr_until_the_end(self):
        empty = support.private_home(self)
        damaged = support.private_home(self)
        prefix = support.private_prefix(damaged)
        shutil.rmtree(os.path.join(prefix, 'drive_c', 'windows'))
        no_wine = self.tools('Xephyr')
        no_xephyr = self.tools('wine', 'wineserver')
        wine_fails = self.tools('Xephyr', fake_wine='exit 3')
        system = '/usr/bin:/bin'
        cases = [
            # name, data home, PATH, what stderr says (reason, then fix)
            ('no-prefix', empty, system, ['no Wine prefix yet at', f'run "{os.path.realpath(Paths.wrapper)} --setup"']),
            ('damaged-prefix', damaged, system, [f'the Wine prefix at {prefix} is damaged', '--setup" to mend it']),
            ('no-wine', Paths.data_home, no_wine, ['wine is not installed', 'apt install wine']),
            ('no-xephyr', Paths.data_home, no_xephyr, ['Xephyr is not installed', 'apt install xserver-xephyr']),
            ('wine-fails', Paths.data_home, f'{wine_fails}:{system}',
             ['the saver under Wine ended with status 3', 'VOLANT_XSCREENSAVER_VERBOSE=1']),
        ]
        for name, home, path, said in cases:
            with self.subTest(case=name):
                window = self.window()
                wrapper = self.start(window, self.xvfb.env(XDG_DATA_HOME=home, PATH=path))
                shown = wait_for(lambda: window.letters() > 0 or wrapper.poll() is not None, TEXT_WITHIN)
                self.assertIsNone(wrapper.poll(), 'the wrapper ended by itself')
                self.assertTrue(shown, 'nothing shown in the window')
                subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, f'failure-{name}.png')],
                               env=self.xvfb.env(), timeout=30)
                self.assertEqual(window.outside(), 0, 'drawn outside the window')
                # It stays, and the text stays, until it is told to end.
                time.sleep(0.5)
                self.assertIsNone(wrapper.poll(), 'the wrapper ended by itself')
                self.assertGreater(window.letters(), 0)
                self.assertNotIn('Xephyr', saver_processes(self.xvfb.display).values())
                wrapper.send_signal(signal.SIGTERM)
                self.assertEqual(wrapper.wait(ENDED_WITHIN), 1)
                lines = wrapper.stderr.read().splitlines()
                self.assertEqual(len(lines), 2, lines)
                for line, part in zip(lines, said):
                    self.assertTrue(line.startswith('volant-xscreensaver: '), line)
                    self.assertIn(part, line)
                window.close()
        self.assertFalse(os.path.exists(os.path.join(empty, 'volant-xscreensaver')), 'a prefix was made while blanking')

    def modules(self):
        return {pid: support.environment_of(pid).get('WINEPREFIX')
                for pid, what in saver_processes(self.xvfb.display).items() if what == 'wine VOLANT.SCR'}

    def saver(self, x):
        window = self.window(x, 0, 320, 240)
        wrapper = self.start(window, self.xvfb.env(), '-speed', '1')
        if not wait_for(lambda: window.letters() > 0 or wrapper.poll() is not None, LETTERS_TIMEOUT):
            self.fail('no letter')
        self.assertIsNone(wrapper.poll(), 'the wrapper ended')
        return window, wrapper

    def test_setup_beside_a_running_saver_ends_by_itself_and_leaves_it_drawing(self):
        window, wrapper = self.saver(0)
        module = list(self.modules())
        self.assertEqual(len(module), 1)
        old_copy = self.modules()[module[0]]
        setup = subprocess.run([Paths.wrapper, '--setup', '--no-xscreensaver-list'], env=self.xvfb.env(),
                               capture_output=True, text=True, timeout=SETUP_BESIDE_A_SAVER)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        self.assertIn('settings renewed', setup.stdout)
        self.assertIsNone(wrapper.poll(), 'the setup ended the saver')
        self.assertTrue(support.alive(module[0]), 'the setup ended the module')
        count = window.letters()
        self.assertTrue(wait_for(lambda: window.letters() != count, 5.0), 'no letter after the setup')
        # A saver of the same size and speed started now runs in a copy of the renewed prefix; the
        # copy in use stays until its saver has ended, and the next start removes it.
        _, second = self.saver(330)
        copies = set(self.modules().values())
        self.assertEqual(len(copies), 2, copies)
        self.assertTrue(os.path.isdir(old_copy))
        for running in (wrapper, second):
            running.send_signal(signal.SIGTERM)
            self.assertEqual(running.wait(ENDED_WITHIN), 0)
        _, third = self.saver(0)
        self.assertFalse(os.path.exists(old_copy), 'the copy of the prefix before the setup was kept')
        third.send_signal(signal.SIGTERM)
        self.assertEqual(third.wait(ENDED_WITHIN), 0)

    def test_setup_mends_a_prefix_without_its_windows_folder_and_clears_an_interrupted_one(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        shutil.rmtree(os.path.join(prefix, 'drive_c', 'windows'))
        # What an interrupted setup leaves: its maker has ended.
        ended = subprocess.Popen(['true'])
        ended.wait()
        os.makedirs(os.path.join(home, f'volant-xscreensaver.making-{ended.pid}', 'drive_c'))
        setup = subprocess.run([Paths.wrapper, '--setup', '--no-xscreensaver-list'],
                               env=self.xvfb.env(XDG_DATA_HOME=home), capture_output=True, text=True,
                               timeout=SETUP_FROM_NOTHING)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        self.assertIn('is damaged; making it anew', setup.stderr)
        self.assertTrue(os.path.isdir(os.path.join(prefix, 'drive_c', 'windows', 'system32')))
        self.assertEqual(sorted(os.listdir(home)), ['volant-xscreensaver'], 'the setup left folders behind')
        window = self.window(0, 0, 320, 240)
        wrapper = self.start(window, self.xvfb.env(XDG_DATA_HOME=home))
        self.assertTrue(wait_for(lambda: window.letters() > 0 or wrapper.poll() is not None, LETTERS_TIMEOUT)
                        and wrapper.poll() is None, 'no letter in the mended prefix')
        wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(wrapper.wait(ENDED_WITHIN), 0)


if __name__ == '__main__':
    support.main()
