"""volant-xscreensaver --setup and XScreensaver's list of display modes: VOLANT.SCR listed once beside every mode the list held, the rest of ~/.xscreensaver as it was, and a blanking with it chosen."""
import os
import re
import shutil
import stat
import subprocess
import tempfile

import lockers
import support
from support import Paths, screen_letters, wait_for

SETUP_TIMEOUT = 240.0
LETTERS_WITHIN = 20.0
GONE_WITHIN = 5.0
APP_DEFAULTS = '/etc/X11/app-defaults/XScreenSaver'
ENTRY = '"VOLANT.SCR" volant-xscreensaver -root'   # as entries() gives it
PROGRAMS = re.compile(r'^\*?programs[ \t]*:', re.M)

# A user's own file: settings around the list, a disabled mode, a reordered list, a visual.
USERS_OWN = ('# XScreenSaver Preferences File\n'
             'timeout:\t0:05:00\n'
             'mode:\t\tone\n'
             'selected:\t1\n'
             '\n'
             'programs:\t\t\t\t\t\t\t      \\\n'
             '\t\t\t\tqix --root\t\t\t\t    \\n\\\n'
             '-\t\t\t\tmaze --root\t\t\t\t    \\n\\\n'
             '  GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n'
             '- GL: \t\t\t\tpipes --root\t\t\t    \\n\n'
             '\n'
             '\n'
             'pointerHysteresis:\t10\n')
# Its settings without a list of its own: the list comes from XScreensaver's defaults.
NO_LIST = 'timeout:\t0:05:00\nlock:\t\tFalse\n'


def list_span(text):
    """The last programs resource of a resource file: (first line's index, last line's index) in its lines."""
    lines = text.split('\n')
    found, i = None, 0
    while i < len(lines):
        first = i
        while lines[i].endswith('\\') and i + 1 < len(lines):
            i += 1
        if not lines[first].startswith(('#', '!')) and PROGRAMS.match(lines[first]):
            found = (first, i)
        i += 1
    return found


def entries(text):
    """The entries of the file's list as XScreensaver reads them, blanks squeezed: ['- GL: pipes --root', ...]."""
    first, last = list_span(text)
    value = '\n'.join(text.split('\n')[first:last + 1]).replace('\\\n', '')
    value = value.split(':', 1)[1]
    return [' '.join(entry.split()) for entry in value.split('\\n') if entry.strip()]


def other_lines(text):
    """The file's lines outside its list."""
    lines = text.split('\n')
    span = list_span(text)
    return lines[:span[0]] + lines[span[1] + 1:] if span else lines


def read(path):
    with open(path) as f:
        return f.read()


class Listing(support.WrapperCase):
    def setUp(self):
        super().setUp()
        self.data_home = support.private_home(self)
        support.private_prefix(self.data_home)

    def home(self, earlier=None):
        home = tempfile.mkdtemp(prefix='volant-list-home.')
        self.addCleanup(shutil.rmtree, home, True)
        if earlier is not None:
            with open(os.path.join(home, '.xscreensaver'), 'w') as f:
                f.write(earlier)
        return home

    def setup(self, home, *options):
        done = subprocess.run([Paths.wrapper, '--setup', *options], capture_output=True, text=True,
                              env=self.xvfb.env(XDG_DATA_HOME=self.data_home, HOME=home), timeout=SETUP_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def test_setup_lists_it_once_beside_every_mode_of_the_list_before(self):
        defaults = read(APP_DEFAULTS)
        # earlier ~/.xscreensaver (None: none), where the list before comes from, what --setup says
        cases = [(None, defaults, 'written: the display modes of XScreensaver'),
                 (USERS_OWN, USERS_OWN, 'added at the end of the display modes'),
                 (NO_LIST, defaults, 'added at the end of the display modes')]
        for earlier, listed, said in cases:
            with self.subTest(earlier=earlier and earlier.split('\n')[1]):
                home = self.home(earlier)
                path = os.path.join(home, '.xscreensaver')
                if earlier is not None:
                    os.chmod(path, 0o640)
                done = self.setup(home)
                self.assertIn(said, done.stdout)
                after = read(path)
                self.assertEqual(entries(after), entries(listed) + [ENTRY])
                kept = other_lines(earlier) if earlier is not None else []
                if kept:
                    # Every line outside the list as it was, in its place; the list ends a line later.
                    self.assertEqual(other_lines(after)[:len(kept)], kept)
                if earlier is not None:
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
                    if earlier == USERS_OWN:
                        self.assertEqual(other_lines(after), kept)
                # Never twice: a second setup leaves the file as it is, and says so.
                again = self.setup(home)
                self.assertIn('already', again.stdout)
                self.assertEqual(read(path), after)
                self.assertEqual(sorted(os.listdir(home)), ['.xscreensaver'], 'the setup left files behind')

    def test_setup_leaves_a_disabled_entry_a_link_and_an_unwanted_list_alone(self):
        disabled = USERS_OWN.replace('- GL: \t\t\t\tpipes --root',
                                     '-  "VOLANT.SCR"  volant-xscreensaver -root -speed 3 \\n\\\n  pipes --root')
        target = self.home(USERS_OWN)
        # earlier file, how ~/.xscreensaver is made, options, what --setup says
        cases = [(disabled, 'file', [], 'already (disabled there)'),
                 (USERS_OWN, 'link', [], 'is a link, left as it is'),
                 (USERS_OWN, 'file', ['--no-xscreensaver-list'], 'left as it was (--no-xscreensaver-list)')]
        for earlier, kind, options, said in cases:
            with self.subTest(kind=kind, options=options, said=said):
                home = self.home(earlier if kind == 'file' else None)
                path = os.path.join(home, '.xscreensaver')
                if kind == 'link':
                    os.symlink(os.path.join(target, '.xscreensaver'), path)
                before = os.lstat(path)
                done = self.setup(home, *options)
                self.assertIn(said, done.stdout + done.stderr)
                now = os.lstat(path)
                self.assertEqual((now.st_ino, now.st_mtime_ns, now.st_mode), (before.st_ino, before.st_mtime_ns,
                                                                                before.st_mode))
                self.assertEqual(read(path), earlier)
                self.assertEqual(sorted(os.listdir(home)), ['.xscreensaver'], 'the setup left files behind')

    def test_a_blanking_with_the_mode_setup_listed_shows_letters(self):
        home = self.home()
        self.setup(home)
        path = os.path.join(home, '.xscreensaver')
        listed = entries(read(path))
        # The mode chosen by its index in the list (as xscreensaver-settings chooses it).
        with open(path) as f:
            text = f.read()
        with open(path, 'w') as f:
            f.write(lockers.BASE_SETTINGS.replace('selected:\t0', f'selected:\t{listed.index(ENTRY)}') +
                    'lock:\tFalse\n' + text)
        saver = lockers.XScreensaver(self, self.xvfb, home=home, data_home=self.data_home)
        saver.command('-activate')
        self.assertTrue(wait_for(lambda: screen_letters(self.xvfb) > 0, LETTERS_WITHIN),
                        f'no letter within {LETTERS_WITHIN} s of the blanking')
        running = support.saver_processes(self.xvfb.display)
        self.assertIn('wine VOLANT.SCR', running.values(), running)
        saver.command('-deactivate')
        self.assertTrue(wait_for(lambda: not support.saver_processes(self.xvfb.display), GONE_WITHIN),
                        support.saver_processes(self.xvfb.display))


if __name__ == '__main__':
    support.main()
