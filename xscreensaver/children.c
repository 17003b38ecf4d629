// The wrapper's child processes: how they start tied to it, and how it waits for them.

#include "children.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "messages.h"

// fork with every signal held until the child has put the wrapper's handlers back to their
// defaults, so that no handler of the wrapper runs in a child and writes into its signal pipe.
// Returns as fork does, with fork's errno.
pid_t ForkChild(void)
{
    sigset_t all, before;
    sigfillset(&all);
    if (sigprocmask(SIG_SETMASK, &all, &before) != 0) {
        SayErrno("cannot hold the signals for a start (sigprocmask)");
        return -1;
    }
    pid_t pid = fork();
    if (pid != 0) {
        int error = errno;
        // Held on, the signals would never reach the wrapper: no stop would be obeyed.
        if (sigprocmask(SIG_SETMASK, &before, NULL) != 0) SayErrno("cannot let the signals in again (sigprocmask)");
        errno = error;
        return pid;
    }
    int caught[] = {SIGTERM, SIGINT, SIGHUP, SIGCHLD};
    for (size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i) signal(caught[i], SIG_DFL);
    return 0;
}

// In a child between fork and exec: end with the wrapper, even when it is killed outright.
void TieToParent(pid_t parent, int deathSignal)
{
    // A child that would outlive the wrapper does not start.
    if (prctl(PR_SET_PDEATHSIG, deathSignal) != 0) {
        SayErrno("cannot tie a child to the wrapper (prctl PR_SET_PDEATHSIG)");
        _exit(127);
    }
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, NULL) != 0) {
        SayErrno("cannot let the signals into a child (sigprocmask)");
        _exit(127);
    }
    signal(SIGPIPE, SIG_DFL);
}

// In a child between fork and exec: a process group of its own, so that a terminal's signals reach
// only the wrapper, which ends its children in order, and a group can be ended as one.
void LeadOwnGroup(void)
{
    // In the wrapper's group, the child would not be ended with its own group.
    if (setpgid(0, 0) != 0) {
        SayErrno("cannot give a child a process group of its own (setpgid)");
        _exit(127);
    }
}

// In the wrapper after fork: the child leads its own group from now on, whichever of the two runs
// first. A child that has run exec (EACCES), or has then left for a session of its own (EPERM),
// set its group itself before.
void PutInOwnGroup(pid_t pid)
{
    if (setpgid(pid, pid) != 0 && errno != EACCES && errno != EPERM)
        SayErrno("cannot give process %d a process group of its own (setpgid)", (int)pid);
}

// The environment of the Wine programs, on top of the wrapper's own.
void SetWineEnvironment(const char *prefix)
{
    setenv("WINEPREFIX", prefix, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
}

// In a child: standard input and output go nowhere, and stderr too unless asked for.
void QuietOutput(void)
{
    // A child that would write into the locker's output or read its input does not start.
    int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        SayErrno("cannot open /dev/null for a child's output");
        _exit(127);
    }
    if (dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        (!getenv("VOLANT_XSCREENSAVER_VERBOSE") && dup2(null, STDERR_FILENO) < 0)) {
        SayErrno("cannot send a child's output to /dev/null (dup2)");
        _exit(127);
    }
    if (null > STDERR_FILENO) close(null);
}

// Runs a program to its end and returns its exit status (-1 when it could not run).
int RunToEnd(char *const argv[])
{
    pid_t parent = getpid();
    pid_t pid = ForkChild();
    if (pid < 0) return -1;
    if (pid == 0) {
        TieToParent(parent, SIGKILL);
        QuietOutput();
        execvp(argv[0], argv);
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to a bound for a child to end; returns 1 when it has (and clears *pid).
int AwaitChild(pid_t *pid, int timeoutMs)
{
    long long until = NowMs() + timeoutMs;
    while (*pid > 0) {
        pid_t done = waitpid(*pid, NULL, WNOHANG);
        if (done == *pid || (done < 0 && errno == ECHILD)) {
            *pid = -1;
            return 1;
        }
        if (NowMs() >= until) return 0;
        struct timespec pause = {0, 5 * 1000000};
        nanosleep(&pause, NULL);
    }
    return 1;
}

// The wrapper takes in what its children leave behind: the Wine programs that detach themselves
// (the desktop, the module, the copy's wineserver and services) become its children instead of
// init's, so that it learns when the module ends and can end all of them.
void AdoptOrphans(void)
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        SayErrno(
            "cannot take in the Wine programs that leave their parents (prctl PR_SET_CHILD_SUBREAPER); the "
            "module's end may go unnoticed");
}

// The wrapper's children as the kernel lists them (the wrapper has one thread), or, on a kernel
// without that list, as found by their parent in /proc; returns the count.
static int ListChildren(pid_t *children, int room)
{
    char path[64];
    int count = 0, pid, parent;
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)getpid(), (int)getpid());
    FILE *file = fopen(path, "re");
    if (file) {
        while (count < room && fscanf(file, "%d", &pid) == 1) children[count++] = pid;
        fclose(file);
        return count;
    }
    DIR *processes = opendir("/proc");
    if (!processes) return 0;
    struct dirent *entry;
    // cppcheck-suppress readdirCalled ; readdir_r is deprecated, and one thread reads each stream
    while (count < room && (entry = readdir(processes))) {
        if (sscanf(entry->d_name, "%d", &pid) != 1) continue;
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE *stat = fopen(path, "re");
        if (!stat) continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        char line[512];
        char *close = fgets(line, sizeof line, stat) ? strrchr(line, ')') : NULL;
        fclose(stat);
        if (close && sscanf(close + 1, " %*c %d", &parent) == 1 && parent == getpid()) children[count++] = pid;
    }
    closedir(processes);
    return count;
}

// Ends every child but the one spared (the nested server, which gets its own ending), also those
// that come to the wrapper while they go, and reaps them; waits up to timeoutMs. Returns 1 when
// none is left.
int EndChildren(pid_t spared, int timeoutMs)
{
    long long until = NowMs() + timeoutMs;
    for (;;) {
        pid_t children[256];
        int count = ListChildren(children, 256), left = 0;
        for (int i = 0; i < count; ++i) {
            if (children[i] == spared) continue;
            kill(children[i], SIGKILL);
            if (waitpid(children[i], NULL, WNOHANG) != children[i]) ++left;
        }
        if (left == 0) return 1;
        if (NowMs() >= until) return 0;
        struct timespec pause = {0, 2 * 1000000};
        nanosleep(&pause, NULL);
    }
}
