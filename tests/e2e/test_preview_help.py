"""Help requests over the preview reach the parent window in the other process: WM_HELP sent with its HELPINFO, WM_CONTEXTMENU posted."""
# The launcher's `help` sends the preview child WM_HELP (a HELPINFO with a known MousePos) and posts it
# WM_CONTEXTMENU, as the platform does on F1 and on a right click; the preview parent, in the launcher
# process that started the module, reports what reaches it. WM_HELP's lParam points into the sender's
# memory: the platform refuses to post it (ERROR_MESSAGE_SYNC_ONLY) and carries it only when sent.
import harness
from harness import hex_of

# Long enough for the requests and their answers; the parent is then destroyed, which ends the preview.
PARENT_LIFETIME = 8.0
MOUSE_POS = (123, 45)


class HelpOverThePreview(harness.E2eCase):

    def test_the_parent_receives_both_help_requests(self):
        launch = self.start(hex_of('/p '), '@parent', destroy_parent_after=PARENT_LIFETIME)
        parent = launch.window('e2e preview parent')
        child = int(launch.wait_for('child')['hwnd'])
        self.launcher('help', child, *MOUSE_POS)

        help_request = launch.wait_for('help', timeout=PARENT_LIFETIME)
        self.assertEqual(int(help_request['hwnd']), parent, help_request)
        self.assertEqual(int(help_request['wparam']), parent, 'wParam is the parent itself: %s' % help_request)
        self.assertEqual((int(help_request['x']), int(help_request['y'])), MOUSE_POS,
                         'the HELPINFO did not arrive whole: %s' % help_request)
        menu_request = launch.wait_for('contextmenu', timeout=PARENT_LIFETIME)
        self.assertEqual(int(menu_request['wparam']), parent, menu_request)
        self.assertEqual((int(menu_request['x']), int(menu_request['y'])), MOUSE_POS, menu_request)

        self.assertEqual(launch.wait_exit(timeout=PARENT_LIFETIME + harness.DEFAULT_EVENT_TIMEOUT), 0,
                         launch.describe())
        helps = [event for event in launch.events if event['event'] in ('help', 'contextmenu')]
        self.assertEqual(len(helps), 2, 'each request reaches the parent once: %s' % helps)


if __name__ == '__main__':
    harness.main()
