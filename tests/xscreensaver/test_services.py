"""volant-xscreensaver's prefix and copies with the Wine services a saver does not need demand-started: after --setup, in a new copy, and still after Wine's update of the prefix."""
import os
import re
import signal
import subprocess

import support
from support import Paths, saver_processes, wait_for

ENDED_WITHIN = 5.0
UPDATE_TIMEOUT = 240.0
DEMAND_SERVICES = ('PlugPlay', 'Eventlog', 'MountMgr', 'NDIS', 'nsiproxy')
# The programs of those services: the device manager and the event log's host (the three drivers
# run in a winedevice.exe beside others that stay).
SERVICE_PROGRAMS = {'wine plugplay.exe', 'wine svchost.exe'}
BOOT_START, AUTO_START, DEMAND_START = 0, 2, 3
SERVICE_KEY = re.compile(r'^\[System\\\\(?:CurrentControlSet|ControlSet001)\\\\Services\\\\([^\]\\]+)\]', re.I)


def _service_lines(prefix):
    """The lines of the prefix's system.reg, each with the one of DEMAND_SERVICES whose key it is in (or None)."""
    service = None
    with open(os.path.join(prefix, 'system.reg'), 'rb') as f:
        for line in f:
            if line.startswith(b'['):
                match = SERVICE_KEY.match(line.decode('utf-8', 'replace'))
                service = next((name for name in DEMAND_SERVICES if match and match.group(1).lower() == name.lower()),
                               None)
            yield service, line


def start_types(prefix):
    """The "Start" values of DEMAND_SERVICES in the prefix's system.reg: {name: value}."""
    return {service: int(line.split(b':', 1)[1], 16) for service, line in _service_lines(prefix)
            if service and line.startswith(b'"Start"=dword:')}


def set_start_types(prefix, value, only=None):
    """Sets the "Start" values of DEMAND_SERVICES (or of the one named only) in the prefix's system.reg."""
    lines = [b'"Start"=dword:%08x\n' % value
             if service and service == (only or service) and line.startswith(b'"Start"=dword:') else line
             for service, line in _service_lines(prefix)]
    with open(os.path.join(prefix, 'system.reg'), 'wb') as f:
        f.writelines(lines)


class DemandStartedServices(support.WrapperCase):
    def wine(self, prefix, *command):
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
        env.pop('DISPLAY', None)
        subprocess.run(['wine', *command], env=env, check=True, timeout=UPDATE_TIMEOUT,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(['wineserver', '-w'], env=env, timeout=UPDATE_TIMEOUT)

    def run_saver(self, home, width, height):
        """A saver of this size until its letters show: the copy it ran in, and the Wine programs
        that ran beside it; then it ends, with everything it started."""
        window = self.window(0, 0, width, height)
        wrapper = self.start(window, '-speed', '1', env=self.xvfb.env(XDG_DATA_HOME=home))
        self.await_letters(window, wrapper)
        running = saver_processes(self.xvfb.display)
        module = next(pid for pid, what in running.items() if what == 'wine VOLANT.SCR')
        copy = support.environment_of(module)['WINEPREFIX']
        wrapper.send_signal(signal.SIGTERM)
        self.assertEqual(wrapper.wait(ENDED_WITHIN), 0)
        gone = wait_for(lambda: not saver_processes(self.xvfb.display), ENDED_WITHIN)
        self.assertTrue(gone, f'left running: {saver_processes(self.xvfb.display)}')
        window.close()
        return copy, set(running.values())

    def assert_demand_started(self, prefix, where):
        self.assertEqual(start_types(prefix), dict.fromkeys(DEMAND_SERVICES, DEMAND_START), where)

    def test_demand_start_after_setup_in_a_new_copy_and_after_an_update_of_wine(self):
        home = support.private_home(self)
        prefix = support.private_prefix(home)
        self.assert_demand_started(prefix, 'the prefix after --setup')
        copy, ran = self.run_saver(home, 320, 240)
        self.assert_demand_started(copy, 'a new copy')
        self.assertEqual(ran & SERVICE_PROGRAMS, set(), 'a demand-started service ran beside the saver')

        # Wine's update runs its wine.inf again, which starts them by themselves once more (at boot,
        # MountMgr under Wine 10 even earlier).
        self.wine(prefix, 'wineboot', '-u')
        updated = start_types(prefix)
        self.assertEqual(sorted(updated), sorted(DEMAND_SERVICES))
        self.assertTrue(all(value < DEMAND_START for value in updated.values()), f'the update as it comes: {updated}')
        copy, ran = self.run_saver(home, 300, 200)
        self.assert_demand_started(copy, 'a copy made of the updated prefix')
        self.assertEqual(ran & SERVICE_PROGRAMS, set(), 'a demand-started service ran beside the saver')
        # A copy made before an update of its prefix, or by an older wrapper, takes it at its next claim.
        set_start_types(copy, AUTO_START)
        set_start_types(copy, BOOT_START, only='MountMgr')
        self.assertEqual(start_types(copy), dict(dict.fromkeys(DEMAND_SERVICES, AUTO_START), MountMgr=BOOT_START))
        same, ran = self.run_saver(home, 300, 200)
        self.assertEqual(same, copy)
        self.assert_demand_started(copy, 'a copy claimed again')
        self.assertEqual(ran & SERVICE_PROGRAMS, set(), 'a demand-started service ran beside the saver')

        # Wine updated since the last setup: the next --setup's first program updates the prefix, and
        # the settings come after the update.
        with open(os.path.join(prefix, '.update-timestamp'), 'w') as f:
            f.write('1\n')
        setup = subprocess.run([Paths.wrapper, '--setup', '--no-xscreensaver-list'],
                               env=self.xvfb.env(XDG_DATA_HOME=home), capture_output=True, text=True,
                               timeout=UPDATE_TIMEOUT)
        self.assertEqual(setup.returncode, 0, setup.stderr)
        with open(os.path.join(prefix, '.update-timestamp')) as f:
            self.assertNotEqual(f.read().strip(), '1', 'the setup did not update the prefix')
        self.assert_demand_started(prefix, 'the prefix after an update and --setup')


if __name__ == '__main__':
    support.main()
