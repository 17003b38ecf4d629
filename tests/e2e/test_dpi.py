"""The module and the stand-ins carry the application manifest; at LogPixels 96 to 288 the settings dialog is per-monitor aware, grows with the DPI and shows all of its text unclipped, and the change-password dialog fits the work area whole."""
# What this relies on, as measured with Wine 8.0:
# - Wine reads LogPixels (HKCU\Control Panel\Desktop) when a process starts; the wineserver and the
#   desktop process need no restart.
# - Wine 8 reports every process as per-monitor aware, with the manifest, without it, or with one that
#   asks for none (measured: "thread 2 process 2" in all three). So the awareness check below holds the
#   process to what it reports, and only the check of the built files tells a missing or wrong manifest.
# - The launcher is per-monitor aware, so the rectangles it reports are the screenshot's pixels.
# - The dialog's "MS Sans Serif" is the prefix's replacement face; the launcher measures the texts in the
#   same face and size, drawn whole, for the screenshot's text to be compared with. Wine 10 has a bitmap
#   "MS Sans Serif" of its own and skips the replacement: there the text still holds, but the dialog
#   grows by the bitmaps' few sizes, not with the DPI, and only that check is skipped, saying so.
import os
import struct
import unittest
import xml.etree.ElementTree as ElementTree

import harness
from harness import DESKTOP_KEY, DIALOG_CLASS, FULL_SCREEN_TITLE, IDC_SPEED_CANCEL, SAVER_CLASS, hex_of

from behaviour_support import (CHANGE_DIALOG_TITLE, BehaviourCase, built_file, clear_stored_password,
                               set_stored_password)

RT_MANIFEST = 24
ASM_V1 = '{urn:schemas-microsoft-com:asm.v1}'
COMPATIBILITY = '{urn:schemas-microsoft-com:compatibility.v1}'
WINDOWS_SETTINGS_2005 = '{http://schemas.microsoft.com/SMI/2005/WindowsSettings}'
WINDOWS_SETTINGS_2016 = '{http://schemas.microsoft.com/SMI/2016/WindowsSettings}'
# Vista, 7, 8, 8.1, 10 and 11.
SUPPORTED_OS = {'{e2011457-1546-43c5-a5fe-008deee3d3f0}', '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}',
                '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}', '{1f676c76-80e1-4239-95bb-83d0f6d0da78}',
                '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'}
DPI_AWARENESS_PER_MONITOR = 2
DIALOG_WIDTH_AT_96 = 284  # the dialog's frame at LogPixels 96, in pixels
# The change dialog's rows: label and box of the old password, the new one and its confirmation.
OLD_ROW, NEW_ROW, CONFIRM_ROW = (2001, 2002), (2003, 2004), (2005, 2006)


def manifest_resources(path):
    """{(resource id, language): bytes} of the RT_MANIFEST resources of a PE file."""
    with open(path, 'rb') as pe_file:
        data = pe_file.read()
    pe = struct.unpack_from('<I', data, 0x3C)[0]
    if data[pe:pe + 4] != b'PE\0\0':
        raise AssertionError('%s is not a PE file' % path)
    sections, optional_size = struct.unpack_from('<H', data, pe + 6)[0], struct.unpack_from('<H', data, pe + 20)[0]
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from('<H', data, optional)[0] == 0x10B else 112)
    resource_rva = struct.unpack_from('<I', data, directories + 2 * 8)[0]
    delta = None
    for i in range(sections):
        _, virtual_size, address, raw_size, raw_pointer = struct.unpack_from('<8sIIII', data,
                                                                            optional + optional_size + 40 * i)
        if address <= resource_rva < address + max(virtual_size, raw_size):
            delta = address - raw_pointer
    if delta is None:
        return {}
    base = resource_rva - delta

    def entries(offset):
        named, numbered = struct.unpack_from('<HH', data, base + offset + 12)
        for j in range(named + numbered):
            yield struct.unpack_from('<II', data, base + offset + 16 + 8 * j)

    found = {}
    for kind, types in entries(0):
        if kind != RT_MANIFEST:
            continue
        for number, names in entries(types & 0x7FFFFFFF):
            for language, leaf in entries(names & 0x7FFFFFFF):
                address, size = struct.unpack_from('<II', data, base + leaf)
                found[(number, language)] = data[address - delta:address - delta + size]
    return found


class Manifest(unittest.TestCase):
    """Checked in the built files: the module as resource 1 (an application's), the stand-ins as 2 (a
    library's)."""

    def files(self):
        files = [(harness.Paths.module, 1)]
        for variable in ('BEHAVIOUR_STANDIN_PASSWORD', 'BEHAVIOUR_STANDIN_MPR'):
            path = os.environ.get(variable)
            if not path or not os.path.exists(path):
                self.fail('%s does not name a built stand-in (%r); run through ctest' % (variable, path))
            files.append((path, 2))
        return files

    def test_each_file_carries_the_manifest(self):
        for path, resource_id in self.files():
            with self.subTest(os.path.basename(path)):
                resources = manifest_resources(path)
                self.assertEqual([number for number, _ in resources], [resource_id], resources.keys())
                root = ElementTree.fromstring(next(iter(resources.values())))
                settings = root.find('{urn:schemas-microsoft-com:asm.v3}application/'
                                     '{urn:schemas-microsoft-com:asm.v3}windowsSettings')
                self.assertIsNotNone(settings, 'no windowsSettings')
                self.assertEqual(settings.findtext(WINDOWS_SETTINGS_2016 + 'dpiAwareness'),
                                 'PerMonitorV2, PerMonitor')
                self.assertEqual(settings.findtext(WINDOWS_SETTINGS_2005 + 'dpiAware'), 'true/pm')
                systems = {element.get('Id') for element in
                           root.iter(COMPATIBILITY + 'supportedOS')}
                self.assertEqual(systems, SUPPORTED_OS)
                controls = [element.attrib for element in root.iter(ASM_V1 + 'assemblyIdentity')
                            if element.get('name') == 'Microsoft.Windows.Common-Controls']
                self.assertEqual([(c['version'], c['publicKeyToken'], c['type']) for c in controls],
                                 [('6.0.0.0', '6595b64144ccf1df', 'win32')])


def dark_box(picture, left, top, right, bottom):
    """(width, height) of the bounding box of the pixels darker than mid-grey in the rectangle."""
    xs, ys = [], []
    for y in range(top, bottom):
        for x in range(left, right):
            if sum(picture.pixel(x, y)) < 3 * 128:
                xs.append(x)
                ys.append(y)
    return (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if xs else (0, 0)


class ProcessAwareness(harness.E2eCase):
    """The saver's own process is per-monitor aware: the stub check, loaded into it, reads the awareness
    of its thread and process when the close is asked for."""

    def test_the_saver_process_is_per_monitor_aware(self):
        self.keep_registry_value(DESKTOP_KEY, 'ScreenSaveUsePassword')
        harness.reg_set_dword(DESKTOP_KEY, 'ScreenSaveUsePassword', 1)
        report = os.path.join(harness.Paths.out_dir, 'dpi_awareness.txt')
        if os.path.exists(report):
            os.remove(report)
        env = dict(os.environ, E2E_CPL_AWARENESS=harness.windows_path(report))
        module = self.module_copy('dpi_awareness', harness.Paths.password_stub)
        launch = self.start(hex_of('/s'), module=module, env=env)
        self.find_window(launch, SAVER_CLASS, FULL_SCREEN_TITLE, foreground=True)
        self.assertEqual(self.end_with_key(launch), 0, launch.describe())
        with open(report) as awareness:
            self.assertEqual(awareness.read().split(), ['thread', '2', 'process', '2'])


class DialogText:
    """The check that a dialog's texts show whole, for the dialog tests below."""

    def check_text(self, picture, control, dpi):
        left, top, right, bottom = (int(control[k]) for k in ('left', 'top', 'right', 'bottom'))
        ink = int(control['ink_width']), int(control['ink_height'])
        what = '"%s" at %d: %s' % (control['text'], dpi, control)
        if control['class'] == 'Static':
            # On the screenshot: all of the text's dark pixels, as wide and as tall as drawn whole.
            shown = dark_box(picture, left, top, right, bottom)
            self.assertGreaterEqual(shown[0], ink[0] - 1, 'cut on the right: %s shows %s' % (what, shown))
            self.assertGreaterEqual(shown[1], ink[1] - 1, 'cut at the bottom: %s shows %s' % (what, shown))
        else:
            # Buttons and the group box draw frames (and the focus rectangle) among their text: there the
            # text's size, measured alike, must fit inside the frame.
            edge = 3 * dpi // 96
            self.assertLessEqual(int(control['extent_width']), right - left - 2 * edge, what)
            self.assertLessEqual(int(control['extent_height']), bottom - top, what)


class SettingsDialogAtDpi(DialogText, harness.E2eCase):

    def test_text_is_whole_at_each_dpi(self):
        self.keep_registry_value(DESKTOP_KEY, 'LogPixels')
        for dpi in (96, 144, 192, 288):
            with self.row('LogPixels %d' % dpi, dpi=dpi):
                harness.reg_set_dword(DESKTOP_KEY, 'LogPixels', dpi)
                launch = self.start(hex_of('/c'), foreground=True)
                dialog = self.find_window(launch, DIALOG_CLASS, FULL_SCREEN_TITLE, foreground=True)
                awareness = self.launcher('awareness', dialog['hwnd'])[-1]
                self.assertEqual(int(awareness['window']), DPI_AWARENESS_PER_MONITOR, awareness)

                events = self.launcher('controls', dialog['hwnd'])
                self.assertEqual(int(events[0]['dpi']), dpi, events[0])
                # The dialog grows with the DPI (its units come from the font, which does where its face
                # is an outline one; see grows_with_the_dpi at the end of the row).
                width = dialog['right'] - dialog['left']
                grows_with_the_dpi = abs(width / (DIALOG_WIDTH_AT_96 * dpi / 96.0) - 1.0) <= 0.1
                if int(events[0]['scalable']) == 1:
                    self.assertTrue(grows_with_the_dpi, 'the dialog is %d pixels wide at %d DPI, not about %d: %s'
                                    % (width, dpi, DIALOG_WIDTH_AT_96 * dpi // 96, dialog))

                picture = harness.screenshot()
                self.save_dialog(picture, dialog, dpi)
                texts = [e for e in events if e['event'] == 'control' and e['text']]
                self.assertEqual(sorted(e['text'] for e in texts), ['Cancel', 'Fast', 'OK', 'Redraw Speed', 'Slow'])
                for control in texts:
                    self.check_text(picture, control, dpi)

                self.click(dialog['hwnd'], IDC_SPEED_CANCEL)
                self.assertEqual(launch.wait_exit(), 0, launch.describe())
                if not grows_with_the_dpi:
                    self.skipTest('the dialog face "MS Sans Serif" is Wine\'s own bitmap face, of a few sizes, '
                                  'not the prefix\'s replacement (Wine 10 skips a replacement of a face it has): '
                                  'the dialog is %d pixels wide, not about %d' % (width, DIALOG_WIDTH_AT_96 * dpi // 96))

    def save_dialog(self, picture, dialog, dpi):
        save_dialog_picture(picture, dialog, 'settings_at_%d.png' % dpi)


def save_dialog_picture(picture, dialog, name):
    left, top, right, bottom = dialog['left'], dialog['top'], dialog['right'], dialog['bottom']
    left, top = max(left, 0), max(top, 0)
    right, bottom = min(right, picture.width), min(bottom, picture.height)
    rows = [picture.rgb[(y * picture.width + left) * 3:(y * picture.width + right) * 3] for y in range(top, bottom)]
    harness.Image(right - left, bottom - top, b''.join(rows)).save_png(os.path.join(harness.Paths.out_dir, name))


class ChangeDialogAtDpi(DialogText, BehaviourCase):
    """The MPR.DLL stand-in's dialog, with and without an old password to ask for: whole in the work area
    at every DPI (at 288 on 1024 x 768 its template alone is wider than the screen), its texts whole, and
    no band where a row that is not asked for would be."""

    ROWS = [
        # (LogPixels, a password set, the rows shown)
        (96, False, [NEW_ROW, CONFIRM_ROW]),
        (96, True, [OLD_ROW, NEW_ROW, CONFIRM_ROW]),
        (288, False, [NEW_ROW, CONFIRM_ROW]),
        (288, True, [OLD_ROW, NEW_ROW, CONFIRM_ROW]),
    ]

    def test_the_dialog_fits_the_work_area_whole(self):
        self.keep_registry_value(DESKTOP_KEY, 'LogPixels')
        self.keep_password_store()
        module = self.module_copy('dpi_change', built_file('BEHAVIOUR_STANDIN_MPR'))
        env = dict(os.environ)
        env['WINEDLLOVERRIDES'] = os.environ.get('WINEDLLOVERRIDES', '') + ';mpr=n,b'
        monitors = [e for e in self.launcher('monitors') if e['event'] == 'monitor']
        self.assertEqual(len(monitors), 1, monitors)
        work = tuple(int(monitors[0]['work_' + k]) for k in ('left', 'top', 'right', 'bottom'))
        layouts = {}
        for dpi, password_set, rows in self.ROWS:
            with self.row('LogPixels %d, %s' % (dpi, 'a password set' if password_set else 'none set')):
                harness.reg_set_dword(DESKTOP_KEY, 'LogPixels', dpi)
                if password_set:
                    set_stored_password('oldOne')
                self.place_pointer(*self.START_POINT)
                launch = self.start(hex_of('/a'), module=module, env=env, foreground=True)
                dialog = self.find_window(launch, DIALOG_CLASS, CHANGE_DIALOG_TITLE, foreground=True)
                picture = harness.screenshot()
                save_dialog_picture(picture, dialog, 'change_at_%d%s.png' % (dpi, '_old' if password_set else ''))
                frame = (dialog['left'], dialog['top'], dialog['right'], dialog['bottom'])
                self.assertTrue(work[0] <= frame[0] and work[1] <= frame[1] and frame[2] <= work[2] and
                                frame[3] <= work[3], 'the dialog %s is not inside the work area %s' % (frame, work))

                controls = {int(e['id']): e for e in self.launcher('controls', dialog['hwnd'])
                            if e['event'] == 'control'}
                shown = sorted(i for i, e in controls.items() if e['visible'] == '1')
                self.assertEqual(shown, sorted([i for row in rows for i in row] + [1, 2]), controls)
                for i in shown:
                    box = tuple(int(controls[i][k]) for k in ('left', 'top', 'right', 'bottom'))
                    self.assertTrue(frame[0] <= box[0] and frame[1] <= box[1] and box[2] <= frame[2] and
                                    box[3] <= frame[3], 'control %d %s is outside the dialog %s' % (i, box, frame))
                    if controls[i]['text']:
                        self.check_text(picture, controls[i], dpi)
                tops = [int(controls[box]['top']) - dialog['top'] for _, box in rows]
                layouts[(dpi, password_set)] = (tops, dialog['bottom'] - dialog['top'])
                harness.key('Escape')
                self.assertEqual(launch.wait_exit(), 0, launch.describe())
                clear_stored_password()
        for dpi in (96, 288):
            (tops_without, height_without), (tops_with, height_with) = layouts[(dpi, False)], layouts[(dpi, True)]
            pitch = tops_with[1] - tops_with[0]
            # Without the old password its row is gone, band and all: the new password takes its place.
            self.assertEqual(tops_without, tops_with[:2], 'at %d: %s' % (dpi, layouts))
            self.assertEqual(height_with - height_without, pitch, 'at %d: %s' % (dpi, layouts))


if __name__ == '__main__':
    harness.main()
