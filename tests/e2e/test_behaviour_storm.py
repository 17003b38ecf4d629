"""A seeded storm of keys, buttons and moves against an armed saver whose check always refuses: the saver survives it, still in front and still asking."""
# The check is tests/e2e/password_stub.cpp built to refuse: a PASSWORD.CPL that answers 0 at once, without a dialog,
# and logs each request. Keys include the window-switching and closing chords (alt+Tab, alt+F4), whose
# close requests must go through the same refused check. BEHAVIOUR_STORM_SEED replays another storm.
import os
import random
import time

import harness
from harness import FULL_SCREEN_TITLE, SAVER_CLASS, WS_EX_TOPMOST

from behaviour_support import KILLED_EXIT_CODE, PAUSE_AFTER_REFUSAL, BehaviourCase, built_file

STORM_SEED = int(os.environ.get('BEHAVIOUR_STORM_SEED', '19721'))
STORM_ACTIONS = 240
ACTIONS_PER_CALL = 12
KEYS = ['a', 'z', 'q', '1', '0', 'space', 'Return', 'Escape', 'Tab', 'BackSpace', 'Delete', 'Up', 'Down',
        'Left', 'Right', 'Home', 'End', 'F1', 'F4', 'F10', 'F12', 'shift', 'ctrl', 'alt', 'super',
        'alt+Tab', 'alt+shift+Tab', 'alt+F4', 'ctrl+Escape', 'alt+space', 'ctrl+w']
MODIFIERS = ['shift', 'ctrl', 'alt', 'super']


def storm_actions(seed, count, width, height):
    """The storm as xdotool command words, one list per action."""
    chooser = random.Random(seed)
    actions = []
    for _ in range(count):
        kind = chooser.random()
        if kind < 0.45:
            actions.append(['key', chooser.choice(KEYS)])
        elif kind < 0.80:
            actions.append(['mousemove', str(chooser.randrange(width)), str(chooser.randrange(height))])
        elif kind < 0.95:
            actions.append(['click', str(chooser.choice([1, 2, 3]))])
        else:
            actions.append(['click', str(chooser.choice([4, 5]))])
    return actions


class InputStorm(BehaviourCase):

    def read_log(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding='latin-1') as log:
            return log.read().splitlines()

    def refusals(self):
        return [line for line in self.read_log() if line.startswith('refused ')]

    def test_the_saver_survives_a_storm_of_input(self):
        self.use_password(True)
        module = self.module_copy('behaviour_storm', built_file('BEHAVIOUR_REFUSING_PASSWORD'))
        self.log_path = os.path.join(os.path.dirname(module), 'refusals.log')
        env = dict(os.environ, E2E_CPL_MARKER=harness.windows_path(self.log_path))
        launch, saver = self.start_full_screen(module=module, env=env)
        self.addCleanup(harness.run_tool, ['xdotool', 'keyup'] + MODIFIERS, check=False)

        actions = storm_actions(STORM_SEED, STORM_ACTIONS, saver['screen_width'], saver['screen_height'])
        for first in range(0, len(actions), ACTIONS_PER_CALL):
            words = []
            for action in actions[first:first + ACTIONS_PER_CALL]:
                words += action + ['sleep', '0.01']
            harness.xdotool(*words)
        harness.xdotool('keyup', *MODIFIERS)
        story = 'storm of %d actions, seed %d' % (STORM_ACTIONS, STORM_SEED)

        # Nothing closed it: the process runs, and its window is still the topmost full screen in front.
        self.assert_still_running(launch, saver, story)
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual((window['left'], window['top'], window['right'], window['bottom']),
                         (0, 0, window['screen_width'], window['screen_height']), story)
        self.assertTrue(window['exstyle'] & WS_EX_TOPMOST, story)

        log = self.read_log()
        stub_path = os.path.join(os.path.dirname(module), 'PASSWORD.CPL')
        self.assertEqual(log[:1], ['loaded %s by %s' % (harness.windows_path(stub_path), harness.windows_path(module))],
                         log[:5])
        refusals = self.refusals()
        self.assertTrue(refusals, '%s: the check was never asked\n%s' % (story, log))
        self.assertEqual(set(refusals), {'refused %d' % saver['hwnd']}, story)

        # It still asks on input.
        time.sleep(PAUSE_AFTER_REFUSAL)
        harness.key('shift')
        harness.wait_until(lambda: len(self.refusals()) > len(refusals), harness.DEFAULT_EVENT_TIMEOUT, 0.1,
                           'a further request after the storm')

        # It had not ended on its own: only the kill ends it, with the kill's exit code.
        self.assertFalse(launch.has('exit'), launch.describe())
        self.launcher('kill', launch.pid)
        self.assertEqual(launch.wait_exit(), KILLED_EXIT_CODE, launch.describe())


if __name__ == '__main__':
    harness.main()
