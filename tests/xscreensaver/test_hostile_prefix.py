"""volant-xscreensaver against set-ups a careless or hostile user makes: linked folders, a prefix
moved and linked back, a prefix that lost its files, full disks, folders that are not the user's,
two setups at once and a setup ended by a signal. Nothing of the user's is lost, nothing is left
running, and every failure names its cause and a fix that helps."""
import fcntl
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import support
from support import Paths, saver_processes, wait_for

TEXT_WITHIN = 10.0        # seconds from the start to a failure's text in the window
ENDED_WITHIN = 5.0
LEFT_WITHIN = 5.0         # seconds for the killed Wine programs of a setup to have gone
# The setup's own bound on itself is 180 s; this one adds its cleanup and a busy machine's slack.
SETUP_BOUND = 210.0
SIGNAL_ENDS_WITHIN = 20.0  # the setup ends its Wine programs and removes its unfinished prefix first
USER = 1000               # a user other than root, for what root's rights would hide
DISK_HINT = 'free some disk space'


def as_user(command):
    """The command run as USER, with no group of root's."""
    return ['setpriv', f'--reuid={USER}', f'--regid={USER}', '--clear-groups', '--', *command]


def with_mounts(script, command):
    """The command in a mount namespace of its own where script has mounted what it needs."""
    return ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', f'{script} && exec "$@"', 'sh', *command]


def left_in(path):
    """The live processes that run with a WINEPREFIX under path, or work in a folder under it."""
    found = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or not support.alive(entry):
            continue
        wineprefix = support.environment_of(entry).get('WINEPREFIX', '')
        try:
            cwd = os.readlink(f'/proc/{entry}/cwd')
        except OSError:
            cwd = ''
        if wineprefix.startswith(path) or cwd.startswith(path):
            found[int(entry)] = support.command_line(entry)
    return found


def generation_of(prefix):
    with open(os.path.join(prefix, 'volant-generation')) as f:
        return f.read().strip()


def give_to_user(*paths):
    for path in paths:
        os.chown(path, USER, USER)


class HostilePrefix(support.WrapperCase):
    XVFB_SIZE = (1024, 768)

    def saver(self, window, env, wrap=lambda command: command, *options):
        wrapper = subprocess.Popen(wrap([Paths.wrapper, '-window-id', window.id, *options]), env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: wrapper.poll() is None and wrapper.kill())
        self.addCleanup(wrapper.stderr.close)
        return wrapper

    def stop(self, wrapper, status=0):
        wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(wrapper.wait(ENDED_WITHIN), status)
        return wrapper.stderr.read()

    def setup(self, env, wrap=lambda command: command, timeout=SETUP_BOUND):
        return subprocess.run(wrap([Paths.wrapper, '--setup']), env=env, capture_output=True, text=True,
                              timeout=timeout)

    def assertNothingLeft(self, path):
        self.assertTrue(wait_for(lambda: not left_in(path), LEFT_WITHIN), f'left running: {left_in(path)}')

    # --- Linked folders ---

    def test_a_copies_folder_linked_to_the_users_files_keeps_every_one_of_them(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        documents = tempfile.mkdtemp(prefix='volant-documents.')
        self.addCleanup(shutil.rmtree, documents, True)
        elsewhere = tempfile.mkdtemp(prefix='volant-elsewhere.')
        self.addCleanup(shutil.rmtree, elsewhere, True)
        with open(os.path.join(elsewhere, 'kept.txt'), 'w') as f:
            f.write('behind a link\n')
        # The user's files, some named as the wrapper names what it makes and removes.
        files = {'thesis.txt': 'chapter one\n', 'project/notes.txt': 'notes\n',
                 '0123456789abcdef-100x100-speed5/system.reg': 'not a copy\n',
                 '.trash-1-0/draft.txt': 'draft\n', '.making-1-0/plan.txt': 'plan\n'}
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(documents, name)), exist_ok=True)
            with open(os.path.join(documents, name), 'w') as f:
                f.write(text)
        # A link named as an old copy, to a folder of the user's elsewhere.
        os.symlink(elsewhere, os.path.join(documents, '0000000000000000-50x50-speed5'))
        os.symlink(documents, prefix + '.copies')
        window = self.window(0, 0, 320, 240)
        wrapper = self.saver(window, self.xvfb.env(XDG_DATA_HOME=home))
        self.await_letters(window, wrapper)
        said = self.stop(wrapper)
        for name, text in files.items():
            with open(os.path.join(documents, name)) as f:
                self.assertEqual(f.read(), text, name)
        self.assertTrue(os.path.islink(prefix + '.copies'), 'the copies folder is no longer a link')
        self.assertTrue(os.path.islink(os.path.join(documents, '0000000000000000-50x50-speed5')))
        self.assertEqual(os.listdir(elsewhere), ['kept.txt'])
        # The copy is made where the link points, with its mark.
        copy = os.path.join(documents, f'{generation_of(prefix)}-320x240-speed5')
        with open(os.path.join(copy, support.COPY_MARK[0])) as f:
            self.assertEqual(f.read(), support.COPY_MARK[1])
        # Said once, naming what was left alone.
        lines = [line for line in said.splitlines() if 'left alone in' in line]
        self.assertEqual(len(lines), 1, said)
        named = set(re.findall(r'"([^"]+)"', lines[0]))
        self.assertTrue(named, lines[0])
        self.assertLessEqual(named, set(os.listdir(documents)) - {os.path.basename(copy)}, lines[0])

    def test_a_prefix_moved_and_linked_back_works_at_every_size_and_after_setup(self):
        home = support.private_home(self)
        moved_to = support.private_home(self, 'volant-moved.')
        prefix = support.private_prefix(moved_to)
        # As a home folder open to all makes it (Debian 12's are).
        os.chmod(prefix, 0o755)
        named = os.path.join(home, 'volant-xscreensaver')
        os.symlink(prefix, named)
        env = self.xvfb.env(XDG_DATA_HOME=home)
        # Beside the real folder, so that the copies' links stay on its file system.
        copies = prefix + '.copies'

        def blank(width, height):
            window = self.window(0, 0, width, height)
            wrapper = self.saver(window, env)
            self.await_letters(window, wrapper)
            copy = os.path.join(copies, f'{generation_of(prefix)}-{width}x{height}-speed5')
            self.assertTrue(os.path.isdir(copy), os.listdir(copies))
            # Hard links into the real files, not copies of them.
            kernel32 = os.path.join('drive_c', 'windows', 'system32', 'kernel32.dll')
            self.assertEqual(os.stat(os.path.join(copy, kernel32)).st_ino,
                             os.stat(os.path.join(prefix, kernel32)).st_ino)
            self.stop(wrapper)
            window.close()
            return copy

        first = blank(300, 200)
        wait_for(lambda: not left_in(first), LEFT_WITHIN)
        server = support.wine_server_folder(first)
        self.assertTrue(os.path.isdir(server), f'no server folder of the copy at {server}')
        setup = self.setup(env)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        self.assertIn('is ready', setup.stdout)
        self.assertTrue(os.path.islink(named), 'the setup replaced the link')
        self.assertEqual(os.path.realpath(named), prefix)
        blank(360, 240)
        # The copy of the generation before the setup went with its wineserver's folder.
        self.assertTrue(wait_for(lambda: not os.path.exists(first), ENDED_WITHIN), f'{first} stayed')
        self.assertFalse(os.path.exists(server), f'the server folder {server} stayed after its copy')
        # Wine made the folder that held it for that copy alone (the prefix had none named then).
        self.assertFalse(os.path.exists(os.path.dirname(server)), 'the copy\'s own folder under /tmp stayed')
        # Open to their owner only.
        for folder in (prefix, copies):
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, folder)
        for name in os.listdir(copies):
            self.assertEqual(os.lstat(os.path.join(copies, name)).st_mode & 0o077, 0, name)

    def test_a_prefix_with_a_folder_on_another_file_system_has_that_folder_copied(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        elsewhere = os.path.join(prefix, 'drive_c', 'elsewhere')
        os.makedirs(elsewhere)
        # A tmpfs of the saver's own mount namespace: the files in it cannot be linked from the prefix's.
        mount = (f'mount -t tmpfs -o size=1m tmpfs {shlex.quote(elsewhere)} && '
                 f'echo other > {shlex.quote(os.path.join(elsewhere, "file.txt"))}')
        window = self.window(0, 0, 320, 240)
        wrapper = self.saver(window, self.xvfb.env(XDG_DATA_HOME=home), lambda command: with_mounts(mount, command))
        self.await_letters(window, wrapper)
        modules = wait_for(lambda: [pid for pid, what in saver_processes(self.xvfb.display).items()
                                    if what == 'wine VOLANT.SCR'], ENDED_WITHIN)
        said = self.stop(wrapper)
        self.assertTrue(modules, f'no module ran: {said}')
        copy = os.path.join(prefix + '.copies', f'{generation_of(prefix)}-320x240-speed5')
        with open(os.path.join(copy, 'drive_c', 'elsewhere', 'file.txt')) as f:
            self.assertEqual(f.read(), 'other\n')

    def test_a_server_folder_in_use_or_not_the_copys_stays_when_its_copy_goes(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        copies = prefix + '.copies'
        base = tempfile.mkdtemp(prefix='wine-', dir='/tmp')
        self.addCleanup(shutil.rmtree, base, True)
        # Copies of an older generation, each naming base as its wineserver's: one whose server
        # still runs (it holds the lock), one whose folder holds a folder (not what a server makes).
        held = []
        servers = []
        for name in ('0123456789abcdef-100x100-speed5', '0123456789abcdef-120x100-speed5'):
            copy = os.path.join(copies, name)
            os.makedirs(os.path.join(copy, 'drive_c'))
            support.mark_copy(copy)
            open(os.path.join(copy, 'volant-lock'), 'w').close()
            with open(os.path.join(copy, 'wineserver'), 'w') as f:
                f.write(os.path.basename(base))
            info = os.stat(copy)
            server = os.path.join(base, f'server-{info.st_dev:x}-{info.st_ino:x}')
            os.makedirs(server)
            servers.append(server)
        lock = open(os.path.join(servers[0], 'lock'), 'w')
        self.addCleanup(lock.close)
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        held.append(lock)
        os.makedirs(os.path.join(servers[1], 'inner'))
        window = self.window(0, 0, 320, 240)
        wrapper = self.saver(window, self.xvfb.env(XDG_DATA_HOME=home))
        self.await_letters(window, wrapper)
        self.stop(wrapper)
        for name in ('0123456789abcdef-100x100-speed5', '0123456789abcdef-120x100-speed5'):
            self.assertFalse(os.path.exists(os.path.join(copies, name)), name)
        self.assertTrue(os.path.exists(os.path.join(servers[0], 'lock')), 'the folder of a running server went')
        self.assertTrue(os.path.isdir(os.path.join(servers[1], 'inner')), 'a folder not of a server went')

    # --- Setup ---

    def test_setup_on_a_prefix_that_lost_its_files_but_kept_its_folders_ends_within_its_bound(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        for root, _, names in os.walk(prefix):
            for name in names:
                if not name.endswith('.reg'):
                    os.unlink(os.path.join(root, name))
        started = time.monotonic()
        setup = self.setup(self.xvfb.env(XDG_DATA_HOME=home))
        took = time.monotonic() - started
        self.assertLess(took, SETUP_BOUND)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        self.assertIn('is damaged; making it anew', setup.stderr)
        self.assertTrue(os.path.isfile(os.path.join(prefix, 'drive_c', 'windows', 'system32', 'kernel32.dll')))
        self.assertEqual(sorted(os.listdir(home)), ['volant-xscreensaver'], 'the setup left files beside the prefix')
        self.assertNothingLeft(home)

    def test_setup_with_a_wine_that_never_ends_ends_at_its_bound_with_all_it_started(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        before = support.snapshot(prefix)
        tools = tempfile.mkdtemp(prefix='volant-path.')
        self.addCleanup(shutil.rmtree, tools, True)
        # A Wine that never ends: one program in the group it was started in, and one that leaves
        # the group and the session, as a wineserver does.
        with open(os.path.join(tools, 'wine'), 'w') as f:
            f.write('#!/bin/sh\nsetsid sleep 600 &\nexec sleep 600\n')
        os.chmod(os.path.join(tools, 'wine'), 0o755)
        limit = 6
        env = self.xvfb.env(XDG_DATA_HOME=home, PATH=f'{tools}:/usr/bin:/bin',
                            VOLANT_XSCREENSAVER_SETUP_LIMIT=str(limit))
        started = time.monotonic()
        setup = self.setup(env, timeout=limit + 60)
        took = time.monotonic() - started
        self.assertEqual(setup.returncode, 1, setup.stderr)
        self.assertIn(f'wine regedit ran past its bound of {limit} s', setup.stderr)
        self.assertIn('nothing was kept', setup.stderr)
        self.assertGreaterEqual(took, limit)
        self.assertNothingLeft(home)
        # Ending the Wine programs may leave the name of the wineserver's folder, Wine's own file.
        after = {path: info for path, info in support.snapshot(prefix).items() if path != 'wineserver'}
        self.assertEqual(after, before, 'the failed setup changed the prefix')
        self.assertEqual(sorted(os.listdir(home)), ['volant-xscreensaver'])

    def test_two_setups_at_once_both_end_well(self):
        home = support.private_home(self)
        env = self.xvfb.env(XDG_DATA_HOME=home)
        setups = [subprocess.Popen([Paths.wrapper, '--setup'], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True) for _ in range(2)]
        for setup in setups:
            self.addCleanup(lambda setup=setup: support.stop_process(setup))
        results = [setup.communicate(timeout=2 * SETUP_BOUND) for setup in setups]
        for setup, (out, err) in zip(setups, results):
            self.assertEqual(setup.returncode, 0, err)
            self.assertIn('is ready', out)
        self.assertTrue(any('waiting for it to end' in err for _, err in results), results)
        self.assertTrue(os.path.isfile(os.path.join(home, 'volant-xscreensaver', 'system.reg')))
        self.assertEqual(sorted(os.listdir(home)), ['volant-xscreensaver'])
        self.assertNothingLeft(home)

    def test_a_setup_ended_by_a_signal_leaves_no_unfinished_prefix_and_nothing_running(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                home = support.private_home(self)
                setup = subprocess.Popen([Paths.wrapper, '--setup'], env=self.xvfb.env(XDG_DATA_HOME=home),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                self.addCleanup(lambda: support.stop_process(setup))
                self.addCleanup(setup.stderr.close)
                making = os.path.join(home, f'volant-xscreensaver.making-{setup.pid}')
                running = {}

                def wine_runs():
                    # While Wine makes the prefix: its folders are there, and its programs run.
                    if setup.poll() is not None:
                        return True
                    if os.path.isdir(os.path.join(making, 'drive_c')):
                        running.update(left_in(making))
                    return running

                wait_for(wine_runs, SETUP_BOUND, 0.05)
                setup.send_signal(number)
                self.assertTrue(running, 'no Wine program ran yet')
                self.assertEqual(setup.wait(SIGNAL_ENDS_WITHIN), -number)
                self.assertEqual(os.listdir(home), [], 'the setup left files behind')
                self.assertNothingLeft(home)
                self.assertIn(f'ended by signal {int(number)}', setup.stderr.read())

    def test_the_next_setup_removes_and_says_what_a_killed_one_left_and_ends_its_wine(self):
        home = support.private_home(self)
        env = self.xvfb.env(XDG_DATA_HOME=home)
        killed = subprocess.Popen([Paths.wrapper, '--setup'], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: support.stop_process(killed))
        making = os.path.join(home, f'volant-xscreensaver.making-{killed.pid}')
        self.assertTrue(wait_for(lambda: os.path.isdir(os.path.join(making, 'drive_c')) or killed.poll() is not None,
                                 SETUP_BOUND, 0.05))
        killed.kill()
        killed.wait()
        setup = self.setup(env)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        self.assertIn(f'removed what an ended --setup left at {making}', setup.stderr)
        self.assertEqual(sorted(os.listdir(home)), ['volant-xscreensaver'])
        self.assertNothingLeft(home)

    def test_setup_as_a_user_mends_a_prefix_of_roots_and_says_where_the_old_one_is_kept(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        # Root's, and read by nobody else.
        os.chmod(prefix, 0o700)
        give_to_user(home)
        setup = self.setup(self.xvfb.env(XDG_DATA_HOME=home, HOME=home), as_user)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        kept = [name for name in os.listdir(home) if name.startswith('volant-xscreensaver.old-')]
        self.assertEqual(len(kept), 1, os.listdir(home))
        kept = os.path.join(home, kept[0])
        self.assertIn(f'kept at {kept}', setup.stderr)
        self.assertEqual(os.stat(kept).st_uid, 0)
        self.assertTrue(os.path.isfile(os.path.join(kept, 'system.reg')), 'the old prefix lost its files')
        info = os.stat(prefix)
        self.assertEqual((info.st_uid, info.st_mode & 0o777), (USER, 0o700))
        self.assertTrue(os.path.isfile(os.path.join(prefix, 'drive_c', 'windows', 'system32', 'kernel32.dll')))
        self.assertNothingLeft(home)
        # The next setup says that it is still there.
        again = self.setup(self.xvfb.env(XDG_DATA_HOME=home, HOME=home), as_user)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(f'still kept at {kept}', again.stderr)
        self.assertNothingLeft(home)

    # --- What each failure says ---

    def full_copies(self):
        home = support.private_home(self)
        copies = support.private_prefix(home) + '.copies'
        os.makedirs(copies)
        return home, lambda command: with_mounts(f'mount -t tmpfs -o size=1m tmpfs {shlex.quote(copies)}', command)

    def unwritable_copies(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        os.makedirs(prefix + '.copies')
        give_to_user(home, prefix, prefix + '.copies')
        os.chmod(prefix + '.copies', 0o500)
        return home, as_user

    def files_of_roots(self):
        # The folder is the user's, the files in it root's: the system links no file of another's.
        home = support.private_home(self)
        give_to_user(home, support.private_prefix(home))
        return home, as_user

    def prefix_of_roots(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        os.chmod(prefix, 0o755)
        give_to_user(home)
        return home, as_user

    def no_wine(self):
        home = support.private_home(self)
        tools = tempfile.mkdtemp(prefix='volant-path.')
        self.addCleanup(shutil.rmtree, tools, True)
        os.symlink(shutil.which('Xephyr'), os.path.join(tools, 'Xephyr'))
        self.extra_env = {'PATH': tools}
        return home, lambda command: command

    def full_home(self):
        home = support.private_home(self)
        return home, lambda command: with_mounts(f'mount -t tmpfs -o size=64m tmpfs {shlex.quote(home)}', command)

    def test_each_failure_names_its_own_cause_and_a_fix_that_helps(self):
        rows = [
            # name, the set-up, a blanking or --setup, what stderr says (in order), what it must not say
            ('copies on a full disk', self.full_copies, 'blank',
             ['no disk space for a copy', DISK_HINT], []),
            ('copies folder not writable', self.unwritable_copies, 'blank',
             ['Permission denied', 'give yourself write permission on', 'chmod u+rwx'], [DISK_HINT]),
            ("the prefix's files are root's", self.files_of_roots, 'blank',
             ['they are not yours', '--setup" as yourself'], [DISK_HINT]),
            ('the prefix is root\'s', self.prefix_of_roots, 'blank',
             ['is not yours (it belongs to uid 0)', '--setup" as yourself'], [DISK_HINT]),
            ('setup without wine', self.no_wine, 'setup',
             ['wine is not installed', 'apt install wine'], ['regedit']),
            ('setup on a full disk', self.full_home, 'setup',
             ['no disk space for the Wine prefix', DISK_HINT], ['nothing was kept']),
        ]
        for name, prepare, run, said, unsaid in rows:
            with self.subTest(case=name):
                self.extra_env = {}
                home, wrap = prepare()
                env = self.xvfb.env(XDG_DATA_HOME=home, HOME=home, **self.extra_env)
                if run == 'setup':
                    result = self.setup(env, wrap, timeout=60)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    err = result.stderr
                else:
                    window = self.window(40, 30, 720, 200)
                    wrapper = self.saver(window, env, wrap)
                    shown = wait_for(lambda: window.letters() > 0 or wrapper.poll() is not None, TEXT_WITHIN)
                    self.assertIsNone(wrapper.poll(), wrapper.stderr.read() if wrapper.poll() is not None else '')
                    self.assertTrue(shown, 'nothing shown in the window')
                    subprocess.run(['import', '-window', 'root',
                                    os.path.join(Paths.out_dir, f'failure-{name.replace(" ", "-")}.png')],
                                   env=self.xvfb.env(), timeout=30)
                    self.assertNotIn('Xephyr', saver_processes(self.xvfb.display).values())
                    err = self.stop(wrapper, 1)
                    window.close()
                at = 0
                for part in said:
                    found = err.find(part, at)
                    self.assertGreaterEqual(found, 0, f'{part!r} not said (in order) in: {err}')
                    at = found + len(part)
                for part in unsaid:
                    self.assertNotIn(part, err)
                self.assertNothingLeft(home)


if __name__ == '__main__':
    support.main()
