"""volant-xscreensaver under the real XScreensaver on monitors of different sizes: at every blanking each monitor is filled by a picture of its own."""
# Two set-ups, 1024 x 768 and 800 x 600 each: an Xvfb with two X screens, and the Xorg dummy driver
# with two RandR monitors on one X screen. XScreensaver starts a display mode per screen or monitor,
# each in a window of that size. A saver that takes another's screen size draws only in the top-left
# 800 x 600 of the larger one, the picture of the smaller: so every blanking checks for letters in the
# larger one's part outside that corner, and that the two pictures differ. The fault came at some
# blankings only, so each set-up blanks several times, and a failure lists every blanking that went
# wrong.
import os
import subprocess
import unittest

import lockers
import support
from support import Paths, Xvfb, saver_processes, wait_for

BLANKINGS = 4
LETTERS_WITHIN = 20.0   # seconds from the blanking to letters on every monitor (two cold starts at once)
ACROSS_WITHIN = 10.0    # seconds more for letters outside the smaller monitor's size (ten letters a second)
GONE_WITHIN = 5.0       # seconds from the unblanking to no process of either saver
# Two savers drawing the same sequence at the same size agree on nearly every lit pixel (those the
# later letters of the one ahead have not covered yet); two pictures of their own agree only where
# letters happen to overlap in the same colour, a few in a hundred.
SAME_PICTURE_SHARE = 0.5


class DifferentSizes(unittest.TestCase):
    def probe(self, server, *args):
        return subprocess.run([Paths.probe, *map(str, args)], env=server.env(), capture_output=True, text=True,
                              timeout=30, check=True).stdout.split()

    def letters(self, server, screen, x, y, width, height):
        return int(self.probe(server, 'count', screen, x, y, width, height)[0])

    def letters_outside_corner(self, server, monitor, corner):
        """Letters on the monitor outside its top-left corner of the given size."""
        screen, x, y, width, height = monitor
        corner_width, corner_height = corner
        return (self.letters(server, screen, x + corner_width, y, width - corner_width, height) +
                self.letters(server, screen, x, y + corner_height, corner_width, height - corner_height))

    def save_pictures(self, server, name):
        screens = sorted({monitor[0] for monitor in server.monitors})
        for screen in screens:
            subprocess.run(['import', '-display', f'{server.display}.{screen}', '-window', 'root',
                            os.path.join(Paths.out_dir, f'{name}-screen{screen}.png')],
                           env=server.env(), timeout=30)

    def blank_once(self, server, saver, number):
        """One blanking; returns what went wrong in it (None when nothing did)."""
        monitors = server.monitors
        larger, smaller = sorted(monitors, key=lambda m: m[3] * m[4], reverse=True)
        saver.command('-activate')
        try:
            if not wait_for(lambda: all(self.letters(server, *m) > 0 for m in monitors), LETTERS_WITHIN, 0.1):
                return f'a monitor showed no letter within {LETTERS_WITHIN} s'
            running = list(saver_processes(server.display).values())
            if running.count('wrapper') != 2 or running.count('wine VOLANT.SCR') != 2:
                return f'not a saver per monitor: {sorted(running)}'
            corner = smaller[3:5]
            if not wait_for(lambda: self.letters_outside_corner(server, larger, corner) > 0, ACROSS_WITHIN, 0.1):
                return (f'the {larger[3]} x {larger[4]} monitor showed letters only in its top-left '
                        f'{corner[0]} x {corner[1]} within {ACROSS_WITHIN} s')
            lit_a, lit_b, same = map(int, self.probe(server, 'compare', *larger[0:3], *smaller[0:3], *corner))
            if same > SAME_PICTURE_SHARE * min(lit_a, lit_b):
                return (f'the monitors showed the same picture ({same} of {min(lit_a, lit_b)} lit pixels '
                        'alike in the smaller size)')
            return None
        finally:
            self.save_pictures(server, f'{self.id().split(".")[-1]}-blanking{number}')
            saver.command('-deactivate')
            if not wait_for(lambda: not saver_processes(server.display), GONE_WITHIN):
                self.fail(f'still running {GONE_WITHIN} s after -deactivate: {saver_processes(server.display)}')

    def check_blankings(self, server):
        self.addCleanup(server.stop)
        saver = lockers.XScreensaver(self, server, settings='lock:\t\tFalse\n')
        self.assertEqual(saver_processes(server.display), {}, 'a saver ran before the blanking')
        faults = [(number, self.blank_once(server, saver, number)) for number in range(1, BLANKINGS + 1)]
        faults = [f'blanking {number} of {BLANKINGS}: {fault}' for number, fault in faults if fault]
        self.assertEqual(faults, [], '\n'.join(faults))
        self.assertEqual(support.wine_server_files(lockers.REGULAR_UID), [], "the wineserver's socket left")

    def test_two_x_screens_of_an_xvfb(self):
        server = Xvfb(1024, 768, (800, 600))
        server.monitors = [(0, 0, 0, 1024, 768), (1, 0, 0, 800, 600)]
        self.check_blankings(server)

    def test_two_randr_monitors_of_an_xorg(self):
        self.check_blankings(lockers.TwoMonitorXorg())


if __name__ == '__main__':
    support.main()
