"""The installer under Wine, 32- and 64-bit: install, select, run, upgrade and uninstall, also over a running saver."""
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
# - A module that runs can be neither opened for writing nor deleted, as on Windows. A rename left to
#   the next start (MoveFileEx's MOVEFILE_DELAY_UNTIL_REBOOT) goes into PendingFileRenameOperations,
#   which system.reg holds as str(7):"from\0to\0..." ("!" before a target that is replaced), and
#   `wineboot --restart` carries it out; so does the first program of a wineserver started afresh, which
#   runs wineboot as a start of Windows.
# - The exit status of `wine program` keeps the low 8 bits of the exit code (3010 reads 194), and `wine`
#   quotes an argument with a blank ("_?=C:\Program Files\..."), which NSIS then does not take: both
#   installer and uninstaller runs whose exit code matters go through the launcher's exact line.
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
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, hex_of, run_tool, wait_until, windows_path  # noqa: E402

UNINSTALL_KEY = r'Software\Microsoft\Windows\CurrentVersion\Uninstall\VOLANT.SCR'
DESKTOP_KEY = r'Control Panel\Desktop'
OLDER_VERSION = '0.0.0'
PREVIOUS_SAVER = r'C:\windows\system32\previous.scr'
LATER_SAVER = r'C:\windows\system32\later.scr'
NEVER_CHOSEN = object()
PROCESS_TIMEOUT = 120.0
ERROR_SUCCESS_REBOOT_REQUIRED = 3010   # the exit code of an install that a restart must finish
SESSION_MANAGER_KEY = r'System\CurrentControlSet\Control\Session Manager'
IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
DIALOG_CLASS = '#32770'
OWN_FOLDER = r'C:\Savers\Volant'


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
# (Wine's as Windows') removes the copy and leaves the empty folder behind. With such folders left, the
# next uninstaller's folder takes a character more (~nsu1.tmp, ~nsuA.tmp).
NSIS_TEMP_FOLDER = re.compile(r'^users/[^/]+/Temp/~nsu[0-9A-Z]*\.tmp$', re.I)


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
        made persistent for no time ends with the last process). Only after a Wine program has run:
        with no wineserver left, `wineserver -p0` starts one that waits for a first program."""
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

    def pending_renames(self):
        """PendingFileRenameOperations as (from, to) pairs, as the next start of Windows carries them out."""
        data = self.registry().get(('system.reg', SESSION_MANAGER_KEY.lower()), {}).get(
            'pendingfilerenameoperations')
        if data is None:
            return []
        # Wine writes a REG_MULTI_SZ as str(7):"...", each string ended by \0.
        self.assertTrue(data.startswith('str(7):"') and data.endswith('"'), data)
        names = unescape_reg_string(data[len('str(7):"'):-1]).split('\0')
        while names and names[-1] == '':
            names.pop()
        return list(zip(names[0::2], names[1::2]))

    def run_line(self, line, timeout=PROCESS_TIMEOUT):
        """Starts a whole command line through the launcher, which reports the exit code whole (the exit
        status of `wine` keeps its low 8 bits only); returns the Launch."""
        return self.start(hex_of(line), whole_line=True, timeout=timeout)

    def start_installed_saver(self):
        """The installed module running full screen, as the desktop starts it: its file is in use."""
        launch = self.run_line(r'C:\windows\system32\VOLANT.SCR /s')
        self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        return launch

    def end_saver(self, launch, settle=True):
        """Ends the saver by its process id (a key may go to the installer's window instead); settle=False
        while an installer still runs, which `wineserver -w` would wait for."""
        self.assertFalse(launch.has('exit'), 'the saver ended before its time\n' + launch.describe())
        launch.stop()
        if settle:
            self.settle()

    def keep_session(self):
        """A program of the launcher's that runs until it is stopped. Wine carries out the pending renames
        whenever its wineserver starts afresh (the first program runs wineboot, as a start of Windows
        would), so a test that must see what happens before the restart keeps the wineserver going."""
        keeper = harness.Launch(['host', str(int(PROCESS_TIMEOUT * 1000))])
        self.addCleanup(keeper.stop)
        if self._row_launches is not None:
            self._row_launches.append(keeper)
        keeper.wait_pid()
        return keeper

    def restart_windows(self):
        self.wine('wineboot', '--restart')

    def modules_in_prefix(self):
        return sorted(os.path.relpath(os.path.join(folder, name), self.prefix)
                      for folder, _, files in os.walk(os.path.join(self.prefix, 'drive_c'))
                      for name in files if name.upper() == 'VOLANT.SCR')

    def setup_window(self, launch, owned=False, timeout=harness.DEFAULT_EVENT_TIMEOUT):
        """The installer's window (owned=False) or a message box it shows (owned=True); both carry the
        same caption, the box is owned by the window."""
        def look():
            window = self.find_process_window(launch.pid, DIALOG_CLASS, '*', 5.0, describe=launch.describe)
            return window if bool(window['owner']) == owned else None
        return wait_until(look, timeout, what='the installer\'s %s' % ('message box' if owned else 'window'))

    def texts(self, window):
        return [event['text'] for event in self.launcher('controls', window['hwnd']) if event['event'] == 'control']

    def wait_for_text(self, window, start, timeout=harness.DEFAULT_EVENT_TIMEOUT):
        """The first text of the window's controls that starts with start, waiting for it to appear."""
        def look():
            return next((text for text in self.texts(window) if text.startswith(start)), None)
        return wait_until(look, timeout, what='a text "%s..." in the installer' % start)

    # Checks.

    def assert_module_in_place(self, module):
        """Exactly one VOLANT.SCR in the prefix: the given build, in the system folder of this Windows."""
        self.assertEqual(self.modules_in_prefix(), [os.path.join('drive_c', 'windows', 'system32', 'VOLANT.SCR')])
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

    def test_install_over_a_running_saver_finishes_at_the_restart(self):
        """Silently: the file in use stays until the restart, which puts the new module in its place; the
        exit code says a restart is needed, the entry already names the new version."""
        before = snapshot(self.prefix)
        self.install(Build.older_installer)
        saver = self.start_installed_saver()
        setup = self.run_line('"%s" /S' % windows_path(Build.installer))
        self.assertEqual(setup.wait_exit(PROCESS_TIMEOUT), ERROR_SUCCESS_REBOOT_REQUIRED, setup.describe())
        self.assert_module_in_place(Build.older_modules[self.arch])
        self.end_saver(saver)

        self.assert_one_entry(Build.version)
        self.assert_module_in_place(Build.older_modules[self.arch])
        renames = self.pending_renames()
        self.assertEqual(len(renames), 1, renames)
        waiting, target = renames[0]
        match = re.match(r'^\\\?\?\\C:\\windows\\system32\\(ns\w+\.tmp)$', waiting, re.I)
        self.assertTrue(match, waiting)
        self.assertEqual(target.lower(), r'!\??\c:\windows\system32\volant.scr')   # "!": over the file there
        with open(os.path.join(self.system_folder(), match.group(1)), 'rb') as new, \
                open(Build.modules[self.arch], 'rb') as built:
            self.assertTrue(new.read() == built.read(), 'the file waiting for the restart is not the new module')

        self.restart_windows()
        self.assert_module_in_place(Build.modules[self.arch])
        self.assertEqual(self.probe_version(self.installed_module()), Build.version)
        self.assertEqual(self.pending_renames(), [])
        self.uninstall()
        self.assert_as_before(before)

    def test_what_follows_a_waiting_module_before_the_restart_stays(self):
        """A module left waiting for the restart, then, with the saver ended and before the restart, an
        uninstall (in place, so that the session can be kept) or an install of the older version: the
        restart must not bring the waiting module back. Rows: what follows (None: the uninstall)."""
        for name, follows in (('uninstall', None), ('older version', Build.older_installer)):
            with self.row(name):
                before = snapshot(self.prefix)
                self.install(Build.older_installer)
                folder = self.uninstall_entry()['installlocation']
                keeper = self.keep_session()
                saver = self.start_installed_saver()
                setup = self.run_line('"%s" /S' % windows_path(Build.installer))
                self.assertEqual(setup.wait_exit(PROCESS_TIMEOUT), ERROR_SUCCESS_REBOOT_REQUIRED, setup.describe())
                waiting = [name for name in os.listdir(self.system_folder()) if re.match(r'^ns\w+\.tmp$', name, re.I)]
                self.assertEqual(len(waiting), 1, waiting)
                self.end_saver(saver, settle=False)
                if follows is None:
                    then = self.run_line('"%s\\uninstall.exe" /S _?=%s' % (folder, folder))
                else:
                    then = self.run_line('"%s" /S' % windows_path(follows))
                self.assertEqual(then.wait_exit(PROCESS_TIMEOUT), 0, then.describe())
                keeper.stop()
                self.settle()
                self.assertFalse(os.path.exists(os.path.join(self.system_folder(), waiting[0])),
                                 'the module waiting for the restart is still there')

                self.restart_windows()
                if follows is None:
                    self.assertEqual(self.modules_in_prefix(), [])
                    unix_folder = os.path.join(self.prefix, 'drive_c', *folder.split('\\')[1:])
                    os.remove(os.path.join(unix_folder, 'uninstall.exe'))
                    os.rmdir(unix_folder)
                else:
                    self.assert_module_in_place(Build.older_modules[self.arch])
                    self.assert_one_entry(OLDER_VERSION)
                    self.uninstall()
                self.assert_as_before(before)

    def test_interactive_install_over_a_running_saver_says_so(self):
        """Rows: the answer to the box that says the saver runs, and what the install then comes to."""
        rows = (
            ('No: finished at the restart', IDNO, ERROR_SUCCESS_REBOOT_REQUIRED),
            ('Yes after the saver ended: in place at once', IDYES, 0),
        )
        for name, answer, code in rows:
            with self.row(name):
                before = snapshot(self.prefix)
                self.install(Build.older_installer)
                saver = self.start_installed_saver()
                setup = self.run_line('"%s"' % windows_path(Build.installer))
                window = self.setup_window(setup)
                self.click(window['hwnd'], IDOK)                   # the licence: I Agree
                self.wait_for_text(window, 'Space required')
                self.click(window['hwnd'], IDOK)                   # the components: Install
                box = self.setup_window(setup, owned=True)
                said = ' '.join(self.texts(box))
                self.assertIn('The screen saver VOLANT.SCR is running, so its file cannot be replaced now', said)
                if answer == IDYES:
                    self.end_saver(saver, settle=False)
                self.click(box['hwnd'], answer)
                self.wait_for_text(window, 'Completed')
                self.click(window['hwnd'], IDOK)                   # Close
                self.assertEqual(setup.wait_exit(PROCESS_TIMEOUT), code, setup.describe())
                setup.stop()
                if answer == IDNO:
                    self.assert_module_in_place(Build.older_modules[self.arch])
                    self.end_saver(saver)
                    self.restart_windows()
                else:
                    self.settle()
                self.assertEqual(self.pending_renames(), [])
                self.assert_module_in_place(Build.modules[self.arch])
                self.assert_one_entry(Build.version)
                self.uninstall()
                self.assert_as_before(before)

    def test_uninstall_under_a_running_saver_removes_the_module_at_the_restart(self):
        """The uninstaller run in place (_?=), whose own exit code is then seen. Rows: the saver running
        or not, the uninstaller silent or answered "No" (finish at the restart) to the box that says so."""
        rows = (
            ('saver running', True, False, ERROR_SUCCESS_REBOOT_REQUIRED),
            ('saver running, asked', True, True, ERROR_SUCCESS_REBOOT_REQUIRED),
            ('no saver running', False, False, 0),
        )
        for name, running, asked, code in rows:
            with self.row(name):
                self.choose_saver(PREVIOUS_SAVER)
                before = snapshot(self.prefix)
                self.install()
                folder = self.uninstall_entry()['installlocation']
                saver = self.start_installed_saver() if running else None
                uninstall = self.run_line('"%s\\uninstall.exe" %s_?=%s' % (folder, '' if asked else '/S ', folder))
                if asked:
                    window = self.setup_window(uninstall)
                    self.click(window['hwnd'], IDOK)               # the confirmation: Uninstall
                    box = self.setup_window(uninstall, owned=True)
                    self.assertIn('The screen saver VOLANT.SCR is running, so its file cannot be removed now',
                                  ' '.join(self.texts(box)))
                    self.click(box['hwnd'], IDNO)
                    self.wait_for_text(window, 'Completed')
                    self.click(window['hwnd'], IDOK)               # Close
                self.assertEqual(uninstall.wait_exit(PROCESS_TIMEOUT), code, uninstall.describe())
                uninstall.stop()
                if saver:
                    self.assertEqual(self.modules_in_prefix(), [os.path.join('drive_c', 'windows', 'system32',
                                                                             'VOLANT.SCR')])
                    self.end_saver(saver)
                else:
                    self.settle()
                self.assertIsNone(self.uninstall_entry())
                self.assert_saver_is(PREVIOUS_SAVER, '1')

                self.restart_windows()
                self.assertEqual(self.modules_in_prefix(), [])
                # Run in place, the uninstaller cannot remove itself: its caller does.
                unix_folder = os.path.join(self.prefix, 'drive_c', *folder.split('\\')[1:])
                os.remove(os.path.join(unix_folder, 'uninstall.exe'))
                os.rmdir(unix_folder)
                self.assert_as_before(before)

    def test_install_folder_given_by_d_is_kept_by_the_upgrade(self):
        """/D= names the uninstaller's folder; an upgrade without /D= stays in it."""
        before = snapshot(self.prefix)
        own_folder = os.path.join(self.prefix, 'drive_c', 'Savers', 'Volant')
        for name, installer, options in (('first install', Build.older_installer, ('/D=' + OWN_FOLDER,)),
                                         ('upgrade', Build.installer, ())):
            with self.row(name):
                self.install(installer, *options)
                entry = self.uninstall_entry()
                self.assertEqual(entry['uninstallstring'], '"%s\\uninstall.exe"' % OWN_FOLDER)
                self.assertEqual(entry['installlocation'], OWN_FOLDER)
                self.assertTrue(os.path.isfile(os.path.join(own_folder, 'uninstall.exe')))
                self.assertFalse(os.path.exists(os.path.join(self.prefix, 'drive_c', 'Program Files', 'VOLANT.SCR')))
                self.assertFalse(os.path.exists(os.path.join(self.prefix, 'drive_c', 'Program Files (x86)',
                                                             'VOLANT.SCR')))
        self.assert_one_entry(Build.version)
        self.uninstall()
        # The folder above the one named stays, as the installer made it.
        self.assertEqual(differences(before, snapshot(self.prefix)), ['files new: Savers = dir'])
        os.rmdir(os.path.join(self.prefix, 'drive_c', 'Savers'))

    def test_space_required_is_what_the_install_takes(self):
        """The components page's figure, the entry's EstimatedSize and the installed files, in KiB."""
        setup = self.run_line('"%s"' % windows_path(Build.installer))
        window = self.setup_window(setup)
        self.click(window['hwnd'], IDOK)
        text = self.wait_for_text(window, 'Space required')
        match = re.match(r'^Space required: ([0-9.]+) ?KB$', text)
        self.assertTrue(match, text)
        self.click(window['hwnd'], IDCANCEL)
        self.assertEqual(setup.wait_exit(PROCESS_TIMEOUT), 1, 'the exit code of a cancelled install')
        setup.stop()
        self.settle()

        before = snapshot(self.prefix)
        self.install()
        entry = self.uninstall_entry()
        entry_kib = int(entry['estimatedsize'].split(':')[1], 16)
        files_kib = sum(-(-os.path.getsize(path) // 1024) for path in (
            self.installed_module(),
            os.path.join(self.prefix, 'drive_c', 'Program Files', 'VOLANT.SCR', 'uninstall.exe')))
        self.assertEqual((float(match.group(1)), entry_kib), (files_kib, files_kib))
        self.uninstall()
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
