"""Harness of the volant-xscreensaver tests: a private Xvfb, the probe's window, and the processes and files the wrapper leaves."""
# Every wait is bounded; every process a test starts is ended by its PID in the test's cleanup.
# ctest passes the installed wrapper, the probe and XDG_DATA_HOME (whose prefix the setup test made).
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from probe_window import ProbeWindow


class Paths:
    wrapper = None
    probe = None
    data_home = None
    out_dir = None
    # Data homes of the tests' own prefixes besides the shared one, whose savers count as the tests' too.
    other_homes = set()


def prefix():
    return os.path.join(Paths.data_home, 'volant-xscreensaver')


def copies():
    """The folder of the prefix's copies, one per window size and speed, that the savers run in."""
    return prefix() + '.copies'


def in_test_prefix(wineprefix):
    """Whether a WINEPREFIX is a test prefix or one of its copies."""
    if wineprefix is None:
        return False
    for home in {Paths.data_home} | Paths.other_homes:
        base = os.path.join(home, 'volant-xscreensaver')
        if wineprefix == base or os.path.dirname(wineprefix) == base + '.copies':
            return True
    return False


def private_home(test, prefix='volant-home.'):
    """A data home of the test's own, removed after the test has ended what it started there."""
    home = tempfile.mkdtemp(prefix=prefix)
    Paths.other_homes.add(home)
    test.addCleanup(shutil.rmtree, home, True)
    test.addCleanup(lambda: end_by_pid([pid for pid, what in _processes_in_home(home).items()]))
    return home


def private_prefix(data_home):
    """Makes data_home/volant-xscreensaver a prefix of its own from the test prefix, cheaply: hard links,
    but for the files Wine or the wrapper writes in place, which are copied. Returns its path."""
    made = os.path.join(data_home, 'volant-xscreensaver')
    os.makedirs(data_home, exist_ok=True)
    subprocess.run(['cp', '-al', prefix(), made], check=True, timeout=60)
    for name in ('system.reg', 'user.reg', 'userdef.reg', '.update-timestamp', 'volant-generation'):
        path = os.path.join(made, name)
        if os.path.exists(path):
            with open(path, 'rb') as f:
                data = f.read()
            os.unlink(path)
            with open(path, 'wb') as f:
                f.write(data)
    if os.path.exists(os.path.join(made, 'wineserver')):
        os.unlink(os.path.join(made, 'wineserver'))
    return made


# The mark that the wrapper writes into each copy it makes; only a folder holding it is its to remove.
COPY_MARK = ('volant-copy', 'volant-xscreensaver made this copy of its Wine prefix and removes it\n')


def mark_copy(folder):
    """Marks a folder as a copy of the wrapper's own, as the wrapper marks the copies it makes."""
    with open(os.path.join(folder, COPY_MARK[0]), 'w') as f:
        f.write(COPY_MARK[1])


def snapshot(folder):
    """Every file under folder with its inode, size and modification time: {relative path: (...)}."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            found[os.path.relpath(path, folder)] = (info.st_ino, info.st_size, info.st_mtime_ns)
    return found


def wait_for(condition, timeout, step=0.02):
    """Polls condition until it returns a true value or the timeout passes; returns its last value."""
    until = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= until:
            return value
        time.sleep(step)


SERVER_START_TIMEOUT = 30.0


def start_display_server(command, log=subprocess.DEVNULL):
    """Starts an X server that takes a free display number itself and writes it to a pipe
    (-displayfd), so that two runs starting at the same moment never share a display; returns the
    process and the display's name."""
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen(command + ['-displayfd', str(write_end)], stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, pass_fds=(write_end,))
    finally:
        os.close(write_end)
    number = b''
    until = time.monotonic() + SERVER_START_TIMEOUT
    with os.fdopen(read_end, 'rb') as numbers:
        while not number.endswith(b'\n') and time.monotonic() < until:
            if not select.select([numbers], [], [], max(0.0, until - time.monotonic()))[0]:
                break
            piece = os.read(numbers.fileno(), 16)
            if not piece:
                break
            number += piece
    number = number.strip().decode()
    if not number.isdigit():
        process.kill()
        process.wait()
        raise RuntimeError(f'{command[0]} did not start')
    return process, f':{number}'


class DisplayServer:
    """A private X server of the tests' own: the environment of its clients, and its end."""

    process = None

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display, XDG_DATA_HOME=Paths.data_home)
        env.pop('XSCREENSAVER_WINDOW', None)
        env.update(extra)
        return env

    def stop(self):
        if self.process:
            stop_process(self.process)


class Xvfb(DisplayServer):
    """A private X server on a display number that no other server holds, with a black root; more
    sizes (width, height) make more X screens (:N.1, ...)."""

    def __init__(self, width=800, height=600, *more_screens):
        self.width, self.height = width, height
        screens = []
        for number, (w, h) in enumerate(((width, height),) + more_screens):
            screens += ['-screen', str(number), f'{w}x{h}x24']
        self.process, self.display = start_display_server(
            ['Xvfb', *screens, '-br', '-nolisten', 'tcp', '-noreset'])


def probe_window(xvfb, x, y, width, height):
    """A window of the probe on the Xvfb (see probe_window.py)."""
    return ProbeWindow(Paths.probe, xvfb.env(), x, y, width, height)


class WrapperCase(unittest.TestCase):
    """Wrappers on probe windows of a private Xvfb of the case's own, ended with everything they started."""

    LETTERS_TIMEOUT = 20.0   # seconds for the first letters; a cold start takes about one, more when busy
    XVFB_SIZE = (800, 600)

    def setUp(self):
        self.xvfb = Xvfb(*self.XVFB_SIZE)
        self.addCleanup(self.xvfb.stop)
        self.addCleanup(lambda: end_by_pid(saver_processes(self.xvfb.display)))

    def window(self, x, y, width, height):
        window = probe_window(self.xvfb, x, y, width, height)
        self.addCleanup(window.close)
        return window

    def start(self, window, *options, env=None):
        wrapper = subprocess.Popen([Paths.wrapper, '-window-id', window.id, *options],
                                   env=env or self.xvfb.env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: wrapper.poll() is None and wrapper.kill())
        self.addCleanup(wrapper.stderr.close)
        return wrapper

    def await_letters(self, window, wrapper):
        if not wait_for(lambda: window.letters() > 0 or wrapper.poll() is not None, self.LETTERS_TIMEOUT):
            self.fail(f'no letter in the window within {self.LETTERS_TIMEOUT} s')
        if wrapper.poll() is not None:
            self.fail(f'the wrapper ended: {wrapper.stderr.read()}')


def screen_letters(xvfb):
    return int(subprocess.run([Paths.probe, 'screen'], env=xvfb.env(), capture_output=True, text=True,
                              timeout=30, check=True).stdout)


def _read(path, mode='r'):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def alive(pid):
    """Whether the process runs (a zombie has ended)."""
    return _alive(pid)


def _alive(pid):
    stat = _read(f'/proc/{pid}/stat')
    # A zombie has ended; only its parent's wait is missing.
    return stat is not None and stat[stat.rfind(')') + 2] != 'Z'


def _environ(pid):
    raw = _read(f'/proc/{pid}/environ', 'rb')
    if not raw:
        return {}
    pairs = (entry.split(b'=', 1) for entry in raw.split(b'\0') if b'=' in entry)
    return {key.decode(errors='replace'): value.decode(errors='replace') for key, value in pairs}


def _exe(pid):
    try:
        return os.readlink(f'/proc/{pid}/exe')
    except OSError:
        return ''


# Wine's own processes, shared by every saver on the prefix: when the last program goes, the
# wineserver ends them and then itself, in about a second (two fixed half-second delays of Wine's).
WINE_SHARED = {'wine wineserver', 'wine wineserver64', 'wine services.exe', 'wine winedevice.exe',
               'wine plugplay.exe', 'wine svchost.exe', 'wine rpcss.exe', 'wine wineboot.exe'}


def own_processes(display):
    """The processes of the savers themselves: all but Wine's shared ones."""
    return {pid: what for pid, what in saver_processes(display).items() if what not in WINE_SHARED}


def _same_display(value, display):
    # XScreensaver hands its modes the display with the screen (":301.0").
    return value is not None and value.split('.')[0] == display


def environment_of(pid):
    return _environ(pid)


def command_line(pid):
    """The process's command line, its arguments joined by blanks."""
    return ' '.join((_read(f'/proc/{pid}/cmdline') or '').split('\0')).strip()


def option_of(pid, name):
    """The value after the option name on the process's command line (None without it)."""
    args = (_read(f'/proc/{pid}/cmdline') or '').split('\0')
    return args[args.index(name) + 1] if name in args[:-1] else None


def saver_processes(display):
    """The live processes of the wrapper, of Xephyr on this display and of Wine in the test prefix or its copies: {pid: what}."""
    found = {}
    wrapper = os.path.realpath(Paths.wrapper)
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or not _alive(entry):
            continue
        pid = int(entry)
        if pid == os.getpid():
            continue
        exe = _exe(pid)
        env = _environ(pid)
        if exe == wrapper:
            found[pid] = 'wrapper'
        elif os.path.basename(exe) == 'Xephyr' and _same_display(env.get('DISPLAY'), display):
            found[pid] = 'Xephyr'
        elif in_test_prefix(env.get('WINEPREFIX')):
            found[pid] = 'wine ' + (_read(f'/proc/{pid}/comm') or '?').strip()
    return found


def processes_in_home(home):
    """The live processes whose WINEPREFIX is the home's prefix or one of its copies (the wineservers
    too, which have their starter's environment): {pid: WINEPREFIX}."""
    return _processes_in_home(home)


def _processes_in_home(home):
    found = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit() and _alive(entry):
            wineprefix = _environ(entry).get('WINEPREFIX', '')
            if wineprefix.startswith(os.path.join(home, 'volant-xscreensaver')):
                found[int(entry)] = wineprefix
    return found


def processes_on_display(display, name_start):
    """Live processes whose name starts with name_start and whose DISPLAY is this one: [(pid, name)]."""
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit() and _alive(entry):
            name = (_read(f'/proc/{entry}/comm') or '').strip()
            if name.startswith(name_start) and _same_display(_environ(entry).get('DISPLAY'), display):
                found.append((int(entry), name))
    return found


def nested_server_files(xephyr_pids):
    """The sockets in /tmp/.X11-unix that these Xephyr processes listen on (with -displayfd there is no lock file)."""
    inodes = set()
    for pid in xephyr_pids:
        try:
            for fd in os.listdir(f'/proc/{pid}/fd'):
                target = os.readlink(f'/proc/{pid}/fd/{fd}')
                if target.startswith('socket:['):
                    inodes.add(target[8:-1])
        except OSError:
            pass
    files = set()
    for line in (_read('/proc/net/unix') or '').splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 8 and fields[6] in inodes and fields[7].startswith('/tmp/.X11-unix/'):
            files.add(fields[7])
    return sorted(files)


def left_server_files(files):
    """Of these socket files of nested servers that have ended, those still there that no server
    listens on: on this shared machine another X server may take the freed display number at once."""
    listened = set()
    for line in (_read('/proc/net/unix') or '').splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 8:
            listened.add(fields[7])
    return [path for path in files if os.path.exists(path) and path not in listened]
def test_prefixes():
    """The Wine prefixes of the tests: the one --setup made, first, and the copies the savers made of it."""
    found = [prefix()]
    if os.path.isdir(copies()):
        found += sorted(os.path.join(copies(), name) for name in os.listdir(copies())
                        if os.path.isfile(os.path.join(copies(), name, 'system.reg')))
    return found


def wine_server_folder(prefix_path, uid=None):
    """Where the wineserver of a prefix keeps its socket while it runs. Debian's Wine makes a folder
    of its own in /tmp (wine-XXXXXX) and names it in the prefix's "wineserver" file; upstream Wine
    uses /tmp/.wine-<uid>."""
    info = os.stat(prefix_path)
    named = (_read(os.path.join(prefix_path, 'wineserver')) or '').strip()
    base = os.path.join('/tmp', named) if named else f'/tmp/.wine-{os.getuid() if uid is None else uid}'
    return os.path.join(base, f'server-{info.st_dev:x}-{info.st_ino:x}')


def _working_folders():
    """The working folders of the live processes: a wineserver works in its server folder."""
    folders = set()
    for entry in os.listdir('/proc'):
        if entry.isdigit() and _alive(entry):
            try:
                folders.add(os.readlink(f'/proc/{entry}/cwd'))
            except OSError:
                pass
    return folders


def wine_server_files(uid=None):
    """The wineservers' sockets of the tests' prefixes that a server still serves from, of the user
    uid. A socket file whose server was killed (by the cleanup of a failed test) is no server left.
    The setup's prefix has had a server, whose folder (with its lock) stays: a folder not found
    means the check looks in the wrong place, which is an error, not "nothing left"."""
    sockets = []
    serving = _working_folders()
    for prefix_path in test_prefixes():
        folder = wine_server_folder(prefix_path, uid)
        if prefix_path == prefix() and not os.path.isdir(folder):
            raise AssertionError(f'no wineserver folder of {prefix_path} at {folder}')
        socket = os.path.join(folder, 'socket')
        if os.path.exists(socket) and folder in serving:
            sockets.append(socket)
    return sockets


def stop_process(process, timeout=10):
    """Cleanup: SIGTERM to a child that still runs, SIGKILL when it has not ended within timeout s."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def end_by_pid(pids):
    """Cleanup: kills what a failed test left, by PID."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--wrapper', required=True)
    parser.add_argument('--probe', required=True)
    parser.add_argument('--data-home', required=True)
    parser.add_argument('--out-dir', required=True)
    args, rest = parser.parse_known_args()
    Paths.wrapper, Paths.probe, Paths.data_home, Paths.out_dir = map(
        os.path.abspath, (args.wrapper, args.probe, args.data_home, args.out_dir))
    os.makedirs(Paths.out_dir, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
