"""Harness of the end-to-end tests: runs the module through the launcher under Wine, and reads the screen, the profile and the registry."""
# The tests run from ctest under the Xvfb and Wine prefix that scripts/test starts (DISPLAY and
# WINEPREFIX set), one at a time. Every wait here is bounded; every module process a test starts is
# ended by the test's cleanup, by its Windows process id.
#
# Wine facts this relies on:
# - A module that the launcher starts with CreateProcessA gets its command line byte for byte;
#   `wine prog args` would re-quote argv. The exit code of a module that returns -1 reads 4294967295 through
#   GetExitCodeProcess (what the launcher prints) and 255 as the exit status of `wine module`.
# - Wine maps only win.ini to the registry (IniFileMapping); "control.ini" is the plain file
#   C:\windows\control.ini of the prefix.
# - Wine's builtin mpr is taken even when a program loads MPR.DLL by its full path; "mpr=n" in
#   WINEDLLOVERRIDES makes it load the file that was named.
# - Wine's desktop process ends when idle and is started again by the next Wine program that needs
#   it, inheriting that program's output: the output of Wine programs is read from files (run_tool).
# - Drive Z: is the Unix root, so a Unix path p is the Windows path Z:p with backslashes.
import argparse
import contextlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib


class Paths:
    """What the ctest entry passes in: the module, the launcher, the two test DLLs, an output folder."""
    module = None
    launcher = None
    mpr_logger = None
    password_stub = None
    out_dir = None


WS_POPUP = 0x80000000
WS_CHILD = 0x40000000
WS_VISIBLE = 0x10000000
WS_EX_TOPMOST = 0x00000008
DIALOG_CLASS = '#32770'
SAVER_CLASS = 'WindowsScreenSaverClass'
FULL_SCREEN_TITLE = 'Screen Saver'
PREVIEW_TITLE = 'Preview'

# The settings dialog's controls and scroll codes.
IDC_SPEED_OK = 1003
IDC_SPEED_CANCEL = 1004
IDC_SPEED_SCROLL = 1005
SB_THUMBPOSITION = 4

DEFAULT_START_TIMEOUT = 60.0   # seconds a started module may run before the launcher ends it
DEFAULT_EVENT_TIMEOUT = 30.0   # seconds to wait for one awaited event
TOOL_TIMEOUT = 30.0            # seconds for one call of wine, xdotool or import


def main():
    """Parses the paths the ctest entry passes, then runs unittest with the remaining arguments."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument('--module', required=True)
    parser.add_argument('--launcher', required=True)
    parser.add_argument('--mpr-logger', required=True)
    parser.add_argument('--password-stub', required=True)
    parser.add_argument('--out-dir', required=True)
    known, rest = parser.parse_known_args()
    Paths.module = os.path.abspath(known.module)
    Paths.launcher = os.path.abspath(known.launcher)
    Paths.mpr_logger = os.path.abspath(known.mpr_logger)
    Paths.password_stub = os.path.abspath(known.password_stub)
    Paths.out_dir = os.path.abspath(known.out_dir)
    os.makedirs(Paths.out_dir, exist_ok=True)
    for name in ('DISPLAY', 'WINEPREFIX'):
        if not os.environ.get(name):
            sys.exit('e2e: %s is not set; run the tests through scripts/test' % name)
    if os.path.realpath(os.path.join(os.environ['WINEPREFIX'], 'dosdevices', 'z:')) != '/':
        sys.exit('e2e: drive Z: of the prefix is not the Unix root; windows_path() relies on it')
    # A starting position in the caller's environment would move every letter the tests pin; the
    # tests that want one pass it to the module themselves.
    os.environ.pop('VOLANT_SEQUENCE_START', None)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def windows_path(unix_path):
    """The Windows name of a Unix path, through drive Z:."""
    return 'Z:' + os.path.abspath(unix_path).replace('/', '\\')


def hex_of(text):
    """A command-line piece for the launcher: the bytes of text (str as Latin-1, or bytes) in hex."""
    if isinstance(text, str):
        text = text.encode('latin-1')
    return text.hex()


def signed32(value):
    """An exit code as the signed 32-bit value the module returned."""
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= (1 << 31) else value


def parse_event(line):
    """A launcher line "event<TAB>key=value..." as a dict with the event's name under 'event'."""
    fields = line.rstrip('\r\n').split('\t')
    event = {'event': fields[0]}
    for field in fields[1:]:
        key, _, value = field.partition('=')
        event[key] = value
    return event


def run_tool(args, timeout=TOOL_TIMEOUT, env=None, cwd=None, check=True):
    """Runs a helper program (wine, xdotool, import) to its end, bounded; returns the completed process
    with its output in stdout and stderr.

    The output goes through files, not pipes: a Wine program may start Wine's desktop process
    (explorer.exe) when the previous one has gone idle and ended, and that process inherits the
    program's output and lives on; reading a pipe to its end would then wait for it.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env, cwd=cwd)
        try:
            returncode = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)
            raise AssertionError('%s did not end within %.0f s' % (' '.join(map(str, args)), timeout))
        out.seek(0)
        err.seek(0)
        completed = subprocess.CompletedProcess(args, returncode, out.read(), err.read())
    if check and completed.returncode != 0:
        raise AssertionError('%s exited with %d: %s' % (' '.join(map(str, args)), completed.returncode,
                                                        completed.stderr.decode(errors='replace')[-500:]))
    return completed


class Launch:
    """A running `launcher run` or `launcher line`: the module started with an exact command line.

    Its events (parse_event dicts, in the order the launcher printed them) arrive on a reader thread;
    wait_for() blocks, bounded, until one of a kind has come. pid is the module's Windows process id
    once the launcher has started it.
    """

    def __init__(self, args, cwd=None, env=None):
        self.args = args
        self.events = []
        self.noise = []
        self.pid = None
        self._changed = threading.Condition()
        self._ended = False
        # The launcher writes to a file that a thread follows (see run_tool for why not a pipe).
        descriptor, self._output_path = tempfile.mkstemp(prefix='e2e-launch-', suffix='.txt')
        with os.fdopen(descriptor, 'wb') as output:
            self.process = subprocess.Popen(['wine', Paths.launcher] + args, cwd=cwd, env=env,
                                            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        with open(self._output_path, 'rb') as output:
            pending = b''
            while True:
                finished = self.process.poll() is not None
                chunk = output.read()
                pending += chunk
                *lines, pending = pending.split(b'\n')
                for raw in lines:
                    line = raw.decode('latin-1')
                    with self._changed:
                        if '\t' in line:
                            self.events.append(parse_event(line))
                            self._changed.notify_all()
                        elif line.strip():
                            self.noise.append(line.rstrip())
                if finished and not chunk:
                    break
                if not chunk:
                    time.sleep(0.05)
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def describe(self):
        return 'launcher %s\nevents: %s\nother output: %s' % (
            ' '.join(self.args), self.events, self.noise[-20:])

    def wait_for(self, name, timeout=DEFAULT_EVENT_TIMEOUT):
        """The first event called name, waiting up to timeout seconds for it; fails the test otherwise."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for event in self.events:
                    if event['event'] == name:
                        return event
                if self._ended:
                    raise AssertionError('the launcher ended without "%s"\n%s' % (name, self.describe()))
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError('no "%s" within %.0f s\n%s' % (name, timeout, self.describe()))
                self._changed.wait(remaining)

    def has(self, name):
        with self._changed:
            return any(event['event'] == name for event in self.events)

    def wait_pid(self, timeout=DEFAULT_EVENT_TIMEOUT):
        self.pid = int(self.wait_for('pid', timeout)['pid'])
        return self.pid

    def window(self, name):
        """The handle of a window the launcher made for the command line (@parent, @owner, --foreground)."""
        for event in self.events:
            if event['event'] == 'window' and event['name'] == name:
                return int(event['hwnd'])
        raise AssertionError('the launcher made no window "%s"\n%s' % (name, self.describe()))

    def wait_exit(self, timeout=DEFAULT_EVENT_TIMEOUT):
        """The module's exit code as a signed 32-bit value, waiting up to timeout seconds."""
        event = self.wait_for('exit', timeout)
        return signed32(int(event['code']))

    def stop(self):
        """Ends the module (by its Windows process id) and the launcher, whatever state they are in."""
        if self.process.poll() is None:
            pids = [int(event['pid']) for event in self.events if event['event'] == 'pid']
            if pids and not self.has('exit'):
                try:
                    run_tool(['wine', Paths.launcher, 'kill', str(pids[0])], check=False)
                except AssertionError:
                    pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self._reader.join(timeout=5)
        if not self._reader.is_alive() and os.path.exists(self._output_path):
            os.remove(self._output_path)


class Image:
    """A screenshot: width, height and the RGB bytes, row by row."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def non_black(self):
        """(x, y, (r, g, b)) of every pixel that is not black."""
        seen = set()
        for match in re.finditer(rb'[^\x00]', self.rgb):
            index = match.start() // 3
            if index in seen:
                continue
            seen.add(index)
            x, y = index % self.width, index // self.width
            yield x, y, self.pixel(x, y)

    def pixels_of(self, colour):
        """(x, y) of every pixel of exactly this colour."""
        pattern = bytes(colour)
        start = 0
        while True:
            i = self.rgb.find(pattern, start)
            if i < 0:
                return
            if i % 3 == 0:
                index = i // 3
                yield index % self.width, index // self.width
                start = i + 3
            else:
                start = i + 1

    def region_is(self, left, top, right, bottom, colour):
        """True when every pixel in [left, right) x [top, bottom) has this colour."""
        row = bytes(colour) * (right - left)
        for y in range(top, bottom):
            i = (y * self.width + left) * 3
            if self.rgb[i:i + len(row)] != row:
                return False
        return True

    def save_png(self, path):
        """Writes the picture as a PNG file (standard library only)."""
        def chunk(kind, data):
            body = kind + data
            return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)
        stride = self.width * 3
        rows = b''.join(b'\x00' + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))
        header = struct.pack('>IIBBBBB', self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, 'wb') as out:
            out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(rows, 6))
                      + chunk(b'IEND', b''))


def read_ppm(data):
    """Parses a binary PPM (P6, maximum 255) as ImageMagick writes it."""
    fields = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b'#':
            i = data.index(b'\n', i) + 1
            continue
        start = i
        while not data[i:i + 1].isspace():
            i += 1
        fields.append(data[start:i])
    i += 1
    if fields[0] != b'P6' or int(fields[3]) != 255:
        raise AssertionError('unexpected screenshot format %r' % fields)
    width, height = int(fields[1]), int(fields[2])
    rgb = data[i:i + width * height * 3]
    if len(rgb) != width * height * 3:
        raise AssertionError('short screenshot: %d bytes' % len(rgb))
    return Image(width, height, rgb)


def screenshot():
    """The whole X screen, now."""
    return read_ppm(run_tool(['import', '-window', 'root', '-depth', '8', 'ppm:-']).stdout)


def profile_path():
    """The Unix path of the profile file "control.ini" (C:\\windows\\control.ini of the prefix)."""
    return os.path.join(os.environ['WINEPREFIX'], 'drive_c', 'windows', 'control.ini')


PROFILE_SECTION = 'Screen Saver.Glyph'
PROFILE_KEY = 'Redraw Speed'


def read_profile_speed():
    """The text stored under "Redraw Speed" in the section "Screen Saver.Glyph", or None."""
    try:
        with open(profile_path(), 'rb') as ini:
            text = ini.read().decode('latin-1')
    except FileNotFoundError:
        return None
    section = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith('[') and line.endswith(']'):
            section = line[1:-1].strip().lower()
        elif section == PROFILE_SECTION.lower() and '=' in line:
            key, _, value = line.partition('=')
            if key.strip().lower() == PROFILE_KEY.lower():
                return value.strip()
    return None


def write_profile_speed(value):
    """Replaces the profile file with one entry: "Redraw Speed" = value (None: no file at all)."""
    path = profile_path()
    if value is None:
        if os.path.exists(path):
            os.remove(path)
        return
    with open(path, 'wb') as ini:
        ini.write(('[%s]\r\n%s=%s\r\n' % (PROFILE_SECTION, PROFILE_KEY, value)).encode('latin-1'))


DESKTOP_KEY = 'HKCU\\Control Panel\\Desktop'


def reg_query(key, value):
    """The data of a registry value as `wine reg query` prints it, or None when it is missing."""
    completed = run_tool(['wine', 'reg', 'query', key, '/v', value], check=False)
    for line in completed.stdout.decode('latin-1').splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].lower() == value.lower() and parts[1].startswith('REG_'):
            return ' '.join(parts[2:])
    return None


def reg_key_exists(key):
    return run_tool(['wine', 'reg', 'query', key], check=False).returncode == 0


def reg_set_dword(key, value, number):
    run_tool(['wine', 'reg', 'add', key, '/v', value, '/t', 'REG_DWORD', '/d', str(number), '/f'])


def reg_delete(key, value):
    run_tool(['wine', 'reg', 'delete', key, '/v', value, '/f'], check=False)


def wait_until(check, timeout, interval=0.2, what='the condition'):
    """Calls check() until it returns something true, at most timeout seconds; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError('%s did not come about within %.0f s' % (what, timeout))
        time.sleep(interval)


def xdotool(*args):
    """Real input through the X server (XTest), to whichever window has the focus."""
    run_tool(['xdotool'] + [str(arg) for arg in args])


def key(name):
    xdotool('key', name)


def type_text(text):
    xdotool('type', '--delay', '50', text)


def mouse_move(x, y):
    xdotool('mousemove', x, y)


def mouse_move_relative(dx, dy):
    xdotool('mousemove_relative', '--', dx, dy)


def mouse_click(button=1):
    xdotool('click', button)


class E2eCase(unittest.TestCase):
    """Base of the end-to-end tests: starts the module, drives it through the launcher, cleans up."""

    _row_launches = None

    @contextlib.contextmanager
    def row(self, name, **params):
        """A subTest for one row of a table; the modules started in it are ended with it, so that a
        failed row leaves nothing running into the next one."""
        self._row_launches = []
        try:
            with self.subTest(name, **params):
                yield
        finally:
            for launch in self._row_launches:
                launch.stop()
            self._row_launches = None

    def start(self, *pieces, module=None, foreground=False, destroy_parent_after=None,
              timeout=DEFAULT_START_TIMEOUT, cwd=None, env=None, whole_line=False, bystander=None):
        """Starts "\"module\" <pieces>" (or, with whole_line, the pieces alone) and returns the Launch.

        A piece is a hex string (hex_of) or @parent, @owner, @dead (see launcher.cpp). The module is
        ended, by its process id, when the test ends. bystander (x, y, width, height) is a launcher window
        shown there first, which reports the mouse buttons pressed on it.
        """
        args = ['line' if whole_line else 'run', '--timeout', str(int(timeout * 1000))]
        if foreground:
            args.append('--foreground')
        if destroy_parent_after is not None:
            args += ['--destroy-parent-after', str(int(destroy_parent_after * 1000))]
        if bystander is not None:
            args += ['--bystander'] + [str(int(n)) for n in bystander]
        if not whole_line:
            args.append(windows_path(module or Paths.module))
        args += list(pieces)
        launch = Launch(args, cwd=cwd, env=env)
        self.addCleanup(launch.stop)
        if self._row_launches is not None:
            self._row_launches.append(launch)
        launch.wait_pid()
        return launch

    def launcher(self, *args, expect_code=0, timeout=TOOL_TIMEOUT + 10, cwd=None, env=None):
        """Runs a one-shot launcher subcommand to its end; returns its events.

        A run that printed nothing at all and failed (Wine did not get the program going, which has been
        seen once in a long run) is made once more; its output goes into the events as "noanswer"."""
        for attempt in range(2):
            completed = run_tool(['wine', Paths.launcher] + [str(arg) for arg in args], timeout=timeout, env=env,
                                 cwd=cwd, check=False)
            output = completed.stdout.decode('latin-1') + completed.stderr.decode('latin-1')
            events = [parse_event(line) for line in output.splitlines() if '\t' in line]
            if events or completed.returncode == 0:
                break
            events = [{'event': 'noanswer', 'code': completed.returncode, 'output': output.strip()[-400:]}]
        if expect_code is not None:
            self.assertEqual(completed.returncode, expect_code,
                             'launcher %s exited with %d:\n%s' % (' '.join(map(str, args)), completed.returncode,
                                                                 output))
        return events

    def find_window(self, launch, class_name, title, timeout=DEFAULT_EVENT_TIMEOUT, foreground=False):
        """The "found" event of a visible top-level window of the launched module (class and title exact)."""
        return self.find_process_window(launch.pid, class_name, title, timeout, foreground, launch.describe)

    def find_process_window(self, pid, class_name, title, timeout=DEFAULT_EVENT_TIMEOUT, foreground=False,
                            describe=lambda: ''):
        """find_window for a process known by its id alone; describe() tells about it on a failure."""
        args = ['find', pid, class_name, title, int(timeout * 1000)]
        if foreground:
            args.append('--foreground')
        events = self.launcher(*args, expect_code=None, timeout=timeout + TOOL_TIMEOUT)
        found = [event for event in events if event['event'] == 'found']
        if not found:
            self.fail('no window "%s" of class %s%s appeared: %s\n%s' % (
                title, class_name, ' in the foreground' if foreground else '', events, describe()))
        window = found[0]
        for name in ('hwnd', 'left', 'top', 'right', 'bottom', 'owner', 'foreground', 'screen_width',
                     'screen_height'):
            window[name] = int(window[name])
        window['style'] = int(window['style'], 16)
        window['exstyle'] = int(window['exstyle'], 16)
        return window

    def scroll(self, dialog, control, code, position):
        """Sends the dialog WM_HSCROLL from its scroll bar; returns the thumb position afterwards."""
        events = self.launcher('scroll', dialog, control, code, position)
        return int(events[-1]['pos'])

    def scroll_pos(self, dialog, control):
        return int(self.launcher('scrollpos', dialog, control)[-1]['pos'])

    def click(self, dialog, control):
        self.launcher('click', dialog, control)

    def move(self, window, x, y):
        """Moves a window; returns its rectangle (left, top, right, bottom) afterwards."""
        event = self.launcher('move', window, x, y)[-1]
        return tuple(int(event[name]) for name in ('left', 'top', 'right', 'bottom'))

    def keep_profile(self):
        """Restores the profile file as it is now when the test ends."""
        path = profile_path()
        saved = open(path, 'rb').read() if os.path.exists(path) else None

        def restore():
            if saved is None:
                if os.path.exists(path):
                    os.remove(path)
            else:
                with open(path, 'wb') as ini:
                    ini.write(saved)
        self.addCleanup(restore)

    def keep_registry_value(self, key, value):
        """Restores a REG_DWORD value (or its absence) as it is now when the test ends."""
        saved = reg_query(key, value)

        def restore():
            if saved is None:
                reg_delete(key, value)
            else:
                reg_set_dword(key, value, int(saved, 0))
        self.addCleanup(restore)

    def folder(self, name):
        """An empty folder of the test's own under the output folder."""
        path = os.path.join(Paths.out_dir, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def module_copy(self, folder_name, *files):
        """A fresh folder holding a copy of the module as VOLANT.SCR and the given files (each a path,
        or a (path, name) pair); returns the copy's path."""
        folder = self.folder(folder_name)
        module = os.path.join(folder, 'VOLANT.SCR')
        shutil.copy(Paths.module, module)
        for item in files:
            source, name = item if isinstance(item, tuple) else (item, os.path.basename(item))
            shutil.copy(source, os.path.join(folder, name))
        return module

    def end_with_key(self, launch, key_name='shift', timeout=DEFAULT_EVENT_TIMEOUT):
        """Presses a key (the full-screen window must have the focus by now); returns the exit code."""
        key(key_name)
        return launch.wait_exit(timeout)
