"""volant-xscreensaver's prefix copies: savers of different sizes and speeds each run as started, the prefix itself stays untouched, and the options, positions and trace they are given."""
import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

import support
from support import Paths, saver_processes, wait_for

LETTERS_TIMEOUT = 20.0
ENDED_WITHIN = 5.0
# The module is up once its letters show; its process is looked for a little while all the same.
MODULE_WITHIN = 5.0
SETUP_TIMEOUT = 240.0
SPEED_SAMPLE = 4.0        # seconds over which the two speeds' redraws are counted side by side
TRACE_LINE = re.compile(r'^volant-xscreensaver: trace (\d+) (\S+) (.*)$')


class Savers(support.WrapperCase):
    XVFB_SIZE = (1024, 768)

    def stop(self, *wrappers):
        for wrapper in wrappers:
            wrapper.send_signal(signal.SIGTERM)
        for wrapper in wrappers:
            self.assertEqual(wrapper.wait(ENDED_WITHIN), 0)

    def modules(self):
        return [pid for pid, what in saver_processes(self.xvfb.display).items() if what == 'wine VOLANT.SCR']

    def test_savers_of_two_sizes_at_once_each_fill_their_own_window_and_leave_the_prefix_as_it_was(self):
        # A prefix of this test's own, so that nothing else that runs meanwhile changes it.
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        before = support.snapshot(prefix)
        env = self.xvfb.env(XDG_DATA_HOME=home)
        large, small = self.window(0, 0, 640, 480), self.window(680, 0, 320, 240)
        wrappers = [self.start(large, '-speed', '1', env=env), self.start(small, '-speed', '1', env=env)]
        for window, wrapper in zip((large, small), wrappers):
            self.await_letters(window, wrapper)
        # One shared screen size would keep the larger saver's letters in its top-left 320 x 240.
        self.assertTrue(wait_for(lambda: large.beyond(320, 240) > 0, LETTERS_TIMEOUT),
                        'the larger window shows letters only where the smaller one is')
        prefixes = {support.environment_of(pid).get('WINEPREFIX') for pid in self.modules()}
        self.assertEqual(len(prefixes), 2, prefixes)
        for copy in prefixes:
            self.assertEqual(os.path.dirname(copy), prefix + '.copies')
        self.stop(*wrappers)
        gone = wait_for(lambda: not saver_processes(self.xvfb.display), ENDED_WITHIN)
        self.assertTrue(gone, saver_processes(self.xvfb.display))
        after = support.snapshot(prefix)
        changed = sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))
        self.assertEqual(changed, [], 'the savers wrote into the prefix itself')

    def test_savers_of_one_size_and_speed_at_once_each_draw_in_a_copy_of_their_own(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        with open(os.path.join(prefix, 'volant-generation')) as f:
            generation = f.read().strip()
        env = self.xvfb.env(XDG_DATA_HOME=home)
        windows = [self.window(0, 0, 320, 240), self.window(340, 0, 320, 240)]
        wrappers = [self.start(window, '-speed', '1', env=env) for window in windows]
        for window, wrapper in zip(windows, wrappers):
            self.await_letters(window, wrapper)
        # Under one desktop the second full-screen saver would make the first give way: both go on.
        counts = [window.letters() for window in windows]
        self.assertTrue(wait_for(lambda: all(window.letters() != count for window, count in zip(windows, counts)),
                                 ENDED_WITHIN), 'a saver stopped drawing beside the other')
        copy = f'{generation}-320x240-speed1'
        in_use = lambda: sorted(os.path.basename(support.environment_of(pid).get('WINEPREFIX', ''))
                                for pid in self.modules())
        self.assertEqual(in_use(), [copy, copy + '-2'])
        self.stop(*wrappers)
        self.assertTrue(wait_for(lambda: not self.modules(), ENDED_WITHIN), self.modules())
        # Freed, the first copy is the one the next saver takes.
        third = self.start(windows[0], '-speed', '1', env=env)
        self.await_letters(windows[0], third)
        self.assertEqual(in_use(), [copy])
        self.stop(third)

    def test_a_copy_whose_registry_names_no_desktop_is_made_anew(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        env = self.xvfb.env(XDG_DATA_HOME=home)
        window = self.window(0, 0, 300, 200)
        first = self.start(window, '-speed', '1', env=env)
        self.await_letters(window, first)
        copy = support.environment_of(self.modules()[0])['WINEPREFIX']
        self.stop(first)
        self.assertTrue(wait_for(lambda: not self.modules(), ENDED_WITHIN), self.modules())
        # As a copy made by an earlier wrapper: no desktop in its registry, no mark of one.
        os.remove(os.path.join(copy, 'volant-desktop'))
        with open(os.path.join(copy, 'user.reg'), 'w') as f:
            f.write(open(os.path.join(prefix, 'user.reg')).read())
        second = self.start(window, '-speed', '1', env=env)
        self.await_letters(window, second)
        self.assertTrue(os.path.exists(os.path.join(copy, 'volant-desktop')))
        with open(os.path.join(copy, 'user.reg')) as f:
            registry = f.read()
        self.assertIn('"Desktop"="volant"', registry)
        self.assertIn('"volant"="300x200"', registry)
        self.stop(second)

    def test_a_start_keeps_the_copies_used_last_and_removes_the_rest_but_none_in_use(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        with open(os.path.join(prefix, 'volant-generation')) as f:
            generation = f.read().strip()
        copies = prefix + '.copies'
        os.makedirs(copies)
        ended = subprocess.Popen(['true'])
        ended.wait()
        # name, hours since its last use (None: no copy, a leftover folder), held in use by this test
        fakes = [(f'{generation}-{100 + n}x100-speed5', 20 - n, False) for n in range(10)]
        fakes += [(f'{generation}-99x99-speed5', 30, True), ('0123456789abcdef-100x100-speed5', 1, False),
                  ('0123456789abcdef-99x99-speed1', 40, True), ('.trash-1-0', None, False),
                  (f'.making-{ended.pid}-0', None, False), (f'.making-{os.getpid()}-0', None, False)]
        held = []
        for name, hours, in_use in fakes:
            os.makedirs(os.path.join(copies, name, 'drive_c'))
            support.mark_copy(os.path.join(copies, name))
            if hours is not None:
                lock = os.path.join(copies, name, 'volant-lock')
                open(lock, 'w').close()
                os.utime(lock, (time.time() - hours * 3600,) * 2)
                if in_use:
                    held.append(open(lock))
                    fcntl.flock(held[-1], fcntl.LOCK_SH)
        self.addCleanup(lambda: [f.close() for f in held])
        window = self.window(0, 0, 300, 200)
        wrapper = self.start(window, env=self.xvfb.env(XDG_DATA_HOME=home))
        self.await_letters(window, wrapper)
        self.stop(wrapper)
        own = f'{generation}-300x200-speed5'
        kept = {own, f'{generation}-99x99-speed5', '0123456789abcdef-99x99-speed1', f'.making-{os.getpid()}-0'}
        kept |= {f'{generation}-{100 + n}x100-speed5' for n in range(3, 10)}
        self.assertEqual(sorted(os.listdir(copies)), sorted(kept))

    def test_two_savers_started_together_keep_their_own_speeds(self):
        windows = [self.window(0, 0, 400, 300), self.window(420, 0, 400, 300)]
        fast = self.start(windows[0], '-speed', '1')
        slow = self.start(windows[1], '-speed', '10')
        for window, wrapper in zip(windows, (fast, slow)):
            self.await_letters(window, wrapper)
        # Redraws counted side by side: speed 1 paints every 100 ms, speed 10 once a second.
        changes, last = [0, 0], [window.letters() for window in windows]
        until = time.monotonic() + SPEED_SAMPLE
        while time.monotonic() < until:
            for i, window in enumerate(windows):
                count = window.letters()
                changes[i] += count != last[i]
                last[i] = count
            time.sleep(0.02)
        self.assertGreater(changes[1], 0, 'the slow saver drew nothing')
        self.assertGreaterEqual(changes[0], 3 * changes[1], f'redraws at speed 1 and 10: {changes}')
        self.stop(fast, slow)

    def test_each_start_has_a_position_of_its_own_in_the_sequence(self):
        positions = []
        for run in range(2):
            windows = [self.window(0, 0, 300, 200), self.window(320, 0, 300, 200)]
            wrappers = [self.start(window) for window in windows]
            for window, wrapper in zip(windows, wrappers):
                self.await_letters(window, wrapper)
            for pid in self.modules():
                value = support.environment_of(pid).get('VOLANT_SEQUENCE_START', '')
                self.assertRegex(value, r'^[0-9]+$')
                self.assertLess(int(value), 2 ** 32)
                positions.append(int(value))
            self.stop(*wrappers)
            for window in windows:
                window.close()
            wait_for(lambda: not self.modules(), ENDED_WITHIN)
        self.assertEqual(len(positions), 4)
        self.assertEqual(len(set(positions)), 4, f'positions repeat: {positions}')

    def test_the_trace_names_the_nested_display_its_cookie_and_the_wine_it_started(self):
        window = self.window(0, 0, 320, 240)
        wrapper = self.start(window, env=self.xvfb.env(VOLANT_XSCREENSAVER_TRACE='1'))
        self.await_letters(window, wrapper)
        running = saver_processes(self.xvfb.display)
        xephyr = next(pid for pid, what in running.items() if what == 'Xephyr')
        sockets, auth = support.nested_server_files([xephyr]), support.option_of(xephyr, '-auth')
        self.stop(wrapper)
        lines = [TRACE_LINE.match(line) for line in wrapper.stderr.read().splitlines() if ' trace ' in line]
        self.assertTrue(all(lines), lines)
        stages = [(m.group(2), m.group(3)) for m in lines]
        self.assertEqual([stage for stage, _ in stages], ['nested-ready', 'wine-started'], stages)
        times = [int(m.group(1)) for m in lines]
        self.assertEqual(times, sorted(times))
        display, cookie = stages[0][1].split(' ')
        self.assertIn(f'/tmp/.X11-unix/X{display[1:]}', sockets)
        self.assertRegex(cookie, rf'^/proc/{wrapper.pid}/fd/[0-9]+$')
        self.assertEqual(auth, cookie)
        self.assertIn(int(stages[1][1]), running, 'the traced pid is no process of the saver')

    def test_speed_is_read_in_decimal_and_the_copy_tells_the_module(self):
        # Stand-ins for Wine's loaders record the prefix they are started in: only the speed is looked at here.
        tools = tempfile.mkdtemp(prefix='volant-tools.')
        self.addCleanup(shutil.rmtree, tools, True)
        record = os.path.join(tools, 'record')
        for loader in ('wine', 'wine64'):
            with open(os.path.join(tools, loader), 'w') as f:
                f.write('#!/bin/sh\necho "$WINEPREFIX" > "$VOLANT_TEST_RECORD.tmp"\n'
                        'mv "$VOLANT_TEST_RECORD.tmp" "$VOLANT_TEST_RECORD"\nexec sleep 60\n')
            os.chmod(os.path.join(tools, loader), 0o755)
        os.symlink(shutil.which('Xephyr'), os.path.join(tools, 'Xephyr'))
        env = self.xvfb.env(PATH=f'{tools}:/usr/bin:/bin', VOLANT_TEST_RECORD=record)
        cases = [('1', 1), ('10', 10), ('010', 10), ('05', 5), ('0x5', None), ('0', None), ('11', None),
                 ('-1', None), ('+5', None), (' 5', None), ('5a', None), ('', None), ('4294967301', None)]
        for text, speed in cases:
            with self.subTest(speed=text):
                if os.path.exists(record):
                    os.unlink(record)
                window = self.window(0, 0, 200, 150)
                wrapper = self.start(window, '-speed', text, env=env)
                if speed is None:
                    self.assertEqual(wrapper.wait(ENDED_WITHIN), 2)
                    self.assertIn('-speed needs a decimal number', wrapper.stderr.read())
                else:
                    self.assertTrue(wait_for(lambda: os.path.exists(record), LETTERS_TIMEOUT), 'wine never started')
                    with open(record) as f:
                        copy = f.read().strip()
                    self.assertTrue(copy.endswith(f'-200x150-speed{speed}'), copy)
                    with open(os.path.join(copy, 'drive_c', 'windows', 'control.ini'), newline='') as f:
                        self.assertIn(f'Redraw Speed={speed}\r\n', f.read())
                    self.stop(wrapper)
                window.close()

    def without(self, loaders, command):
        """The command in a mount namespace where these Wine programs are empty files: a Wine without them."""
        if not loaders:
            return command
        hidden = tempfile.NamedTemporaryFile(prefix='volant-no-loader.')
        self.addCleanup(hidden.close)
        mounts = ' && '.join(f'mount --bind {hidden.name} /usr/lib/wine/{name}' for name in loaders)
        return ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', f'{mounts} && exec "$@"', 'sh',
                *command]

    def loaders(self):
        """The loader each of the saver's own Wine programs runs in: {'wine explorer.exe': 'wine64', ...}."""
        found = {}
        for pid, what in support.own_processes(self.xvfb.display).items():
            try:
                if what.startswith('wine '):
                    found[what] = os.path.basename(os.readlink(f'/proc/{pid}/exe'))
            except OSError:
                pass
        return found

    def run_module(self, loaders, env):
        """Runs a saver with these Wine programs hidden until its letters show; returns the module's loader,
        its command line and the loaders of the saver's Wine programs."""
        window = self.window(0, 0, 320, 240)
        wrapper = subprocess.Popen(self.without(loaders, [Paths.wrapper, '-window-id', window.id, '-speed', '1']),
                                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: wrapper.poll() is None and wrapper.kill())
        self.addCleanup(wrapper.stderr.close)
        self.await_letters(window, wrapper)
        # What shows may be a failure's text rather than letters: then there is no module to look at.
        modules = wait_for(self.modules, MODULE_WITHIN)
        if not modules:
            wrapper.send_signal(signal.SIGTERM)
            wrapper.wait(ENDED_WITHIN)
            self.fail(f'the window shows something but no module runs: {wrapper.stderr.read()}')
        module = modules[0]
        found = os.readlink(f'/proc/{module}/exe'), support.command_line(module), self.loaders()
        self.stop(wrapper)
        window.close()
        wait_for(lambda: not self.modules(), ENDED_WITHIN)
        return found

    def test_the_64_bit_module_runs_where_wine_can_and_needs_no_32_bit_wine(self):
        # The 64-bit loader is started by itself, also where it is not on PATH (as on Debian): "wine"
        # would first run the 32-bit one with a 32-bit start.exe, which then starts the 64-bit programs.
        for loaders in ([], ['wine']):
            with self.subTest(hidden=loaders):
                loader, command, ran = self.run_module(loaders, self.xvfb.env())
                self.assertIn('wine64', loader)
                self.assertIn('\\x64\\VOLANT.SCR', command)
                self.assertEqual(set(ran.values()), {'wine64'}, ran)

    def test_a_wine_without_64_bit_support_gets_a_32_bit_prefix_and_module(self):
        home = support.private_home(self)
        env = self.xvfb.env(XDG_DATA_HOME=home)
        only_32_bit = ['wine64', 'wineserver64']
        setup = subprocess.run(self.without(only_32_bit, [Paths.wrapper, '--setup', '--no-xscreensaver-list']),
                               env=env, capture_output=True, text=True, timeout=SETUP_TIMEOUT)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        with open(os.path.join(home, 'volant-xscreensaver', 'system.reg')) as f:
            self.assertIn('#arch=win32', f.read(512))
        loader, command, _ = self.run_module(only_32_bit, env)
        self.assertNotIn('wine64', loader)
        self.assertIn('VOLANT.SCR', command)
        self.assertNotIn('\\x64\\', command)

if __name__ == '__main__':
    support.main()
