"""PASSWORD.CPL is taken only from the module's own or the system's folders, never from the current directory;
without a check there, the module says so in the debugger output."""
# With the desktop's screen-saver password on, a stub PASSWORD.CPL that appends "loaded <path>" to the
# file E2E_CPL_MARKER names when it is loaded, and "verify <window>" when its check is asked (it lets
# every close go ahead). Wine's debugstr channel copies each OutputDebugStringA to the launcher's output.
import os
import shutil

import harness
from harness import DESKTOP_KEY, FULL_SCREEN_TITLE, SAVER_CLASS, hex_of


class PlantedPasswordLibrary(harness.E2eCase):

    def setUp(self):
        self.keep_registry_value(DESKTOP_KEY, 'ScreenSaveUsePassword')
        harness.reg_set_dword(DESKTOP_KEY, 'ScreenSaveUsePassword', 1)
        self.marker = os.path.join(harness.Paths.out_dir, 'password_cpl.marker')
        if os.path.exists(self.marker):
            os.remove(self.marker)
        self.env = dict(os.environ)
        self.env['E2E_CPL_MARKER'] = harness.windows_path(self.marker)
        self.env['WINEDEBUG'] = '-all,+debugstr'

    def run_saver(self, module, cwd):
        """Runs the saver until a key ends it; returns its window and what it said to a debugger."""
        launch = self.start(hex_of('/s'), module=module, cwd=cwd, env=self.env)
        window = self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual(self.end_with_key(launch), 0, launch.describe())
        launch.stop()
        said = [line.split('OutputDebugStringA ', 1)[1] for line in launch.noise if 'OutputDebugStringA ' in line]
        return window['hwnd'], said

    def marker_lines(self):
        if not os.path.exists(self.marker):
            return []
        with open(self.marker, encoding='latin-1') as marker:
            return marker.read().splitlines()

    def test_stub_in_the_current_directory_is_not_loaded(self):
        planted = self.folder('planted_cwd')
        stub_path = harness.windows_path(os.path.join(planted, 'PASSWORD.CPL'))
        shutil.copy(harness.Paths.password_stub, os.path.join(planted, 'PASSWORD.CPL'))
        module = self.module_copy('module_alone')

        # The fixture works: a plain LoadLibraryA("PASSWORD.CPL") from this directory takes the stub.
        events = self.launcher('load', 'PASSWORD.CPL', cwd=planted, env=self.env)
        self.assertEqual(events[-1]['path'], stub_path)
        launcher_path = harness.windows_path(harness.Paths.launcher)
        self.assertEqual(self.marker_lines(), ['loaded %s by %s' % (stub_path, launcher_path)])
        os.remove(self.marker)

        # The saver, started in the same directory with the password on, runs unarmed: a key ends it at
        # once, the stub was never loaded, and the debugger output says that the password is not checked.
        _, said = self.run_saver(module, cwd=planted)
        self.assertEqual(self.marker_lines(), [])
        self.assertEqual(said, ['"VOLANT.SCR: the password is on but cannot be checked: no PASSWORD.CPL"'])

    def test_library_without_the_check_is_named(self):
        # A PASSWORD.CPL beside the module that is a library without VerifyScreenSavePwd (the logging
        # MPR.DLL under that name): unarmed, and said so.
        module = self.module_copy('module_with_bare_library', (harness.Paths.mpr_logger, 'PASSWORD.CPL'))
        _, said = self.run_saver(module, cwd=self.folder('bare_cwd'))
        self.assertEqual(said, ['"VOLANT.SCR: the password is on but cannot be checked: no VerifyScreenSavePwd"'])

    def test_stub_beside_the_module_is_loaded_and_asked(self):
        module = self.module_copy('module_with_stub', harness.Paths.password_stub)
        elsewhere = self.folder('empty_cwd')
        saver, said = self.run_saver(module, cwd=elsewhere)
        stub_path = harness.windows_path(os.path.join(os.path.dirname(module), 'PASSWORD.CPL'))
        self.assertEqual(self.marker_lines(), ['loaded %s by %s' % (stub_path, harness.windows_path(module)),
                                               'verify %d' % saver])
        # Armed, it has nothing to say.
        self.assertEqual(said, [])


if __name__ == '__main__':
    harness.main()
