// How the wrapper's child processes start tied to it, and how it waits for them and ends them.
// Called by the parts that start programs (nested.c, prefix.c) and by main.c.
#pragma once

#include <sys/types.h>

// fork with every signal held until the child has put the wrapper's handlers back to their defaults,
// so that no handler of the wrapper runs in a child. Returns as fork does, with fork's errno.
pid_t ForkChild(void);
// In a child between fork and exec: end with the wrapper (by deathSignal), even when it is killed
// outright; ends the child (127) when that cannot be.
void TieToParent(pid_t parent, int deathSignal);
// In a child between fork and exec: a process group of its own, so that a terminal's signals reach
// only the wrapper and the group can be ended as one; ends the child (127) when that cannot be.
void LeadOwnGroup(void);
// In the wrapper after fork: the same from the parent's side, whichever of the two runs first.
void PutInOwnGroup(pid_t pid);
// The environment of the Wine programs in a prefix, on top of the wrapper's own.
void SetWineEnvironment(const char *prefix);
// In a child: standard input and output go nowhere, and stderr too unless
// VOLANT_XSCREENSAVER_VERBOSE is set; ends the child (127) when that cannot be.
void QuietOutput(void);
// Runs a program to its end; returns its exit status, -1 when it could not run or was killed.
int RunToEnd(char *const argv[]);
// Waits up to timeoutMs for the child *pid to end; returns 1 when it has (and sets *pid to -1).
int AwaitChild(pid_t *pid, int timeoutMs);
// The Wine programs that detach themselves become the wrapper's children instead of init's.
void AdoptOrphans(void);
// Kills every child but spared, also those that come while they go, and reaps them, for up to
// timeoutMs. Returns 1 when none is left.
int EndChildren(pid_t spared, int timeoutMs);
