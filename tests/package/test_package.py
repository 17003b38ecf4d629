"""The Debian package: its files, then in fresh Debian 12 and 13 systems installed, run, locked, purged, built from source."""
# The systems are unpacked anew for each test class from a cached mmdebstrap tarball of their release;
# apt's downloads are cached beside it. X clients in the systems draw on an Xvfb of the host through
# its abstract socket. Every wait is bounded; every process started in a system ends with its namespace.
import argparse
import glob
import hashlib
import io
import os
import re
import select
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

from debian_system import HOME, RELEASES, UID, DebianSystem, host_release

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'xscreensaver'))
from lockers import BASE_SETTINGS  # noqa: E402
from probe_window import ProbeWindow  # noqa: E402
from support import wait_for  # noqa: E402
from test_listing import ENTRY, USERS_OWN, entries, list_span, other_lines  # noqa: E402

WRAPPER = '/usr/libexec/xscreensaver/volant-xscreensaver'
THEME = '/usr/share/applications/screensavers/volant-xscreensaver.desktop'
THEME_ID = 'screensavers-volant-xscreensaver'
# What the package holds: path, mode, and for the modules the file of the build it must equal.
CONTENTS = [
    (WRAPPER, 0o755, None),
    ('/usr/share/volant/VOLANT.SCR', 0o644, 'VOLANT.SCR'),
    ('/usr/share/volant/x64/VOLANT.SCR', 0o644, 'x64/VOLANT.SCR'),
    ('/usr/share/xscreensaver/config/volant-xscreensaver.xml', 0o644, None),
    (THEME, 0o644, None),
    ('/usr/share/doc/volant-xscreensaver/copyright', 0o644, None),
    ('/usr/share/doc/volant-xscreensaver/changelog.gz', 0o644, None),
]
# Dependencies by name: what the wrapper runs (and libxi6, which Wine only recommends but needs with
# the prefix's settings), and what must not be pulled in (the 32-bit Wine needs the i386 architecture).
NEEDED = {'wine', 'wine64', 'libxi6', 'xserver-xephyr', 'fonts-liberation', 'libx11-6', 'libc6'}
REFUSED = {'wine32'}
# Folders whose contents change with any apt run or belong to the user and the session, not to a
# package: left out of the comparisons of file lists. The user's Wine prefix is data the user made
# (--setup); purging a package never removes a home's files.
VOLATILE = ['/proc', '/dev', '/sys', '/run', '/tmp', '/var/tmp', '/var/cache', '/var/log',
            '/var/lib/apt', '/var/lib/dpkg', HOME]
SETUP_TIMEOUT = 240      # --setup makes the prefix; about 12 s here
LETTERS_TIMEOUT = 60     # a first start in a new system; about 2 s here
LOCKER_READY_TIMEOUT = 60
# From the locker's deactivation (or its end) to no process of the saver: the locker ends the wrapper
# at once, which ends its nested server and Wine; Wine's server and services go within a second.
SAVER_GONE_TIMEOUT = 15
BUILD_TIMEOUT = 1800     # the Build-Depends installed and both modules and the wrapper built
# The picture changes with every letter but a black one on black: 2 a second at the default speed.
KEEPS_DRAWING_TIMEOUT = 10
# The waits look this often: each look asks a process in the system or counts the screen anew.
POLL_STEP = 0.2
# A window of 400 x 300 at speed 1 shows thousands of letter pixels within seconds; a few hundred
# are more than any stray pixel of a wrong picture.
LETTER_PIXELS = 300


class Paths:
    deb = source = dist = probe = native_build = cache = work = out_dir = version = None


class Xvfb:
    """A private X server of the host with a black root; the systems' clients reach it by its abstract socket."""

    def __init__(self, width, height):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ['Xvfb', '-screen', '0', f'{width}x{height}x24', '-br', '-nolisten', 'tcp', '-noreset',
                 '-displayfd', str(write_end)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            self.stop()
            raise RuntimeError('Xvfb did not start')
        self.display = f':{number}'
        self.env = dict(os.environ, DISPLAY=self.display)

    def screen_letters(self):
        """Pixels of the whole screen that are not black."""
        return int(subprocess.run([Paths.probe, 'screen'], env=self.env, capture_output=True, text=True,
                                  timeout=30, check=True).stdout)

    def screenshot(self, name):
        subprocess.run(['import', '-window', 'root', os.path.join(Paths.out_dir, name)], env=self.env,
                       timeout=30)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def read_line(stream, timeout):
    """One line of a child's output, waiting at most timeout seconds for it (None without one)."""
    line = b''
    until = time.monotonic() + timeout
    while not line.endswith(b'\n'):
        ready, _, _ = select.select([stream.fileno()], [], [], max(0, until - time.monotonic()))
        byte = os.read(stream.fileno(), 1) if ready else b''
        if not byte:
            return None if not line else line.decode().strip()
        line += byte
    return line.decode().strip()


def await_line(stream, wanted, timeout):
    """The lines of a child's output up to the wanted one, or up to the timeout or the output's end."""
    lines = []
    until = time.monotonic() + timeout
    while not lines or lines[-1] != wanted:
        line = read_line(stream, max(0, until - time.monotonic()))
        if line is None:
            break
        lines.append(line)
    return lines


def deb_field(name):
    return subprocess.run(['dpkg-deb', '-f', Paths.deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


class PackageFile(unittest.TestCase):
    """The .deb itself: its fields, its files, its theme file and lintian's verdict."""

    @classmethod
    def setUpClass(cls):
        cls.unpacked = tempfile.mkdtemp(prefix='deb-', dir=Paths.work)
        subprocess.run(['dpkg-deb', '-x', Paths.deb, cls.unpacked], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.unpacked, ignore_errors=True)

    def test_fields_name_the_build_and_the_64_bit_wine_only(self):
        self.assertEqual(deb_field('Package'), 'volant-xscreensaver')
        self.assertEqual(deb_field('Version'), Paths.version)
        self.assertEqual(deb_field('Architecture'), 'amd64')
        self.assertEqual(os.path.basename(Paths.deb), f'volant-xscreensaver_{Paths.version}_amd64.deb')
        depends = {alternative.split()[0].split(':')[0]
                   for entry in deb_field('Depends').split(',') for alternative in entry.split('|')}
        self.assertEqual(NEEDED - depends, set(), 'a dependency is missing')
        self.assertEqual(depends & REFUSED, set(), 'the 32-bit Wine is required')
        self.assertEqual(deb_field('Pre-Depends'), '')

    def test_holds_the_wrapper_both_modules_and_the_theme(self):
        listed = subprocess.run(['dpkg-deb', '-c', Paths.deb], capture_output=True, text=True,
                                check=True).stdout.splitlines()
        files = {line.split()[-1].lstrip('.') for line in listed if not line.startswith('d')}
        self.assertEqual(files, {path for path, _, _ in CONTENTS})
        for path, mode, built in CONTENTS:
            with self.subTest(path=path):
                inside = os.path.join(self.unpacked, path.lstrip('/'))
                self.assertEqual(os.stat(inside).st_mode & 0o7777, mode)
                if built:
                    self.assertEqual(sha256(inside), sha256(os.path.join(Paths.dist, built)))

    def test_theme_file_is_valid_and_names_the_installed_wrapper(self):
        theme = os.path.join(self.unpacked, THEME.lstrip('/'))
        checked = subprocess.run(['desktop-file-validate', theme], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        # A hint (no main menu category, as for every theme of the MATE screensaver) is no fault.
        faults = [line for line in (checked.stdout + checked.stderr).splitlines() if ': hint: ' not in line]
        self.assertEqual(faults, [])
        with open(theme) as f:
            entries = dict(line.rstrip('\n').split('=', 1) for line in f if '=' in line)
        self.assertEqual(entries['Type'], 'Application')
        self.assertEqual(entries['TryExec'], WRAPPER)
        self.assertEqual(entries['Exec'].split()[0], WRAPPER)
        # The MATE screensaver's menu takes the files of this category.
        self.assertIn('Screensaver', entries['Categories'].split(';'))

    def test_lintian_reports_no_error_and_every_warning_left_is_explained(self):
        # The binary package and the source package it was built from.
        checked = subprocess.run(['lintian', '--tag-display-limit', '0', Paths.deb, Paths.source],
                                 capture_output=True, text=True, timeout=600)
        lines = checked.stdout.splitlines()
        self.assertEqual([line for line in lines if line.startswith('E: ')], [], checked.stdout)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        with open(os.path.join(ROOT, 'debian', 'README.md')) as readme:
            explained = readme.read()
        for line in lines:
            if line.startswith('W: '):
                # "W: volant-xscreensaver: tag ..." or "W: volant source: tag ...".
                tag = re.match(r'W: \S+(?: source)?: (\S+)', line).group(1)
                self.assertIn(f'`{tag}`', explained, f'lintian warns {tag}, which debian/README.md does not explain')


class MakeDeb(unittest.TestCase):
    """scripts/make-deb makes no package whose version the changelog does not name, nor one whose
    modules, built from the source, are not the build's."""

    def make_deb(self, version, dist):
        out = tempfile.mkdtemp(prefix='make-deb-', dir=Paths.work)
        self.addCleanup(shutil.rmtree, out, True)
        made = subprocess.run([os.path.join(ROOT, 'scripts', 'make-deb'), out, version, dist,
                               os.path.join(out, 'source')], capture_output=True, text=True, timeout=600)
        self.assertEqual(made.returncode, 1, made.stdout + made.stderr)
        self.assertEqual(glob.glob(os.path.join(out, '*.deb')), [])
        return made.stderr

    def test_refuses_a_version_other_than_the_changelogs(self):
        other = Paths.version + '.1'
        said = self.make_deb(other, Paths.dist)
        self.assertIn(f'debian/changelog is at {Paths.version} but the build is {other}', said)

    def test_refuses_modules_other_than_the_builds(self):
        # The build's modules with one byte of either changed: the package would carry other bytes
        # than the release's zip and installer.
        for module in ('VOLANT.SCR', 'x64/VOLANT.SCR'):
            with self.subTest(module=module):
                dist = tempfile.mkdtemp(prefix='dist-', dir=Paths.work)
                self.addCleanup(shutil.rmtree, dist, True)
                for name in ('VOLANT.SCR', 'x64/VOLANT.SCR'):
                    os.makedirs(os.path.dirname(os.path.join(dist, name)), exist_ok=True)
                    shutil.copy(os.path.join(Paths.dist, name), os.path.join(dist, name))
                with open(os.path.join(dist, module), 'r+b') as f:
                    f.seek(-1, os.SEEK_END)
                    last = f.read(1)
                    f.seek(-1, os.SEEK_END)
                    f.write(bytes([last[0] ^ 1]))
                said = self.make_deb(Paths.version, dist)
                self.assertIn(f"the package's {module}, built from the source, differs from {dist}/{module}", said)


class ThemeFromCmakeInstall(unittest.TestCase):
    """cmake --install writes the theme file for the prefix it installs into, not the one configured."""

    def test_theme_names_the_wrapper_under_each_prefix(self):
        for prefix in ('/usr', '/opt/volant'):
            with self.subTest(prefix=prefix):
                stage = tempfile.mkdtemp(prefix='install-', dir=Paths.work)
                self.addCleanup(shutil.rmtree, stage, True)
                subprocess.run(['cmake', '--install', Paths.native_build, '--prefix', prefix],
                               env=dict(os.environ, DESTDIR=stage), check=True, capture_output=True, timeout=120)
                theme = os.path.join(stage, prefix.lstrip('/'), 'share', THEME.split('/share/', 1)[1])
                checked = subprocess.run(['desktop-file-validate', theme], capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                with open(theme) as f:
                    entries = dict(line.rstrip('\n').split('=', 1) for line in f if '=' in line)
                wrapper = f'{prefix}/libexec/xscreensaver/volant-xscreensaver'
                self.assertEqual(entries['TryExec'], wrapper)
                self.assertEqual(entries['Exec'], wrapper + ' -root')
                self.assertTrue(os.path.isfile(os.path.join(stage, wrapper.lstrip('/'))))


class SystemCase(unittest.TestCase):
    """A fresh system of the release suite (no i386 architecture) with the package installed by apt from the file."""
    suite = None
    extra_packages = []

    @classmethod
    def setUpClass(cls):
        cls.release = RELEASES[cls.suite]
        cls.system = DebianSystem(cls.suite, Paths.cache, Paths.work)
        try:
            cls.system.run(['apt-get', 'update', '-qq'], timeout=600)
            cls.before = cls.system.files(VOLATILE)
            shutil.copy(Paths.deb, cls.system.path('/tmp/'))
            # As the README has it: apt, with the file's path.
            cls.system.run(['apt', 'install', '-y', '-q', './' + os.path.basename(Paths.deb),
                            *cls.extra_packages], cwd='/tmp', timeout=1800)
        except BaseException:
            cls.system.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.system.remove()

    def start_xvfb(self, width, height):
        xvfb = Xvfb(width, height)
        self.addCleanup(xvfb.stop)
        return xvfb

    def picture(self, name):
        """A screenshot's file name, with the release in it."""
        return f'{name}-debian{self.release}.png'

    def make_prefix(self):
        made = self.system.run([WRAPPER, '--setup'], user=True, timeout=SETUP_TIMEOUT)
        self.assertTrue(os.path.isdir(self.system.path(f'{HOME}/.local/share/volant-xscreensaver/drive_c')),
                        made.stdout + made.stderr)
        return made

    def inside(self, host_path):
        """The path inside the system of a host path under its root."""
        return '/' + os.path.relpath(host_path, self.system.root)

    def exe(self, pid):
        try:
            return self.inside(os.readlink(f'/proc/{pid}/exe'))
        except OSError:
            return ''

    def wrappers_running(self):
        """The wrapper processes in the system: {pid: environment}."""
        found = {}
        for pid in self.system.processes():
            if self.exe(pid) == WRAPPER:
                try:
                    with open(f'/proc/{pid}/environ', 'rb') as f:
                        pairs = (entry.split(b'=', 1) for entry in f.read().split(b'\0') if b'=' in entry)
                        found[pid] = {k.decode(): v.decode(errors='replace') for k, v in pairs}
                except OSError:
                    pass
        return found

    def saver_processes(self):
        """The live processes of a saver in the system (the wrapper, Xephyr, Wine's): {pid: program}."""
        found = {}
        for pid in self.system.processes():
            try:
                with open(f'/proc/{pid}/stat') as f:
                    if f.read().rsplit(')', 1)[1].split()[0] == 'Z':
                        continue
                with open(f'/proc/{pid}/environ', 'rb') as f:
                    wine = b'WINEPREFIX=' in f.read()
            except OSError:
                continue
            program = self.exe(pid)
            if program == WRAPPER or os.path.basename(program) == 'Xephyr' or wine or '/wine' in program:
                found[pid] = program
        return found

    def ancestors(self, pid):
        """The programs of a process's parents in the system, nearest first."""
        found = []
        while True:
            try:
                with open(f'/proc/{pid}/stat') as f:
                    pid = int(f.read().rsplit(')', 1)[1].split()[1])
            except OSError:
                return found
            if pid not in self.system.processes():
                return found
            found.append(self.exe(pid))

    def stop(self, process):
        """Ends a background run with its namespace and checks that nothing of it is left."""
        self.system.stop(process)
        self.assertTrue(wait_for(lambda: not self.system.processes(), 10, POLL_STEP),
                        f'processes left in the system: {self.system.processes()}')


class InstalledAndPurged(SystemCase):
    def test_installed_it_draws_letters_and_purged_it_leaves_nothing(self):
        system = self.system
        # Installed without another architecture, the 32-bit Wine left out, the files in place.
        self.assertEqual(system.run(['dpkg', '--print-foreign-architectures']).stdout.strip(), '')
        status = system.run(['dpkg-query', '-W', '-f', '${Package} ${Status}\n']).stdout
        installed = {line.split()[0] for line in status.splitlines() if line.endswith(' installed')}
        self.assertEqual(NEEDED - installed, set())
        self.assertIn('volant-xscreensaver', installed)
        self.assertNotIn('wine32', status)
        ours = [line for line in system.run(['dpkg-query', '-L', 'volant-xscreensaver']).stdout.splitlines()
                if line not in ('/.', '')]
        for path, mode, _ in CONTENTS:
            self.assertEqual(os.stat(system.path(path)).st_mode & 0o7777, mode, path)

        # After --setup, the installed wrapper draws letters in a window of a host client.
        self.make_prefix()
        xvfb = self.start_xvfb(800, 600)
        window = ProbeWindow(Paths.probe, xvfb.env, 40, 30, 400, 300)
        self.addCleanup(window.close)
        run = system.start([WRAPPER, '-window-id', window.id, '-speed', '1'], env={'DISPLAY': xvfb.display})
        drawn = wait_for(lambda: window.letters() >= LETTER_PIXELS or run.poll() is not None,
                         LETTERS_TIMEOUT, POLL_STEP)
        if run.poll() is not None:
            self.fail(f'the wrapper ended: {run.stderr.read()}')
        self.assertTrue(drawn, f'fewer than {LETTER_PIXELS} letter pixels in the window within {LETTERS_TIMEOUT} s')
        first = window.letters()
        self.assertTrue(wait_for(lambda: window.letters() != first, KEEPS_DRAWING_TIMEOUT, POLL_STEP),
                        'no letter after the first ones')
        self.assertEqual(window.outside(), 0, 'drawn outside the window')
        xvfb.screenshot(self.picture('installed-wrapper'))
        self.stop(run)

        # Purged: every file of it goes (but folders that packages still installed share), nothing
        # else changes, and nothing named after it is left.
        installed = system.files(VOLATILE)
        system.run(['apt', 'purge', '-y', '-q', 'volant-xscreensaver'])
        after = system.files(VOLATILE)
        owned = set(system.run(['sh', '-c', "dpkg-query -W -f '${Package}\\n' | xargs dpkg-query -L"])
                    .stdout.splitlines())
        self.assertEqual(sorted((after - self.before) & set(ours) - owned), [],
                         'files of the package left after the purge that the fresh system did not have')
        self.assertEqual(sorted(installed - after), sorted(path for path in ours if path not in owned),
                         'the purge removed other files than the package\'s')
        self.assertEqual(sorted(after - installed), [], 'the purge made files')
        self.assertEqual(sorted(path for path in after if 'volant' in path.lower()), [])
        # Purged, not only removed: dpkg keeps no record of it.
        record = system.run(['dpkg-query', '-W', '-f', '${Status}', 'volant-xscreensaver'], check=False)
        self.assertTrue(record.returncode != 0 or record.stdout.endswith(' not-installed'), record.stdout)
        self.assertEqual(glob.glob(system.path('/var/lib/dpkg/info/volant-xscreensaver.*')), [])


# The lockers: the packages that bring each, and what runs in its D-Bus session. "configure" chooses
# the package's theme (or display mode) with the lock off; "daemon" is the locker, started in the
# background; "ready" succeeds once it answers; "activate" blanks; "deactivate" ends the blanking,
# which ends the saver. xsecurelock has no daemon: it locks as it starts, and ends when its password
# check says yes.
# What the test chooses in ~/.xscreensaver, as a user does in xscreensaver-settings: the one display mode
# of the list at its index (selected), no lock.
CHOSEN_SETTINGS = BASE_SETTINGS + 'lock:\t\tFalse\n'
XSCREENSAVER_FILE = f'{HOME}/.xscreensaver'
XSCREENSAVER_DEFAULTS = '/etc/X11/app-defaults/XScreenSaver'
# Says yes to every password check: the test's key is the password.
AUTHPROTO = '#!/bin/sh\nexit 0\n'
LOCKERS = {
    'xscreensaver': dict(
        packages=['xscreensaver'], program='/usr/bin/xscreensaver',
        daemon='xscreensaver -no-splash -verbose', ready='xscreensaver-command -time',
        activate='xscreensaver-command -activate', deactivate='xscreensaver-command -deactivate'),
    'xsecurelock': dict(packages=['xsecurelock'], program='/usr/bin/xsecurelock'),
    'mate-screensaver': dict(
        packages=['mate-screensaver', 'dconf-gsettings-backend', 'dconf-service'],
        program='/usr/bin/mate-screensaver',
        configure=f"""gsettings set org.mate.screensaver mode single
            gsettings set org.mate.screensaver themes "['{THEME_ID}']"
            gsettings set org.mate.screensaver lock-enabled false
            echo "theme $(gsettings get org.mate.screensaver themes)" """,
        daemon='mate-screensaver --no-daemon', ready='mate-screensaver-command --query',
        activate='mate-screensaver-command --activate', deactivate='mate-screensaver-command --deactivate'),
    'xfce4-screensaver': dict(
        packages=['xfce4-screensaver'], program='/usr/bin/xfce4-screensaver',
        # Mode 2 is "single": the one theme of the list.
        configure=f"""xfconf-query -c xfce4-screensaver -p /saver/mode -n -t int -s 2
            xfconf-query -c xfce4-screensaver -p /saver/themes/list -n -a -t string -s {THEME_ID}
            xfconf-query -c xfce4-screensaver -p /lock/enabled -n -t bool -s false
            echo "theme ['$(xfconf-query -c xfce4-screensaver -p /saver/themes/list | tail -n +3)']" """,
        daemon='xfce4-screensaver', ready='xfce4-screensaver-command --query',
        activate='xfce4-screensaver-command --activate', deactivate='xfce4-screensaver-command --deactivate'),
}
# The lockers each release ships: Debian 12 has no Xfce screensaver.
RELEASE_LOCKERS = {
    'bookworm': ['xscreensaver', 'xsecurelock', 'mate-screensaver'],
    'trixie': ['xscreensaver', 'xsecurelock', 'mate-screensaver', 'xfce4-screensaver'],
}


class UnderLockers(SystemCase):
    """The release's lockers installed beside the package, each run in turn in a D-Bus session of its own."""

    @classmethod
    def setUpClass(cls):
        cls.extra_packages = ['dbus-daemon'] + [package for name in RELEASE_LOCKERS[cls.suite]
                                                for package in LOCKERS[name]['packages']]
        super().setUpClass()

    def setUp(self):
        # The first --setup, in a home without ~/.xscreensaver, makes the prefix and writes the file
        # from XScreensaver's defaults; the tests of the list look at what it said and wrote.
        if not hasattr(type(self), 'first_setup'):
            self.assertFalse(os.path.lexists(self.system.path(XSCREENSAVER_FILE)))
            made = self.make_prefix()
            type(self).first_setup = (made.stdout + made.stderr, self.read_home_file(XSCREENSAVER_FILE))

    def read_home_file(self, path):
        try:
            with open(self.system.path(path)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write_home_file(self, name, text, mode=0o644):
        path = self.system.path(f'{HOME}/{name}')
        with open(path, 'w') as f:
            f.write(text)
        os.chmod(path, mode)
        os.chown(path, UID, UID)
        return f'{HOME}/{name}'

    def session(self, name, xvfb, env=None):
        """The locker's D-Bus session, started up to its blanking: the lines it said up to "activated"."""
        locker = LOCKERS[name]
        if 'daemon' in locker:
            script = f"""
                {locker.get('configure', '')}
                {locker['daemon']} &
                tries=0
                until {locker['ready']} >/dev/null 2>&1; do
                  tries=$((tries + 1)); [ $tries -le {LOCKER_READY_TIMEOUT * 10} ] || exit 3; sleep 0.1
                done
                {locker['activate']} && echo activated
                read order
                {locker['deactivate']} && echo deactivated
                wait
            """
        else:
            script = """
                xsecurelock & locker=$!
                echo activated
                wait $locker
                echo "ended $?"
                read order
            """
        session = self.system.start(['dbus-run-session', '--', 'sh', '-c', script],
                                    env=dict({'DISPLAY': xvfb.display}, **(env or {})),
                                    stdout=subprocess.PIPE, stdin=subprocess.PIPE)
        self.addCleanup(lambda: self.system.stop(session))
        said = await_line(session.stdout, 'activated', LOCKER_READY_TIMEOUT)
        self.assertEqual(said[-1:], ['activated'], f'{said}: {self.stderr_of(session)}')
        return session, said

    def stderr_of(self, session):
        """What the session has said on stderr so far (its end, when it is long), without waiting for more."""
        said = b''
        while select.select([session.stderr.fileno()], [], [], 0)[0]:
            piece = os.read(session.stderr.fileno(), 65536)
            if not piece:
                break
            said += piece
        return said.decode(errors='replace')[-3000:]

    def assert_letters_from(self, name, xvfb, session):
        """Letters on the screen, drawn by the installed wrapper in the window the locker handed it."""
        drawn = wait_for(lambda: xvfb.screen_letters() >= LETTER_PIXELS or session.poll() is not None,
                         LETTERS_TIMEOUT, POLL_STEP)
        if session.poll() is not None:
            self.fail(f'the {name} session ended: {self.stderr_of(session)}')
        if not drawn:
            xvfb.screenshot(self.picture(name + '-failed'))
            self.fail(f'fewer than {LETTER_PIXELS} letter pixels on the screen within {LETTERS_TIMEOUT} s; '
                      f'running: {self.saver_processes()}; said: {self.stderr_of(session)}')
        first = xvfb.screen_letters()
        self.assertTrue(wait_for(lambda: xvfb.screen_letters() != first, KEEPS_DRAWING_TIMEOUT, POLL_STEP),
                        'no letter after the first ones')
        xvfb.screenshot(self.picture(name))
        wrappers = self.wrappers_running()
        self.assertEqual(len(wrappers), 1, wrappers)
        pid, environment = next(iter(wrappers.items()))
        self.assertTrue(environment.get('XSCREENSAVER_WINDOW'), environment)
        self.assertIn(LOCKERS[name]['program'], self.ancestors(pid), f'the wrapper was not started by {name}')

    def assert_saver_gone(self, xvfb):
        self.assertTrue(wait_for(lambda: not self.saver_processes(), SAVER_GONE_TIMEOUT, POLL_STEP),
                        f'saver processes left {SAVER_GONE_TIMEOUT} s after the end: {self.saver_processes()}')

    def check_locker(self, name):
        """Activated, the locker shows the letters; deactivated, it ends the saver and nothing of it is left."""
        if name not in RELEASE_LOCKERS[self.suite]:
            self.skipTest(f'Debian {self.release} has no {name}')
        xvfb = self.start_xvfb(1024, 768)
        self.assertEqual(xvfb.screen_letters(), 0, 'the screen is not black before the activation')
        session, said = self.session(name, xvfb)
        if 'configure' in LOCKERS[name]:
            self.assertIn(f"theme ['{THEME_ID}']", said)
        self.assert_letters_from(name, xvfb, session)
        session.stdin.write('deactivate\n')
        session.stdin.flush()
        self.assertEqual(await_line(session.stdout, 'deactivated', LOCKER_READY_TIMEOUT)[-1:], ['deactivated'])
        self.assert_saver_gone(xvfb)
        self.stop(session)

    def setup_again(self):
        """--setup run once more (the prefix is there): what it said."""
        done = self.system.run([WRAPPER, '--setup'], user=True, timeout=SETUP_TIMEOUT)
        return done.stdout + done.stderr

    def check_listed(self, said, wanted_said, before, earlier):
        """The file --setup wrote lists VOLANT.SCR once, after every entry the list held before (that of
        `before`, a resource file), with their marks and order, every other line of the earlier file (None:
        there was none) kept; another --setup leaves it as it is. The file it wrote."""
        listed = self.read_home_file(XSCREENSAVER_FILE)
        self.assertIn(wanted_said, said)
        self.assertIsNotNone(listed, f'no ~/.xscreensaver after --setup: {said}')
        self.assertEqual(entries(listed), entries(before) + [ENTRY], said)
        if earlier is not None:
            self.assertEqual(other_lines(listed), other_lines(earlier))
        again = self.setup_again()
        self.assertIn('already', again)
        self.assertEqual(self.read_home_file(XSCREENSAVER_FILE), listed, 'a second --setup changed the file')
        return listed

    def defaults(self):
        if not hasattr(type(self), 'defaults_text'):
            with open(self.system.path(XSCREENSAVER_DEFAULTS)) as f:
                type(self).defaults_text = f.read()
        return type(self).defaults_text

    def choose_volant(self, listed):
        """The listed file with VOLANT.SCR chosen by its index in the list, the lock off, the blanking at
        once: the lines of those settings in place of the file's own, the list as --setup wrote it."""
        settings = CHOSEN_SETTINGS.replace('selected:\t0', f'selected:\t{entries(listed).index(ENTRY)}')
        names = {line.split(':')[0] for line in settings.splitlines()}
        lines = listed.split('\n')
        first, last = list_span(listed)
        kept = [line for i, line in enumerate(lines)
                if first <= i <= last or line.split(':')[0].strip() not in names]
        self.write_home_file('.xscreensaver', settings + '\n'.join(kept))

    def test_under_xscreensaver_the_list_setup_wrote_without_a_file(self):
        said, written = type(self).first_setup
        self.assertIsNotNone(written, f'no ~/.xscreensaver after the first --setup: {said}')
        # Put back as the first --setup left it: another test of the class may have replaced it.
        self.write_home_file('.xscreensaver', written)
        listed = self.check_listed(said, 'written: the display modes of XScreensaver', self.defaults(), None)
        self.choose_volant(listed)
        self.check_locker('xscreensaver')

    def test_under_xscreensaver_the_list_setup_added_to_the_users_file(self):
        self.write_home_file('.xscreensaver', USERS_OWN)
        listed = self.check_listed(self.setup_again(), 'added at the end of the display modes', USERS_OWN, USERS_OWN)
        self.choose_volant(listed)
        self.check_locker('xscreensaver')

    def test_under_mate_screensaver(self):
        self.check_locker('mate-screensaver')

    def test_under_xfce_screensaver(self):
        self.check_locker('xfce4-screensaver')

    def test_under_xsecurelock_until_the_password(self):
        authproto = self.write_home_file('authproto', AUTHPROTO, 0o755)
        xvfb = self.start_xvfb(1024, 768)
        self.assertEqual(xvfb.screen_letters(), 0, 'the screen is not black before the lock')
        session, _ = self.session('xsecurelock', xvfb, env={'XSECURELOCK_SAVER': WRAPPER,
                                                            'XSECURELOCK_AUTHPROTO': authproto})
        self.assert_letters_from('xsecurelock', xvfb, session)
        # A key opens its password dialog, whose check says yes: it unlocks, and its saver ends with it.
        subprocess.run(['xdotool', 'key', 'a'], env=xvfb.env, check=True, timeout=30)
        said = await_line(session.stdout, 'ended 0', LOCKER_READY_TIMEOUT)
        self.assertEqual(said[-1:], ['ended 0'], said)
        self.assert_saver_gone(xvfb)
        self.stop(session)


def deb_contents(deb):
    """A package's control fields ({name: value}) and its files: {path: (type, mode, owner, time, link,
    sha256 of the contents)}."""
    fields, name = {}, None
    for line in subprocess.run(['dpkg-deb', '-f', deb], capture_output=True, text=True, check=True).stdout.splitlines():
        if line.startswith(' ') and name:
            fields[name] += '\n' + line
        else:
            name, value = line.split(':', 1)
            fields[name] = value.strip()
    data = subprocess.run(['dpkg-deb', '--fsys-tarfile', deb], capture_output=True, check=True).stdout
    files = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            content = archive.extractfile(member).read() if member.isfile() else b''
            files[member.name] = (member.type, member.mode, member.uname, member.gname, member.mtime,
                                  member.linkname, hashlib.sha256(content).hexdigest())
    return fields, files


# What builds the package: the versions of these, where they differ between the host and the system,
# explain a package that is not the same.
TOOLCHAIN = ['gcc-12', 'g++-mingw-w64-i686-win32', 'g++-mingw-w64-x86-64-win32', 'binutils',
             'binutils-mingw-w64-i686', 'binutils-mingw-w64-x86-64', 'mingw-w64-common', 'cmake',
             'ninja-build', 'debhelper', 'dpkg-dev', 'libx11-dev', 'libc6-dev', 'xz-utils']


def toolchain(query):
    shown = query(['dpkg-query', '-W', '-f', '${Package} ${Version}\n', *TOOLCHAIN]).stdout
    return dict(line.split() for line in shown.splitlines() if len(line.split()) == 2)


class FromTheSource(SystemCase):
    """The source package, built by dpkg-buildpackage in a clean system that holds only its Build-Depends."""

    @classmethod
    def setUpClass(cls):
        # No package of ours: the system is the release's minimal one, with its package lists.
        cls.release = RELEASES[cls.suite]
        cls.system = DebianSystem(cls.suite, Paths.cache, Paths.work)
        try:
            cls.system.run(['apt-get', 'update', '-qq'], timeout=600)
        except BaseException:
            cls.system.remove()
            raise

    def build_from_source(self):
        """The package dpkg-buildpackage makes of the source package in the system: its host path."""
        system = self.system
        build = f'{HOME}/build'
        os.makedirs(system.path(build))
        for path in glob.glob(os.path.splitext(Paths.source)[0] + '.*'):
            if path.endswith(('.dsc', '.tar.xz')):
                shutil.copy(path, system.path(build))
        subprocess.run(['chown', '-R', f'{UID}:{UID}', system.path(build)], check=True)
        dsc = os.path.basename(Paths.source)
        # Its Build-Depends and Debian's build-essential, nothing they merely recommend.
        system.run(['apt-get', 'build-dep', '-y', '-q', '--no-install-recommends', f'./{dsc}'], cwd=build,
                   timeout=BUILD_TIMEOUT)
        installed = {line.split()[0] for line in system.run(
            ['dpkg-query', '-W', '-f', '${Package} ${Status}\n']).stdout.splitlines() if line.endswith(' installed')}
        self.assertEqual(installed & {'python3', 'wine', 'wine64', 'nsis', 'xvfb'}, set(),
                         'the clean system holds what the build must not need')
        system.run(['dpkg-source', '-x', dsc, 'source'], user=True, cwd=build)
        environment = {'LC_ALL': 'C.UTF-8'}
        if os.environ.get('SOURCE_DATE_EPOCH'):
            environment['SOURCE_DATE_EPOCH'] = os.environ['SOURCE_DATE_EPOCH']
        built = system.run(['dpkg-buildpackage', '--build=binary', '--no-sign'], user=True, env=environment,
                           cwd=f'{build}/source', timeout=BUILD_TIMEOUT, check=False)
        self.assertEqual(built.returncode, 0, built.stdout[-3000:] + built.stderr[-3000:])
        made = system.path(f'{build}/{os.path.basename(Paths.deb)}')
        self.assertTrue(os.path.exists(made), os.listdir(system.path(build)))
        return made

    def test_dpkg_buildpackage_gives_the_release_package(self):
        made = self.build_from_source()
        host, here = toolchain(lambda argv: subprocess.run(argv, capture_output=True, text=True)), \
            toolchain(lambda argv: self.system.run(argv, check=False))
        versions = {name: (host.get(name), here.get(name)) for name in TOOLCHAIN if host.get(name) != here.get(name)}
        why = f'the toolchains differ (host, system): {versions}' if versions else 'the same toolchain'
        release_fields, release_files = deb_contents(Paths.deb)
        made_fields, made_files = deb_contents(made)
        self.assertEqual(sorted(made_files), sorted(release_files), why)
        if self.suite != host_release():
            # Another release's compilers make other bytes: the same files, each with the same type,
            # mode, owner and time, and the same fields but for the size and the versions in Depends.
            self.assertEqual({name: made_files[name][:-1] for name in made_files},
                             {name: release_files[name][:-1] for name in release_files}, why)
            for fields in (made_fields, release_fields):
                fields.pop('Installed-Size')
                fields['Depends'] = [entry.split()[0] for entry in fields['Depends'].split(', ')]
            self.assertEqual(made_fields, release_fields, why)
            return
        # The release's own: the same fields and files, each with the same contents, mode, owner and
        # time, and the same bytes (dpkg-deb packs the same members in the same order).
        self.assertEqual(made_fields, release_fields, why)
        self.assertEqual({name: made_files[name] for name in made_files if made_files[name] != release_files[name]},
                         {}, f'files with other contents, modes or times than the release package\'s; {why}')
        self.assertEqual(sha256(made), sha256(Paths.deb), why)


# Each test class of a system, once for each release. The source package is built on both: on the
# host's release (Debian 12, on which the release is made) it gives the release's package byte for byte.
SYSTEM_CLASSES = {'bookworm': [InstalledAndPurged, UnderLockers, FromTheSource],
                  'trixie': [InstalledAndPurged, UnderLockers, FromTheSource]}
FILE_CLASSES = [PackageFile, MakeDeb, ThemeFromCmakeInstall]


def release_classes(suite):
    """The test classes of one release, made from the classes above and named after it."""
    made = []
    for base in SYSTEM_CLASSES[suite]:
        name = f'{base.__name__}OnDebian{RELEASES[suite]}'
        made.append(type(name, (base,), {'suite': suite, '__doc__': base.__doc__,
                                         '__module__': __name__, '__qualname__': name}))
    return made


def main():
    parser = argparse.ArgumentParser()
    for name in ('deb', 'source', 'dist', 'probe', 'native-build', 'cache', 'work', 'out-dir', 'version'):
        parser.add_argument('--' + name, required=True)
    parser.add_argument('--release', action='append', choices=sorted(RELEASES),
                        help='the releases whose systems are tested (every one without it)')
    parser.add_argument('--without-file-checks', action='store_true',
                        help='only the systems: not the checks of the package file and of make-deb')
    args, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        sys.exit('package tests: they unpack and enter Debian systems, which needs root')
    Paths.deb, Paths.source, Paths.dist, Paths.probe, Paths.native_build = map(
        os.path.abspath, (args.deb, args.source, args.dist, args.probe, args.native_build))
    Paths.cache, Paths.work, Paths.out_dir = map(os.path.abspath, (args.cache, args.work, args.out_dir))
    Paths.version = args.version
    for folder in (Paths.work, Paths.out_dir):
        os.makedirs(folder, exist_ok=True)
    chosen = [] if args.without_file_checks else list(FILE_CLASSES)
    for suite in args.release or sorted(RELEASES, key=RELEASES.get):
        chosen += release_classes(suite)
    for cls in release_classes('bookworm') + release_classes('trixie'):
        globals()[cls.__name__] = cls
    unittest.main(argv=[sys.argv[0]] + rest, defaultTest=[cls.__name__ for cls in chosen], verbosity=2)


if __name__ == '__main__':
    main()
