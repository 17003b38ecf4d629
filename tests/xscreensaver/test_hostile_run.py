"""volant-xscreensaver against a hostile run: the module killed under it, a burst of resizes, a stop at any moment of a start, paths beyond ASCII, a Wine without its 64-bit loader."""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import support
from support import Paths, wait_for

LETTERS_TIMEOUT = 20.0
TEXT_WITHIN = 5.0          # seconds from the module's end to the reason in the window
STOP_WITHIN = 0.5          # seconds from SIGTERM to the wrapper's end, at any moment of a start
NOTHING_LEFT_AFTER = 3.0   # seconds after the end at which no program of the run may be left
WINE64_LOADER = '/usr/lib/wine/wine64'
WINE32_LOADER = '/usr/lib/wine/wine'
MODULE_START = 20.0        # seconds the wrapper gives the module to show up when the 64-bit loader is missing
RESIZES = 20
RESIZE_GAP = 0.05


class HostileRun(support.WrapperCase):
    def home(self):
        """A data home with a prefix of its own, so that every process of its copies is this test's."""
        home = support.private_home(self)
        support.private_prefix(home)
        return home

    def run_programs(self, home):
        """What of the run is alive: Wine programs of the home's prefix or copies (by WINEPREFIX, the
        wineservers too), and nested servers, real or stand-in, on the test's display."""
        found = {pid: f'wine {support.command_line(pid)[:60]} in {os.path.basename(prefix)}'
                 for pid, prefix in support.processes_in_home(home).items()}
        found.update({pid: name for pid, name in support.processes_on_display(self.xvfb.display, 'Xephyr')})
        return found

    def start_in(self, window, home, path=None, trace=False):
        env = self.xvfb.env(XDG_DATA_HOME=home)
        if path:
            env['PATH'] = path
        if trace:
            env['VOLANT_XSCREENSAVER_TRACE'] = '1'
        return self.start(window, env=env)

    def module(self, home):
        modules = [pid for pid, what in support.saver_processes(self.xvfb.display).items()
                   if what == 'wine VOLANT.SCR' and support.environment_of(pid).get('WINEPREFIX', '').startswith(home)]
        self.assertEqual(len(modules), 1, modules)
        return modules[0]

    def end(self, wrapper, status):
        """SIGTERM; the wrapper ends with status; returns its stderr's lines but the trace."""
        wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(wrapper.wait(10), status)
        return [line for line in wrapper.stderr.read().splitlines() if ' trace ' not in line]

    def test_the_module_ended_under_the_wrapper_is_said_in_the_window(self):
        cases = [
            # name, signal sent to the module, what stderr says of it
            ('killed', signal.SIGKILL, 'VOLANT.SCR under Wine ended by signal 9'),
            # Wine takes SIGABRT for a fault of the program, which ends it with a status.
            ('crashed', signal.SIGABRT, 'VOLANT.SCR under Wine ended with status'),
            ('ended-from-outside', signal.SIGTERM, 'VOLANT.SCR under Wine ended by signal 15'),
        ]
        home = self.home()
        for name, number, said in cases:
            with self.subTest(case=name):
                window = self.window(0, 0, 480, 240)
                wrapper = self.start_in(window, home)
                self.await_letters(window, wrapper)
                os.kill(self.module(home), number)
                # The rest of the run ends, and only the wrapper can draw in the window then.
                self.assertTrue(wait_for(lambda: not self.run_programs(home), TEXT_WITHIN),
                                f'the run is still there: {self.run_programs(home)}')
                self.assertIsNone(wrapper.poll(), 'the wrapper ended by itself')
                self.assertTrue(wait_for(lambda: window.letters() > 0, TEXT_WITHIN), 'nothing in the window')
                subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, f'module-{name}.png')],
                               env=self.xvfb.env(), timeout=30)
                time.sleep(0.5)
                self.assertIsNone(wrapper.poll(), 'the wrapper did not stay')
                lines = self.end(wrapper, 1)
                self.assertEqual(len(lines), 2, lines)
                self.assertIn(said, lines[0])
                self.assertIn('blanking', lines[1])
                window.close()

    def test_a_burst_of_resizes_then_the_end_leaves_no_program_of_the_run(self):
        home = self.home()
        window = self.window(0, 0, 320, 240)
        wrapper = self.start_in(window, home)
        self.await_letters(window, wrapper)
        seen = set()
        for step in range(RESIZES):
            window.resize(320 + 8 * step, 240 + 6 * step)
            time.sleep(RESIZE_GAP)
            seen |= set(self.run_programs(home))
        self.await_letters(window, wrapper)
        time.sleep(1.0)
        seen |= set(self.run_programs(home))
        wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(wrapper.wait(10), 0)
        time.sleep(NOTHING_LEFT_AFTER)
        left = self.run_programs(home)
        self.assertFalse(left, f'{len(left)} programs of the run left after its end: {left}')
        alive = [pid for pid in seen if support.alive(pid)]
        self.assertFalse(alive, f'{len(alive)} programs seen during the burst left')

    def stand_in_xephyr(self):
        """A PATH whose Xephyr starts and never reports its display, before the system's."""
        folder = tempfile.mkdtemp(prefix='volant-path.')
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, 'Xephyr'), 'w') as f:
            f.write('#!/bin/sh\nwhile :; do sleep 1; done\n')
        os.chmod(os.path.join(folder, 'Xephyr'), 0o755)
        return f'{folder}:{os.environ["PATH"]}'

    def await_trace(self, wrapper, stage):
        """Reads the wrapper's stderr, unbuffered, up to the trace line of a stage; returns its lines."""
        said = b''
        until = time.monotonic() + LETTERS_TIMEOUT
        while f' trace '.encode() not in said or f' {stage} '.encode() not in said:
            left = until - time.monotonic()
            if left <= 0 or not select.select([wrapper.stderr], [], [], left)[0]:
                self.fail(f'no trace of {stage}: {said}')
            piece = os.read(wrapper.stderr.fileno(), 4096)
            if not piece:
                self.fail(f'the wrapper ended before {stage}: {said}')
            said += piece
        return said.decode(errors='replace').splitlines()

    def test_a_stop_at_any_moment_of_a_start_is_obeyed_at_once(self):
        home = self.home()
        never = self.stand_in_xephyr()
        cases = [
            # name, PATH (None: the system's), the moment of the stop: seconds after the start, or a
            # trace stage of the start to wait for; the end's statuses (before its handlers are set,
            # a stop ends it as SIGTERM does any program)
            ('xephyr-never-answers', never, 0.5, {0}),
            ('at-once', None, 0.0, {0, -signal.SIGTERM}),
            ('right-after-start', None, 0.02, {0}),
            ('nested-ready', None, 'nested-ready', {0}),
            ('while-wine-boots', None, 'wine-started', {0}),
        ]
        for name, path, moment, statuses in cases:
            with self.subTest(case=name):
                window = self.window(0, 0, 320, 240)
                wrapper = self.start_in(window, home, path, trace=True)
                lines = []
                if isinstance(moment, str):
                    lines = self.await_trace(wrapper, moment)
                else:
                    time.sleep(moment)
                self.assertIsNone(wrapper.poll(), 'the wrapper ended before the stop')
                stopped = time.monotonic()
                wrapper.send_signal(signal.SIGTERM)
                try:
                    status = wrapper.wait(10)
                except subprocess.TimeoutExpired:
                    self.fail('the wrapper did not end on SIGTERM within 10 s')
                took = time.monotonic() - stopped
                self.assertLessEqual(took, STOP_WITHIN, f'ended {took:.2f} s after SIGTERM')
                self.assertIn(status, statuses)
                said = [line for line in lines + wrapper.stderr.read().splitlines() if line and ' trace ' not in line]
                self.assertEqual(said, [], 'a failure was said for a stop')
                time.sleep(NOTHING_LEFT_AFTER)
                left = self.run_programs(home)
                self.assertFalse(left, f'{len(left)} programs of the run left after the stop: {left}')
                window.close()

    @unittest.skipUnless(os.geteuid() == 0 and os.access(WINE64_LOADER, os.X_OK) and os.access(WINE32_LOADER, os.X_OK),
                         'hiding the loaders takes root and a Wine that has them there')
    def test_a_missing_64_bit_loader_is_named_with_its_fix(self):
        # The loaders are hidden in a mount namespace of the wrapper's own, so that only its run
        # misses them.
        cases = [
            # name, the loaders hidden, what the first line on stderr says before the loader
            # A Wine installed without its 64-bit loader, on a system without i386 (so without the
            # 32-bit one either): Wine ends at once.
            ('no-loader', [WINE64_LOADER, WINE32_LOADER], 'the saver under Wine ended with status 1: '),
            # Only the 32-bit loader: Wine starts its desktop, fails to start the module and stays.
            ('32-bit-loader-only', [WINE64_LOADER], 'VOLANT.SCR did not start under Wine within 20 s: '),
        ]
        hide = 'for loader in $0; do mount --bind /dev/null "$loader" || exit 1; done; exec "$@"'
        for name, hidden, said in cases:
            with self.subTest(case=name):
                window = self.window(0, 0, 640, 200)
                wrapper = subprocess.Popen(['unshare', '--mount', 'sh', '-c', hide, ' '.join(hidden), Paths.wrapper,
                                            '-window-id', window.id], env=self.xvfb.env(PATH='/usr/bin:/bin'),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                self.addCleanup(lambda: wrapper.poll() is None and wrapper.kill())
                self.addCleanup(wrapper.stderr.close)
                nested = lambda: [pid for pid, _ in support.processes_on_display(self.xvfb.display, 'Xephyr')]
                self.assertTrue(wait_for(lambda: not nested() and window.letters() > 0, MODULE_START + LETTERS_TIMEOUT),
                                'no text in the window')
                subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, f'loader-{name}.png')],
                               env=self.xvfb.env(), timeout=30)
                self.assertIsNone(wrapper.poll(), 'the wrapper ended by itself')
                self.assertFalse(support.own_processes(self.xvfb.display).keys() - {wrapper.pid},
                                 'programs of the run left')
                lines = self.end(wrapper, 1)
                self.assertEqual(len(lines), 2, lines)
                self.assertIn(said + f"Wine's 64-bit loader (wine64, or {WINE64_LOADER}) is missing", lines[0])
                self.assertIn('apt install wine64', lines[1])
                window.close()

    def compare(self, a, b):
        """The lit pixels of two windows of one size on the screen, and those lit alike in both."""
        (xa, ya, width, height), (xb, yb, _, _) = a.rect, b.rect
        out = subprocess.run([Paths.probe, 'compare', '0', str(xa), str(ya), '0', str(xb), str(yb), str(width),
                              str(height)], env=self.xvfb.env(), capture_output=True, text=True, timeout=30,
                             check=True).stdout
        return tuple(int(n) for n in out.split())

    def test_the_text_in_the_window_is_drawn_in_the_users_locale(self):
        # The same message with a path of letters beyond ASCII and with one of as many plain letters,
        # in windows of one size: fixed-width letters in the same places, dots above two of them.
        # Drawn byte by byte, each of those letters is two, and the line is wider and moved.
        parent = support.private_home(self)
        homes = [os.path.join(parent, name) for name in ('J\u00f6rg M\u00fcller', 'Jorg Muller')]
        for home in homes:
            os.makedirs(home)
        cases = [
            # name, the locale's environment
            ('utf-8', {'LANG': 'C.UTF-8'}),
            ('plain-c', {'LANG': 'C'}),
        ]
        for name, locale in cases:
            with self.subTest(case=name):
                windows, wrappers = [], []
                for row, home in enumerate(homes):
                    windows.append(self.window(0, 220 * row, 640, 200))
                    env = self.xvfb.env(XDG_DATA_HOME=home, **locale)
                    env.pop('LC_ALL', None)
                    env.pop('LC_CTYPE', None)
                    wrappers.append(self.start(windows[-1], env=env))
                for window in windows:
                    self.assertTrue(wait_for(lambda: window.letters() > 0, TEXT_WITHIN), 'no text')
                time.sleep(0.3)
                subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, f'locale-{name}.png')],
                               env=self.xvfb.env(), timeout=30)
                lit, plain, same = self.compare(*windows)
                self.assertGreater(lit, plain, 'the letters beyond ASCII are not drawn')
                self.assertGreaterEqual(same, 0.95 * plain, f'the text is not in the plain one\'s places: {lit} {plain} {same}')
                for wrapper, home in zip(wrappers, homes):
                    lines = self.end(wrapper, 1)
                    self.assertIn(f'no Wine prefix yet at {home}/volant-xscreensaver', lines[0])
                for window in windows:
                    window.close()


if __name__ == '__main__':
    support.main()
