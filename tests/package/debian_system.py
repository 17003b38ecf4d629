"""Fresh Debian 12 systems for the package tests: a cached mmdebstrap tarball, unpacked anew, entered in namespaces."""
# Every command runs in a mount and a PID namespace of its own (unshare), chrooted into the system:
# the mounts it needs (/dev, /proc, apt's download cache) go with the namespace, and ending the
# namespace's first process ends every process started in it, so nothing outlives a test.
# X clients inside reach the host's X servers through their abstract sockets (the system shares the
# host's network namespace), so no folder of the host is mounted into it.
import os
import shutil
import subprocess
import tempfile

SUITE = 'bookworm'
# The host's own package sources: the system reaches the registry the way the host's apt does.
HOST_SOURCES = '/etc/apt/sources.list.d/debian.sources'
USER, UID = 'tester', 1000
HOME = f'/home/{USER}'
PATH = '/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin'
# Run in the namespace: $0 is the system's root, $1 apt's download cache. The command runs as a child
# of this shell, the namespace's first process, which reaps what is orphaned there as an init would
# and whose end (with the command's) ends everything else in the namespace.
ENTER = ('mount --rbind /dev "$0/dev" && mount -t proc proc "$0/proc" && '
         'mount --bind "$1" "$0/var/cache/apt/archives" || exit 125; shift; chroot "$@" & wait $!')


def cached_tarball(cache_dir):
    """The tarball of a minimal Debian 12 with apt (mmdebstrap --variant=apt), made once per cache."""
    tarball = os.path.join(cache_dir, f'{SUITE}-apt.tar')
    if not os.path.exists(tarball):
        os.makedirs(cache_dir, exist_ok=True)
        # mmdebstrap takes the output's format from its name's ending.
        making = os.path.join(cache_dir, f'making-{os.getpid()}.tar')
        sources = [HOST_SOURCES] if os.path.exists(HOST_SOURCES) else []
        subprocess.run(['mmdebstrap', '--variant=apt', '--quiet', SUITE, making, *sources],
                       check=True, timeout=1200)
        os.rename(making, tarball)
    return tarball


class DebianSystem:
    """One unpacked system under work_dir, with the user "tester" (uid 1000); removed by remove()."""

    def __init__(self, tarball, cache_dir, work_dir):
        os.makedirs(work_dir, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix='debian-', dir=work_dir)
        self.archives = os.path.join(cache_dir, 'archives')
        os.makedirs(os.path.join(self.archives, 'partial'), exist_ok=True)
        self.started = []
        subprocess.run(['tar', '--numeric-owner', '-xpf', tarball, '-C', self.root], check=True, timeout=300)
        shutil.copy('/etc/resolv.conf', os.path.join(self.root, 'etc', 'resolv.conf'))
        # The user is written straight into the files: the apt variant has no useradd.
        with open(os.path.join(self.root, 'etc', 'passwd'), 'a') as passwd:
            passwd.write(f'{USER}:x:{UID}:{UID}::{HOME}:/bin/sh\n')
        with open(os.path.join(self.root, 'etc', 'group'), 'a') as group:
            group.write(f'{USER}:x:{UID}:\n')
        # As a booted system has it (systemd-tmpfiles makes it): X servers started by a user put
        # their sockets there.
        sockets = self.path('/tmp/.X11-unix')
        os.makedirs(sockets, exist_ok=True)
        os.chmod(sockets, 0o1777)
        home = self.path(HOME)
        os.makedirs(home)
        os.chown(home, UID, UID)

    def path(self, inside):
        """The host's path of a path inside the system."""
        return os.path.join(self.root, inside.lstrip('/'))

    def _command(self, argv, user, env, cwd='/'):
        environment = {'PATH': PATH, 'LANG': 'C.UTF-8', 'DEBIAN_FRONTEND': 'noninteractive'}
        if user:
            environment.update(HOME=HOME, USER=USER, LOGNAME=USER)
        else:
            environment.update(HOME='/root')
        environment.update(env or {})
        userspec = [f'--userspec={UID}:{UID}'] if user else []
        return (['unshare', '--mount', '--pid', '--fork', '--kill-child', '--', 'sh', '-c', ENTER,
                 self.root, self.archives] + userspec + [self.root, 'env', '-i', '-C', cwd]
                + [f'{key}={value}' for key, value in environment.items()] + list(argv))

    def run(self, argv, user=False, env=None, cwd='/', timeout=600, check=True):
        """Runs argv inside to its end, in the folder cwd; returns the CompletedProcess (output captured, text)."""
        done = subprocess.run(self._command(argv, user, env, cwd), capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f'{" ".join(argv)} ended with {done.returncode} in the Debian system:\n'
                                 f'{done.stdout[-3000:]}\n{done.stderr[-3000:]}')
        return done

    def shell(self, script, **options):
        return self.run(['sh', '-c', script], **options)

    def start(self, argv, user=True, env=None, stdout=subprocess.DEVNULL):
        """Starts argv inside in the background; stop() ends it with everything it started."""
        process = subprocess.Popen(self._command(argv, user, env), stdout=stdout, stderr=subprocess.PIPE,
                                   text=True)
        self.started.append(process)
        return process

    def stop(self, process):
        """Ends a start()ed process's namespace: its first process is killed, and with it every other."""
        if process.poll() is None:
            process.kill()
        process.wait(30)
        if process.stderr:
            process.stderr.close()

    def processes(self):
        """PIDs of the host's processes whose root is this system (none once every namespace has ended)."""
        found = []
        for entry in os.listdir('/proc'):
            if entry.isdigit():
                try:
                    if os.readlink(f'/proc/{entry}/root') == self.root:
                        found.append(int(entry))
                except OSError:
                    pass
        return found

    def files(self, skip=()):
        """Every path in the system (files, links and folders), less the folders in skip and their contents."""
        skipped = {self.path(folder) for folder in skip}
        found = set()
        for top, folders, names in os.walk(self.root):
            folders[:] = [f for f in folders if os.path.join(top, f) not in skipped]
            for name in folders + names:
                found.add('/' + os.path.relpath(os.path.join(top, name), self.root))
        return found

    def remove(self):
        for process in self.started:
            self.stop(process)
        # The mounts lived in the namespaces only; one still here would make the removal reach the host.
        with open('/proc/self/mountinfo') as mounts:
            if any(line.split()[4].startswith(self.root + '/') for line in mounts):
                raise RuntimeError(f'a mount is left under {self.root}; not removing it')
        subprocess.run(['rm', '-rf', '--one-file-system', self.root], check=True, timeout=300)
