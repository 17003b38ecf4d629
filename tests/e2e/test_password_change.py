"""The change-password mode calls PwdChangePasswordA of the MPR.DLL beside the module with "SCRSAVE" and the right owner."""
# A logging MPR.DLL lies beside a copy of the module; "mpr=n" makes Wine load it (by default Wine
# takes its builtin mpr even for a full path). The stand-in appends one line per call to the file
# that E2E_MPR_LOG names.
import os

import harness
from harness import hex_of


class PasswordChangeCall(harness.E2eCase):

    ROWS = [
        # (what it shows, pieces, the launcher window that must own the dialog)
        ('/a <a window>', [hex_of('/a '), '@owner'], 'e2e owner'),
        ('/a', [hex_of('/a')], 'e2e foreground'),
        ('/a 0', [hex_of('/a 0')], 'e2e foreground'),
        ('/a <a handle that names no window>', [hex_of('/a '), '@dead'], 'e2e foreground'),
    ]

    def setUp(self):
        self.module = self.module_copy('password_change', harness.Paths.mpr_logger)
        self.log_path = os.path.join(os.path.dirname(self.module), 'mpr.log')
        self.env = dict(os.environ)
        self.env['E2E_MPR_LOG'] = harness.windows_path(self.log_path)
        self.env['WINEDLLOVERRIDES'] = os.environ.get('WINEDLLOVERRIDES', '') + ';mpr=n'

    def read_log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding='latin-1') as log:
            return [harness.parse_event('call\t' + line) for line in log.read().splitlines()]

    def test_owner_is_the_named_window_or_the_foreground_window(self):
        for name, pieces, owner_name in self.ROWS:
            with self.row(name):
                if os.path.exists(self.log_path):
                    os.remove(self.log_path)
                launch = self.start(*pieces, module=self.module, foreground=True,
                                    env=self.env)
                self.assertEqual(launch.wait_exit(), 0, launch.describe())
                calls = self.read_log()
                self.assertEqual(len(calls), 1, 'PwdChangePasswordA calls: %s\n%s' % (calls, launch.describe()))
                call = calls[0]
                self.assertEqual(call['provider'], 'SCRSAVE')
                self.assertEqual(int(call['owner']), launch.window(owner_name), call)
                self.assertEqual((call['reserved'], call['reserved2']), ('0', '0'))
                if owner_name == 'e2e foreground':
                    self.assertEqual(int(call['foreground']), launch.window(owner_name), call)


if __name__ == '__main__':
    harness.main()
