"""The Debian package: its files and lintian, then installed by apt into fresh Debian 12 systems, run, run under MATE, purged."""
# The systems are unpacked anew for each test class from a cached mmdebstrap tarball; apt's
# downloads are cached beside it. X clients in the systems draw on an Xvfb of the host through its
# abstract socket. Every wait is bounded; every process started in a system ends with its namespace.
import argparse
import glob
import hashlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from debian_system import HOME, DebianSystem, cached_tarball

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'xscreensaver'))
from probe_window import ProbeWindow  # noqa: E402
from support import wait_for  # noqa: E402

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
# Dependencies by name: what the wrapper runs, and what must not be pulled in (the 32-bit Wine needs
# the i386 architecture).
NEEDED = {'wine', 'wine64', 'xserver-xephyr', 'fonts-liberation', 'libx11-6', 'libc6'}
REFUSED = {'wine32'}
# Folders whose contents change with any apt run or belong to the user and the session, not to a
# package: left out of the comparisons of file lists. The user's Wine prefix is data the user made
# (--setup); purging a package never removes a home's files.
VOLATILE = ['/proc', '/dev', '/sys', '/run', '/tmp', '/var/tmp', '/var/cache', '/var/log',
            '/var/lib/apt', '/var/lib/dpkg', HOME]
SETUP_TIMEOUT = 240      # --setup makes the prefix; about 12 s here
LETTERS_TIMEOUT = 60     # a first start in a new system; about 2 s here
MATE_READY_TIMEOUT = 60
# The picture changes with every letter but a black one on black: 2 a second at the default speed.
KEEPS_DRAWING_TIMEOUT = 10
# The waits look this often: each look asks a process in the system or counts the screen anew.
POLL_STEP = 0.2
# A window of 400 x 300 at speed 1 shows thousands of letter pixels within seconds; a few hundred
# are more than any stray pixel of a wrong picture.
LETTER_PIXELS = 300


class Paths:
    deb = dist = probe = native_build = cache = work = out_dir = version = None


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
        checked = subprocess.run(['lintian', '--tag-display-limit', '0', Paths.deb], capture_output=True,
                                 text=True, timeout=600)
        lines = checked.stdout.splitlines()
        self.assertEqual([line for line in lines if line.startswith('E: ')], [], checked.stdout)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        with open(os.path.join(ROOT, 'debian', 'README.md')) as readme:
            explained = readme.read()
        for line in lines:
            if line.startswith('W: '):
                tag = line.split()[2]
                self.assertIn(f'`{tag}`', explained, f'lintian warns {tag}, which debian/README.md does not explain')


class MakeDeb(unittest.TestCase):
    """scripts/make-deb makes no package whose version the changelog does not name."""

    def test_refuses_a_version_other_than_the_changelogs(self):
        out = tempfile.mkdtemp(prefix='make-deb-', dir=Paths.work)
        self.addCleanup(shutil.rmtree, out, True)
        other = Paths.version + '.1'
        made = subprocess.run([os.path.join(ROOT, 'scripts', 'make-deb'), out, other, Paths.dist,
                               os.path.join(out, 'source')], capture_output=True, text=True, timeout=120)
        self.assertEqual(made.returncode, 1, made.stdout + made.stderr)
        self.assertIn(f'debian/changelog is at {Paths.version} but the build is {other}', made.stderr)
        self.assertEqual(glob.glob(os.path.join(out, '*.deb')), [])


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
    """A fresh Debian 12 (no i386 architecture) with the package installed by apt from the file."""
    extra_packages = []

    @classmethod
    def setUpClass(cls):
        cls.system = DebianSystem(cached_tarball(Paths.cache), Paths.cache, Paths.work)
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

    def make_prefix(self):
        made = self.system.run([WRAPPER, '--setup'], user=True, timeout=SETUP_TIMEOUT)
        self.assertTrue(os.path.isdir(self.system.path(f'{HOME}/.local/share/volant-xscreensaver/drive_c')),
                        made.stdout + made.stderr)

    def wrappers_running(self):
        """The wrapper processes in the system: {pid: environment}."""
        found = {}
        for pid in self.system.processes():
            try:
                if os.readlink(f'/proc/{pid}/exe') == self.system.path(WRAPPER):
                    with open(f'/proc/{pid}/environ', 'rb') as f:
                        pairs = (entry.split(b'=', 1) for entry in f.read().split(b'\0') if b'=' in entry)
                        found[pid] = {k.decode(): v.decode(errors='replace') for k, v in pairs}
            except OSError:
                pass
        return found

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
        xvfb.screenshot('installed-wrapper.png')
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


class UnderMateScreensaver(SystemCase):
    extra_packages = ['mate-screensaver', 'dbus-daemon', 'dconf-gsettings-backend', 'dconf-service']

    def test_the_chosen_theme_shows_letters_on_activation(self):
        self.make_prefix()
        xvfb = self.start_xvfb(1024, 768)
        self.assertEqual(xvfb.screen_letters(), 0, 'the screen is not black before the activation')
        # One D-Bus session for the settings, the screensaver and the command that activates it.
        script = f'''
            gsettings set org.mate.screensaver mode single
            gsettings set org.mate.screensaver themes "['{THEME_ID}']"
            gsettings set org.mate.screensaver lock-enabled false
            echo "theme $(gsettings get org.mate.screensaver themes)"
            mate-screensaver --no-daemon &
            tries=0
            until mate-screensaver-command --query >/dev/null 2>&1; do
              tries=$((tries + 1)); [ $tries -le {MATE_READY_TIMEOUT * 10} ] || exit 3; sleep 0.1
            done
            mate-screensaver-command --activate && echo activated
            wait
        '''
        session = self.system.start(['dbus-run-session', '--', 'sh', '-c', script],
                                    env={'DISPLAY': xvfb.display}, stdout=subprocess.PIPE)
        self.addCleanup(lambda: self.system.stop(session))
        said = await_line(session.stdout, 'activated', MATE_READY_TIMEOUT)
        self.assertIn(f"theme ['{THEME_ID}']", said)
        self.assertEqual(said[-1:], ['activated'], said)
        drawn = wait_for(lambda: xvfb.screen_letters() >= LETTER_PIXELS or session.poll() is not None,
                         LETTERS_TIMEOUT, POLL_STEP)
        first = xvfb.screen_letters()
        self.assertTrue(wait_for(lambda: xvfb.screen_letters() != first, KEEPS_DRAWING_TIMEOUT, POLL_STEP),
                        'no letter after the first ones')
        xvfb.screenshot('mate-screensaver.png')
        if session.poll() is not None:
            self.fail(f'the screensaver ended: {session.stderr.read()}')
        self.assertTrue(drawn, f'fewer than {LETTER_PIXELS} letter pixels on the screen within {LETTERS_TIMEOUT} s')
        # It is the installed wrapper that draws, in the window the screensaver made for its theme.
        wrappers = self.wrappers_running()
        self.assertEqual(len(wrappers), 1, wrappers)
        self.assertTrue(next(iter(wrappers.values())).get('XSCREENSAVER_WINDOW'), wrappers)
        self.stop(session)


def main():
    parser = argparse.ArgumentParser()
    for name in ('deb', 'dist', 'probe', 'native-build', 'cache', 'work', 'out-dir', 'version'):
        parser.add_argument('--' + name, required=True)
    args, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        sys.exit('package tests: they unpack and enter Debian systems, which needs root')
    Paths.deb, Paths.dist, Paths.probe, Paths.native_build = map(
        os.path.abspath, (args.deb, args.dist, args.probe, args.native_build))
    Paths.cache, Paths.work, Paths.out_dir = map(os.path.abspath, (args.cache, args.work, args.out_dir))
    Paths.version = args.version
    for folder in (Paths.work, Paths.out_dir):
        os.makedirs(folder, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
