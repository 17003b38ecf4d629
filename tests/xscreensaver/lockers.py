"""What the tests under the real lockers share: XScreensaver run as a regular user, and the Xorg of two monitors of different sizes."""
# xscreensaver-gfx launches no display mode as root ("Don't log in as root"), so the daemon runs in a
# user namespace, where it is still root outside: the prefix and the installed files, owned by root,
# are its own there. It runs as a regular user with a password entry (as "nobody", or as a uid
# without an entry, xscreensaver-auth disallows authentication and shows no unlock dialog at all):
# uid 1000, named in a passwd file of the test's own, bound over /etc/passwd in a mount namespace of
# its own, so that the machine need have no such user. Its systemd helper exits for want of a
# system bus, harmlessly.
import os
import signal
import subprocess
import tempfile

import support
from support import Paths, wait_for

REGULAR_UID = 1000
REGULAR_NAME = 'volant-test'
START_TIMEOUT = 30.0
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))

# No fading, so that a blanking is at once; no splash; the one display mode.
BASE_SETTINGS = ('timeout:\t0:30:00\nfade:\t\tFalse\nunfade:\t\tFalse\nsplash:\t\tFalse\n'
                 'dpmsEnabled:\tFalse\nmode:\t\tone\nselected:\t0\n')


def passwd_with_regular_user(folder):
    """A copy of /etc/passwd in which uid REGULAR_UID is the tests' user, whoever it is here."""
    path = os.path.join(folder, 'passwd')
    with open('/etc/passwd') as machine:
        kept = [line for line in machine if line.count(':') >= 6 and line.split(':')[2] != str(REGULAR_UID)]
    with open(path, 'w') as f:
        f.writelines(kept)
        f.write(f'{REGULAR_NAME}:x:{REGULAR_UID}:{REGULAR_UID}:VOLANT test user:/nonexistent:/bin/sh\n')
    return path


def as_regular_user(passwd, command):
    """The command line that runs command as REGULAR_UID in a user namespace, root outside it. The
    outer namespace binds the passwd file (it may mount; the inner one's user may not), the inner
    one maps the user; each unshare execs in place, so the PID is the command's own."""
    return ['unshare', '--user', '--map-root-user', '--mount', 'sh', '-c',
            'mount --bind "$0" /etc/passwd && exec unshare --user '
            f'--map-user={REGULAR_UID} --map-group={REGULAR_UID} "$@"', passwd, *command]


class XScreensaver:
    """The real XScreensaver daemon on a test's server, as the regular user, with the one display
    mode of the wrapper (its options after the wrapper's path) and settings added to BASE_SETTINGS;
    data_home, when given, is the XDG_DATA_HOME of the daemon and its modes instead of the tests' one;
    home, when given, is a HOME whose ~/.xscreensaver is used as it is, with the wrapper's folder on PATH."""

    def __init__(self, test, server, mode_options='-root -speed 1', settings='', data_home=None, home=None):
        self.server = server
        if home is None:
            folder = tempfile.TemporaryDirectory(prefix='volant-xss-home.')
            test.addCleanup(folder.cleanup)
            home = folder.name
            with open(os.path.join(home, '.xscreensaver'), 'w') as f:
                f.write(BASE_SETTINGS + settings +
                        f'programs:\t"VOLANT.SCR" {Paths.wrapper} {mode_options} \\n\n')
            self.env = server.env(HOME=home)
        else:
            self.env = server.env(HOME=home, PATH=os.path.dirname(Paths.wrapper) + os.pathsep + os.environ['PATH'])
        if data_home:
            self.env['XDG_DATA_HOME'] = data_home
        self.log = open(os.path.join(Paths.out_dir, f'{test.id().split(".")[-1]}.xscreensaver.log'), 'w')
        test.addCleanup(self.log.close)
        self.daemon = subprocess.Popen(
            as_regular_user(passwd_with_regular_user(home), ['xscreensaver', '-no-splash', '-verbose']),
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        test.addCleanup(self.stop)
        test.addCleanup(lambda: support.end_by_pid(support.saver_processes(server.display)))
        if not wait_for(lambda: self.command('-time', check=False).returncode == 0, START_TIMEOUT, step=0.2):
            test.fail(f'xscreensaver did not start: {self.read_log()}')

    def command(self, *args, check=True):
        return subprocess.run(['xscreensaver-command', *args], env=self.env, capture_output=True, text=True,
                              timeout=30, check=check)

    def read_log(self):
        with open(self.log.name) as f:
            return f.read()

    def terminate(self):
        """SIGTERM: the way to end it even while it is locked (it refuses -exit then)."""
        self.daemon.send_signal(signal.SIGTERM)
        self.daemon.wait(10)

    def stop(self):
        support.stop_process(self.daemon)
        # Its helpers, should any outlive it.
        support.end_by_pid(pid for pid, _ in support.processes_on_display(self.server.display, 'xscreensaver'))


def xorg_config():
    """The two-monitor configuration of the scripts' sessions: 1024 x 768 at (0, 0), 800 x 600 right of it."""
    return subprocess.run(['bash', '-c', 'source "$0" && wine_session_xorg_config',
                           os.path.join(ROOT, 'scripts', 'wine-session')],
                          capture_output=True, text=True, check=True, timeout=30).stdout


class TwoMonitorXorg(support.DisplayServer):
    """The Xorg with the dummy driver and two RandR monitors of different sizes on one X screen, run
    as root, on a display number it picks itself. It shares the virtual console and keeps its
    terminal, so that servers of other runs and the machine's console are left be."""

    monitors = [(0, 0, 0, 1024, 768), (0, 1024, 0, 800, 600)]   # (X screen, x, y, width, height)

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix='volant-xorg.')
        config = os.path.join(self.folder, 'xorg.conf')
        with open(config, 'w') as f:
            f.write(xorg_config())
        self.log = open(os.path.join(self.folder, 'xorg.out'), 'w')
        try:
            self.process, self.display = support.start_display_server(
                ['Xorg', '-config', config, '-noreset', '-nolisten', 'tcp', '-keeptty', '-novtswitch',
                 '-sharevts', '-logfile', os.path.join(self.folder, 'xorg.log')], self.log)
        except RuntimeError:
            self.log.close()
            raise

    def stop(self):
        super().stop()
        self.log.close()
        subprocess.run(['rm', '-rf', '--', self.folder], timeout=30)
