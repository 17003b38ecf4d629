"""The settings dialog (/c) and the change-password dialog (/a) end as Cancel ends them when their owner window in another process goes: killed with its process, or closed."""
# The owner is "e2e owner" of a `launcher host --owner` process: the foreground window when /c starts
# (which takes the foreground window as its owner), the handle given to /a. Its process is killed, or
# the window closed while the process goes on. Cancel gives 0 in both modes; the profile and the
# password record stay as they were.
import os
import random
import signal
import time

import harness
from harness import DIALOG_CLASS, FULL_SCREEN_TITLE, Launch, hex_of

from behaviour_support import CHANGE_DIALOG_TITLE, STORE_KEY, BehaviourCase, built_file, visible_x_window

# The module's watch looks every 250 ms; the process end is seen within this.
END_WITHIN = 3.0
# Long enough for a watch that ended a dialog whose owner is still there to have done so.
OWNER_ALIVE_SECONDS = 1.0
STORED_SPEED = 3
TYPED = 'halfTyped77'
# A dialog that waits on a stopped owner never comes (it came once the owner was killed, 17 s and more
# later); one that does not wait on it comes in well under this, however loaded the machine.
OPEN_WITHIN = 5.0


class OwnerCase(BehaviourCase):
    """A profile and a password store kept for the test, the stand-in MPR.DLL beside a copy of the module."""

    def setUp(self):
        super().setUp()
        self.keep_profile()
        harness.write_profile_speed(STORED_SPEED)
        self.keep_password_store()
        self.module = self.module_copy('owner_gone', built_file('BEHAVIOUR_STANDIN_MPR'))
        self.env = dict(os.environ)
        self.env['WINEDLLOVERRIDES'] = os.environ.get('WINEDLLOVERRIDES', '') + ';mpr=n,b'

    def start_owner(self, *options):
        # A time-out of its own, by which stop_owner tells its process from any other host's.
        self.host_timeout = str(60000 + random.randrange(1000))
        host = Launch(['host', self.host_timeout, '--owner'] + list(options))
        self.addCleanup(host.stop)
        host.wait_pid()
        front = host.wait_for('foreground')
        self.assertEqual(front['actual'], front['hwnd'], 'the owner is not the foreground window: %s' % front)
        return host, int(front['hwnd'])


class OwnerGone(OwnerCase):

    ROWS = [
        # (what, the switch, the dialog's title, how the owner goes)
        ('/c, the owner killed', '/c', FULL_SCREEN_TITLE, 'kill'),
        ('/c, the owner closed', '/c', FULL_SCREEN_TITLE, 'close'),
        ('/a <owner>, the owner killed', '/a ', CHANGE_DIALOG_TITLE, 'kill'),
        ('/a <owner>, the owner closed', '/a ', CHANGE_DIALOG_TITLE, 'close'),
    ]

    def test_the_dialog_ends_with_the_cancel_code_when_its_owner_goes(self):
        for what, switch, title, how in self.ROWS:
            with self.row(what):
                host, owner = self.start_owner()
                pieces = [hex_of(switch + str(owner))] if switch.startswith('/a') else [hex_of(switch)]
                launch = self.start(*pieces, module=self.module, env=self.env)
                dialog = self.find_window(launch, DIALOG_CLASS, title, foreground=switch.startswith('/a'))
                self.assertEqual(dialog['owner'], owner, 'the dialog is not owned by the host window: %s' % dialog)
                if switch.startswith('/a'):
                    # Typed but not confirmed: an end as if cancelled stores none of it.
                    harness.type_text(TYPED)
                    harness.key('Tab')
                    harness.type_text(TYPED)
                time.sleep(OWNER_ALIVE_SECONDS)
                self.assertFalse(launch.has('exit'), 'the dialog ended while its owner was there\n%s' % launch.describe())

                if how == 'kill':
                    self.launcher('kill', host.pid)
                else:
                    self.launcher('close', owner)
                    host.wait_for('destroyed')
                self.assertEqual(launch.wait_exit(timeout=END_WITHIN), 0, launch.describe())
                self.assertEqual(harness.read_profile_speed(), str(STORED_SPEED))
                self.assertFalse(harness.reg_key_exists(STORE_KEY), 'a password was stored')


def process_state(unix_pid):
    """The state letter Linux gives the process ('T' when stopped), or None once it is gone."""
    try:
        with open('/proc/%d/stat' % unix_pid) as stat:
            return stat.read().rsplit(')', 1)[1].split()[0]
    except OSError:
        return None


class OwnerHung(OwnerCase):
    """The owner's process stopped (SIGSTOP): it answers no message, as a hung program does."""

    ROWS = [
        # (what, the switch, the dialog's title, whether the owner stops before the dialog opens)
        ('/c, the owner stopped first', '/c', FULL_SCREEN_TITLE, True),
        ('/a <owner>, the owner stopped first', '/a ', CHANGE_DIALOG_TITLE, True),
        ('/c, the owner stopped while the dialog is open', '/c', FULL_SCREEN_TITLE, False),
        ('/a <owner>, the owner stopped while the dialog is open', '/a ', CHANGE_DIALOG_TITLE, False),
    ]

    def owner_process(self):
        """The Linux process id of the owner's program. `wine PROGRAM` may run it through start.exe (it does
        for a 64-bit program), so the launched process need not be it: it is the one whose command line
        is the host's, with its own time-out, in this session's Wine prefix."""
        prefix = ('WINEPREFIX=%s' % os.environ['WINEPREFIX']).encode()
        found = []
        for name in os.listdir('/proc'):
            try:
                with open('/proc/%s/cmdline' % name, 'rb') as cmdline, open('/proc/%s/environ' % name, 'rb') as env:
                    args = cmdline.read().split(b'\0')
                    if (args[0].lower().endswith(b'launcher.exe') and args[1:3] == [b'host', self.host_timeout.encode()]
                            and prefix in env.read().split(b'\0')):
                        found.append(int(name))
            except (OSError, ValueError):
                continue
        self.assertEqual(len(found), 1, 'the owner\'s process among %s' % found)
        return found[0]

    def stop_owner(self, host):
        unix_pid = self.stopped_pid = self.owner_process()
        os.kill(unix_pid, signal.SIGSTOP)
        self.addCleanup(lambda: process_state(unix_pid) and os.kill(unix_pid, signal.SIGCONT))
        harness.wait_until(lambda: process_state(unix_pid) == 'T', 5, 0.02, 'the owner stopped')

    def test_the_dialog_opens_and_ends_with_the_cancel_code_when_its_stopped_owner_goes(self):
        for what, switch, title, stopped_first in self.ROWS:
            with self.row(what):
                host, owner = self.start_owner()
                if stopped_first:
                    self.stop_owner(host)
                pieces = [hex_of(switch + str(owner))] if switch.startswith('/a') else [hex_of(switch)]
                launch = self.start(*pieces, module=self.module, env=self.env)
                started = time.monotonic()
                harness.wait_until(lambda: visible_x_window(title), OPEN_WITHIN, 0.02,
                                   'the dialog "%s" on the screen' % title)
                opened = time.monotonic() - started
                dialog = self.find_window(launch, DIALOG_CLASS, title)
                # An owner that answers nothing owns nothing: making it the owner would have waited on it.
                self.assertEqual(dialog['owner'], 0 if stopped_first else owner, dialog)
                if not stopped_first:
                    self.stop_owner(host)
                time.sleep(OWNER_ALIVE_SECONDS)
                if launch.has('exit'):
                    owners = self.launcher('count', '*', 'e2e owner', expect_code=None)
                    self.fail('the dialog ended while its owner was there (its process in state %s, %s)\n%s' % (
                        process_state(self.stopped_pid), owners, launch.describe()))

                self.launcher('kill', host.pid)
                self.assertEqual(launch.wait_exit(timeout=END_WITHIN), 0,
                                 'opened in %.2f s\n%s' % (opened, launch.describe()))
                self.assertEqual(harness.read_profile_speed(), str(STORED_SPEED))
                self.assertFalse(harness.reg_key_exists(STORE_KEY), 'a password was stored')
                print('%s: the dialog on the screen %.2f s after the start' % (what, opened))


class OwnerHangsWhenDisabled(OwnerCase):
    """An owner that answers until the settings dialog, being made, disables it, and then hangs there:
    the making waits on it until it is killed, and finds it gone."""

    def test_the_settings_end_with_the_cancel_code_when_the_owner_hung_by_the_dialog_is_killed(self):
        host, owner = self.start_owner('--hang-when-disabled')
        launch = self.start(hex_of('/c'), module=self.module, env=self.env)
        host.wait_for('hanging')
        time.sleep(OWNER_ALIVE_SECONDS)
        self.assertFalse(launch.has('exit'), 'the dialog ended while its owner was there\n%s' % launch.describe())
        self.launcher('kill', host.pid)
        self.assertEqual(launch.wait_exit(timeout=END_WITHIN), 0, launch.describe())
        self.assertEqual(harness.read_profile_speed(), str(STORED_SPEED))


if __name__ == '__main__':
    harness.main()
