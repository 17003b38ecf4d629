"""The probe's window: a plain grey window of another client than the wrapper, made and read by the probe."""
# Shared by the wrapper's tests and the Debian package's, which pass the probe's path and the display's
# environment; "letters" counts the window's pixels that are neither black nor grey.
import subprocess


class ProbeWindow:
    def __init__(self, probe, env, x, y, width, height):
        self.rect = (x, y, width, height)
        self.process = subprocess.Popen([probe, 'window', str(x), str(y), str(width), str(height)],
                                        env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 2 or line[0] != 'window':
            raise RuntimeError(f'the probe made no window: {line}')
        self.id = line[1]

    def ask(self, command):
        self.process.stdin.write(command + '\n')
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def letters(self):
        return int(self.ask('letters'))

    def outside(self):
        return int(self.ask('outside'))

    def beyond(self, width, height):
        """Letter pixels of the window outside its top-left width x height."""
        return int(self.ask(f'beyond {width} {height}'))

    def resize(self, width, height):
        self.rect = self.rect[:2] + (width, height)
        return self.ask(f'resize {width} {height}')

    def destroy(self):
        return self.ask('destroy')

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(10)
            self.process.stdout.close()
