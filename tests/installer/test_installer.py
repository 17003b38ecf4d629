"""The installer under Wine, in a 32-bit and a 64-bit prefix: install, select, run, upgrade and uninstall."""
# Run by scripts/test after both builds, under its Xvfb (DISPLAY). Each Windows gets a prefix of its own,
# copied from a template (the 64-bit one of the Wine session, the 32-bit one made by scripts/test), with
# a wineserver that is not persistent, so that `wineserver -w` waits for the installer, and for the
# uninstaller's copy of itself in the temporary folder, to finish and for the registry to be saved.
#
# Wine facts this relies on:
# - The 32-bit installer on 64-bit Wine must write the real System32 (redirection off) and the 64-bit
#   registry view; the prefix keeps the 64-bit view's HKLM\Software in system.reg as "Software\..." and
#   the 32-bit view under "Software\Wow6432Node\...".
# - A 32-bit program's CreateProcess of C:\windows\system32\X is redirected to SysWOW64, so the saver is
#   started as the desktop would by the launcher of the prefix's own bitness.
import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e'))
import harness  # noqa: E402
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, hex_of, run_tool  # noqa: E402

UNINSTALL_KEY = r'Software\Microsoft\Windows\CurrentVersion\Uninstall\VOLANT.SCR'
DESKTOP_KEY = r'Control Panel\Desktop'
OLDER_VERSION = '0.0.0'
PREVIOUS_SAVER = r'C:\windows\system32\previous.scr'
LATER_SAVER = r'C:\windows\system32\later.scr'
NEVER_CHOSEN = object()
PROCESS_TIMEOUT = 120.0


class Build:
    """What the stage passes in and what build_older_release makes: versions, installers, modules, helpers."""
    root = build_root = dist = work = None
    version = None
    installer = older_installer = None
    modules = {}          # arch -> the module the installer must put in place
    older_modules = {}
    launchers = {}
    probes = {}


def cmake_version(tree):
    with open(os.path.join(tree, 'CMakeCache.txt')) as cache:
        for line in cache:
            if line.startswith('CMAKE_PROJECT_VERSION:'):
                return line.split('=', 1)[1].strip()
    raise AssertionError('no project version in %s' % tree)


def build_older_release():
    """Both modules and the installer once more, with an older version number: the upgrade's first install.
    Made once, for the first test class that needs it."""
    if Build.older_installer:
        return
    older = os.path.join(Build.build_root, 'installer-older')
    for arch, preset, dist in (('win32', 'win32', ''), ('win64', 'win64', 'x64')):
        tree = os.path.join(older, arch)
        subprocess.run(['cmake', '--preset', preset, '-B', tree, '-DVOLANT_VERSION=' + OLDER_VERSION,
                        '-DVOLANT_DIST_DIR=' + os.path.join(older, 'dist', dist)],
                       cwd=Build.root, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(['cmake', '--build', tree, '--target', 'volant'], check=True, stdout=subprocess.DEVNULL)
        Build.older_modules[arch] = os.path.join(older, 'dist', dist, 'VOLANT.SCR')
    installer = os.path.join(older, 'VOLANT-setup-%s.exe' % OLDER_VERSION)
    subprocess.run([os.path.join(Build.root, 'scripts', 'make-installer'), installer, OLDER_VERSION,
                    Build.older_modules['win32'], Build.older_modules['win64']], check=True)
    Build.older_installer = installer


# The prefix as a listing: every file (path, size) and every registry value, from the .reg files.

def unescape_reg_string(text):
    return re.sub(r'\\(.)', lambda m: {'n': '\n', 't': '\t', '0': '\0'}.get(m.group(1), m.group(1)), text)


def read_registry(prefix):
    """{(hive file, key): {value name: data}}; string data unescaped, other data as Wine writes it."""
    keys = {}
    for hive in ('system.reg', 'user.reg', 'userdef.reg'):
        with open(os.path.join(prefix, hive), encoding='utf-8', errors='surrogateescape') as reg:
            lines = reg.read().split('\n')
        values = None
        i = 0
        while i < len(lines):
            line = lines[i]
            while line.endswith('\\') and i + 1 < len(lines):
                i += 1
                line = line[:-1] + lines[i].lstrip()
            i += 1
            if line.startswith('['):
                name = line[1:line.rindex(']')]
                values = keys.setdefault((hive, name.replace('\\\\', '\\').lower()), {})
            elif values is not None and (line.startswith('"') or line.startswith('@=')):
                match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
                if match:
                    name = '' if match.group(1) == '@' else unescape_reg_string(match.group(2))
                    data = match.group(3)
                    if data.startswith('"') and data.endswith('"'):
                        data = unescape_reg_string(data[1:-1])
                    values[name.lower()] = data
    return keys


def list_files(prefix):
    """{path under drive_c: size or 'dir'}; the prefix's .reg files are the registry, listed apart."""
    listing = {}
    drive = os.path.join(prefix, 'drive_c')
    for folder, dirs, files in os.walk(drive):
        for name in dirs:
            path = os.path.join(folder, name)
            listing[os.path.relpath(path, drive)] = 'link' if os.path.islink(path) else 'dir'
        for name in files:
            path = os.path.join(folder, name)
            listing[os.path.relpath(path, drive)] = os.lstat(path).st_size
    return listing


# What Wine itself writes when programs run in a prefix, whoever the program: not the installer's. The
# display adapter's and the monitor's entries are written anew each time Wine's desktop starts.
WINE_OWN_KEYS = re.compile(r'^(software\\wine\\|system\\currentcontrolset\\control\\session manager\\environment$'
                           r'|software\\microsoft\\windows\\currentversion\\explorer\\'
                           r'|system\\currentcontrolset\\control\\class\\\{4d36e96[8e]-e325-11ce-bfc1-08002be10318\}(\\|$))')
# NSIS's uninstaller runs from a copy in the temporary folder and asks for the folder, then the copy,
# to be deleted at the next start; the folder comes first, while it still holds the copy, so the start
# (Wine's as Windows') removes the copy and leaves the empty folder behind.
NSIS_TEMP_FOLDER = re.compile(r'^users/[^/]+/Temp/~nsu\d*\.tmp$')


def snapshot(prefix):
    keys = {key: values for key, values in read_registry(prefix).items() if not WINE_OWN_KEYS.match(key[1])}
    files = {path: kind for path, kind in list_files(prefix).items()
             if not (kind == 'dir' and NSIS_TEMP_FOLDER.match(path) and not os.listdir(
                 os.path.join(prefix, 'drive_c', path)))}
    return {'files': files, 'registry': keys}


def differences(before, after):
    """Lines that say what the second listing has more, less or else than the first."""
    lines = []
    for kind in ('files', 'registry'):
        old, new = before[kind], after[kind]
        for name in sorted(set(old) | set(new), key=str):
            if name not in new:
                lines.append('%s gone: %s' % (kind, name))
            elif name not in old:
                lines.append('%s new: %s = %s' % (kind, name, new[name]))
            elif old[name] != new[name]:
                if kind == 'registry':
                    for value in sorted(set(old[name]) | set(new[name])):
                        if old[name].get(value) != new[name].get(value):
                            lines.append('registry %s: %s was %r, now %r' % (
                                name, value, old[name].get(value), new[name].get(value)))
                else:
                    lines.append('files %s: was %s, now %s' % (name, old[name], new[name]))
    return lines


class InstallerCase(harness.E2eCase):
    """One Windows (ARCH); a prefix of its own for the class."""
    arch = None
    template = None
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        build_older_release()
        cls.prefix = os.path.join(Build.work, 'prefix-' + cls.arch)
        shutil.rmtree(cls.prefix, ignore_errors=True)
        shutil.copytree(cls.template, cls.prefix, symlinks=True)
        cls.saved_environment = {name: os.environ.get(name) for name in ('WINEPREFIX', 'WINEARCH')}
        os.environ['WINEPREFIX'] = cls.prefix
        os.environ['WINEARCH'] = cls.arch
        harness.Paths.launcher = Build.launchers[cls.arch]
        harness.Paths.out_dir = os.path.join(Build.work, 'out-' + cls.arch)
        os.makedirs(harness.Paths.out_dir, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        run_tool(['wineserver', '-k'], check=False)
        for name, value in cls.saved_environment.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        shutil.rmtree(cls.prefix, ignore_errors=True)

    # The prefix's places and registry, read from its files.

    def system_folder(self):
        return os.path.join(self.prefix, 'drive_c', 'windows', 'system32')

    def installed_module(self):
        return os.path.join(self.system_folder(), 'VOLANT.SCR')

    def uninstall_entry(self):
        """The values of our uninstall entry in the native registry view, or None."""
        return self.registry().get(('system.reg', UNINSTALL_KEY.lower()))

    def registry(self):
        return read_registry(self.prefix)

    def desktop(self):
        return self.registry().get(('user.reg', DESKTOP_KEY.lower()), {})

    # Acting in the prefix.

    def settle(self):
        """Waits until every process of the prefix has ended and the registry is saved (a wineserver
        made persistent for no time ends with the last process)."""
        run_tool(['wineserver', '-p0'], check=False)
        run_tool(['wineserver', '-w'], timeout=PROCESS_TIMEOUT)

    def wine(self, *args, expect=0):
        completed = run_tool(['wine'] + list(args), timeout=PROCESS_TIMEOUT, check=False)
        self.settle()
        self.assertEqual(completed.returncode, expect, '%s: %s' % (' '.join(args), completed.stderr[-800:]))

    def install(self, installer=None, *options):
        self.wine(installer or Build.installer, '/S', *options)

    def uninstall(self):
        """Runs the uninstaller as Apps does, then restarts Windows: the uninstaller's copy of itself in
        the temporary folder is removed at the next start, as on Windows."""
        entry = self.uninstall_entry()
        self.assertIsNotNone(entry, 'no uninstall entry to take the uninstaller from')
        program = re.match(r'^"([^"]+)"$', entry['uninstallstring']).group(1)
        self.wine(program, '/S')
        self.wine('wineboot', '--restart')

    def choose_saver(self, path):
        """Sets the user's screen saver as the screen saver settings do: a path, None for "(None)" (no
        saver, inactive), or NEVER_CHOSEN for a user who never opened the settings (neither value)."""
        def data(text):
            return '"%s"' % text.replace('\\', '\\\\') if text is not None else '-'
        active = {None: '0', NEVER_CHOSEN: None}.get(path, '1')
        path = None if path is NEVER_CHOSEN else path
        script = os.path.join(harness.Paths.out_dir, 'saver.reg')
        with open(script, 'w') as reg:
            reg.write('Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\%s]\r\n'
                      '"SCRNSAVE.EXE"=%s\r\n"ScreenSaveActive"=%s\r\n' % (DESKTOP_KEY, data(path), data(active)))
        run_tool(['wine', 'reg', 'import', harness.windows_path(script)])
        self.settle()

    def probe_version(self, path):
        completed = run_tool(['wine', Build.probes[self.arch], harness.windows_path(path)], check=False)
        match = re.search(r'text=(\S+)', completed.stdout.decode('latin-1'))
        return match.group(1) if match else None

    # Checks.

    def assert_module_in_place(self, module):
        """Exactly one VOLANT.SCR in the prefix: the given build, in the system folder of this Windows."""
        found = sorted(os.path.relpath(os.path.join(folder, name), self.prefix)
                       for folder, _, files in os.walk(os.path.join(self.prefix, 'drive_c'))
                       for name in files if name.upper() == 'VOLANT.SCR')
        self.assertEqual(found, [os.path.join('drive_c', 'windows', 'system32', 'VOLANT.SCR')])
        with open(self.installed_module(), 'rb') as installed, open(module, 'rb') as built:
            self.assertTrue(installed.read() == built.read(), 'the installed module is not %s' % module)

    def assert_saver_is(self, path, active):
        desktop = self.desktop()
        self.assertEqual((desktop.get('scrnsave.exe') or '').lower() or None, path and path.lower())
        self.assertEqual(desktop.get('screensaveactive'), active)

    def assert_one_entry(self, version):
        entries = [(key, values) for key, values in self.registry().items()
                   if '\\uninstall\\' in key[1] and values.get('displayname', '').startswith('VOLANT')]
        self.assertEqual([key for key, _ in entries], [('system.reg', UNINSTALL_KEY.lower())],
                         'the uninstall entries (the native view only)')
        self.assertEqual(entries[0][1]['displayversion'], version)

    def assert_as_before(self, before, **desktop_now):
        """The prefix is as the listing before, except for the desktop values given (name: data)."""
        expected = {'files': before['files'], 'registry': dict(before['registry'])}
        desktop_key = ('user.reg', DESKTOP_KEY.lower())
        expected['registry'][desktop_key] = dict(expected['registry'][desktop_key], **desktop_now)
        self.assertEqual(differences(expected, snapshot(self.prefix)), [])

    # The tests.

    def test_silent_install_selects_runs_and_uninstall_restores(self):
        """Rows: the saver chosen before the install. (A saver chosen after the install and kept by the
        uninstaller: the upgrade's second row.)"""
        rows = (
            ('previous saver put back', PREVIOUS_SAVER),
            ('"(None)" before: no saver again', None),
        )
        for name, previous in rows:
            with self.row(name):
                self.choose_saver(previous)
                before = snapshot(self.prefix)
                self.install()

                self.assert_module_in_place(Build.modules[self.arch])
                self.assert_saver_is(r'C:\windows\system32\VOLANT.SCR', '1')
                self.assert_one_entry(Build.version)
                entry = self.uninstall_entry()
                self.assertEqual(entry['displayname'], 'VOLANT.SCR')
                self.assertEqual(entry['publisher'], 'The VOLANT.SCR authors')
                self.assertEqual(entry['displayicon'].lower(), r'c:\windows\system32\volant.scr,0')
                self.assertEqual(entry['nomodify'], 'dword:00000001')
                size_kib = int(entry['estimatedsize'].split(':')[1], 16)
                self.assertGreaterEqual(size_kib, os.path.getsize(self.installed_module()) // 1024)
                self.assertEqual(entry['quietuninstallstring'], entry['uninstallstring'] + ' /S')
                # The uninstaller in the Program Files of this Windows' own bitness.
                self.assertEqual(entry['uninstallstring'], r'"C:\Program Files\VOLANT.SCR\uninstall.exe"')
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, 'drive_c', 'Program Files', 'VOLANT.SCR',
                                                            'uninstall.exe')))
                if name == rows[0][0]:
                    self.run_installed_saver()

                self.uninstall()
                self.assert_as_before(before)

    def run_installed_saver(self):
        """As the desktop starts it: the command in SCRNSAVE.EXE plus /s; a key ends it with 0."""
        command = self.desktop()['scrnsave.exe']
        launch = self.start(hex_of(command + ' /s'), whole_line=True)
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual((window['right'] - window['left'], window['bottom'] - window['top']),
                         (window['screen_width'], window['screen_height']))
        self.assertEqual(self.end_with_key(launch), 0, launch.describe())
        launch.stop()
        self.settle()

    def test_noactivate_leaves_the_chosen_saver(self):
        self.choose_saver(PREVIOUS_SAVER)
        before = snapshot(self.prefix)
        self.install(None, '/NOACTIVATE')
        self.assert_module_in_place(Build.modules[self.arch])
        self.assert_saver_is(PREVIOUS_SAVER, '1')
        self.assert_one_entry(Build.version)
        self.uninstall()
        self.assert_as_before(before)

    def test_upgrade_in_place_keeps_the_users_choice(self):
        """Rows: the saver the user has when the newer version is installed over the older."""
        for name, previous, chosen in (('this saver', NEVER_CHOSEN, None),
                                       ('another saver', PREVIOUS_SAVER, LATER_SAVER)):
            with self.row(name):
                self.choose_saver(previous)
                before = snapshot(self.prefix)
                self.install(Build.older_installer)
                self.assert_module_in_place(Build.older_modules[self.arch])
                self.assert_one_entry(OLDER_VERSION)
                if chosen:
                    self.choose_saver(chosen)
                self.install()

                self.assert_module_in_place(Build.modules[self.arch])
                self.assertEqual(self.probe_version(self.installed_module()), Build.version)
                self.assert_one_entry(Build.version)
                self.assert_saver_is(chosen or r'C:\windows\system32\VOLANT.SCR', '1')
                # The saver of before the first install is still the one the uninstaller puts back.
                self.uninstall()
                if chosen:
                    self.assert_as_before(before, **{'scrnsave.exe': chosen})
                else:
                    self.assert_as_before(before)


class On32BitWindows(InstallerCase):
    arch = 'win32'


class On64BitWindows(InstallerCase):
    arch = 'win64'


del InstallerCase  # a base, not a test of its own


class ReleaseFromOneCommit(unittest.TestCase):
    """scripts/release in two clones of the commit, made one after the other (other file times, other
    paths): the same SHA256SUMS, which match the files, and a zip of sorted entries."""

    def release(self, name):
        clone = os.path.join(Build.work, name)
        shutil.rmtree(clone, ignore_errors=True)
        commit = subprocess.run(['git', '-C', Build.root, 'rev-parse', 'HEAD'], check=True,
                                capture_output=True, text=True).stdout.strip()
        subprocess.run(['git', 'clone', '-q', '--no-checkout', Build.root, clone], check=True)
        subprocess.run(['git', '-C', clone, 'checkout', '-q', '--detach', commit], check=True)
        environment = {k: v for k, v in os.environ.items() if k not in ('SOURCE_DATE_EPOCH', 'BUILD_ROOT')}
        subprocess.run([os.path.join(clone, 'scripts', 'release')], check=True, env=environment,
                       stdout=subprocess.DEVNULL)
        release = os.path.join(clone, 'dist', 'release')
        self.addCleanup(shutil.rmtree, clone, True)
        with open(os.path.join(release, 'SHA256SUMS'), 'rb') as sums:
            return release, sums.read()

    def test_two_runs_give_the_same_files(self):
        first, first_sums = self.release('release-1')
        second, second_sums = self.release('release-2')
        self.assertEqual(first_sums, second_sums)
        listed = [line.split()[1] for line in first_sums.decode().splitlines()]
        self.assertEqual(sorted(listed), sorted(name for name in os.listdir(first) if name != 'SHA256SUMS'))
        check = subprocess.run(['sha256sum', '--check', '--quiet', 'SHA256SUMS'], cwd=second)
        self.assertEqual(check.returncode, 0, 'the files of the second run do not match its sums')
        zip_name = [name for name in listed if name.endswith('.zip')][0]
        with zipfile.ZipFile(os.path.join(first, zip_name)) as archive:
            entries = archive.namelist()
        package = zip_name[:-len('.zip')]
        self.assertEqual(entries, sorted(entries))
        for needed in ('VOLANT.SCR', 'x64/VOLANT.SCR', 'standins/PASSWORD.CPL', 'standins/MPR.DLL',
                       'README.md', 'LICENSE'):
            self.assertIn(package + '/' + needed, entries)
        # The Debian package beside them, every file in it carrying the commit's time.
        deb = 'volant-xscreensaver_%s_amd64.deb' % Build.version
        self.assertIn(deb, listed)
        commit_time = int(subprocess.run(['git', '-C', Build.root, 'log', '-1', '--format=%ct'], check=True,
                                         capture_output=True, text=True).stdout)
        files = subprocess.run(['dpkg-deb', '--fsys-tarfile', os.path.join(first, deb)], check=True,
                               capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(files)) as archive:
            times = {member.name: member.mtime for member in archive.getmembers()}
        self.assertIn('./usr/libexec/xscreensaver/volant-xscreensaver', times)
        self.assertEqual({name for name, mtime in times.items() if mtime != commit_time}, set())


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument('--build-root', required=True)
    parser.add_argument('--dist', required=True)
    parser.add_argument('--work', required=True)
    known, rest = parser.parse_known_args()
    if not os.environ.get('DISPLAY'):
        sys.exit('installer tests: DISPLAY is not set; run them through scripts/test')
    Build.root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    Build.build_root = os.path.abspath(known.build_root)
    Build.dist = os.path.abspath(known.dist)
    Build.work = os.path.abspath(known.work)
    Build.version = cmake_version(os.path.join(Build.build_root, 'win32'))
    Build.installer = os.path.join(Build.dist, 'VOLANT-setup-%s.exe' % Build.version)
    Build.modules = {'win32': os.path.join(Build.dist, 'VOLANT.SCR'),
                     'win64': os.path.join(Build.dist, 'x64', 'VOLANT.SCR')}
    for arch in ('win32', 'win64'):
        tree = os.path.join(Build.build_root, arch)
        Build.launchers[arch] = os.path.join(tree, 'tests', 'e2e', 'launcher.exe')
        Build.probes[arch] = os.path.join(tree, 'tests', 'installer', 'version_probe.exe')
    On32BitWindows.template = os.path.join(Build.build_root, 'wine-template-win32')
    On64BitWindows.template = os.path.join(Build.build_root, 'wine-template')
    os.makedirs(Build.work, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
