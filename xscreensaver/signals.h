// The signals that stop the wrapper (SIGTERM, SIGINT, SIGHUP) and the one that wakes it when a child
// ends (SIGCHLD), turned into a pipe that a poll waits on. Set up by main.c first; looked at by every
// wait of a start (nested.c) and by the main loop.
#pragma once

// Catches the signals; SIGPIPE is ignored. Returns 0 (said) when that cannot be done.
int WatchSignals(void);
// The signal that told the wrapper to stop, 0 while none has.
int StopSignal(void);
// A descriptor that is readable once a signal has come, until DrainSignals.
int SignalWakeFd(void);
// Empties the pipe; what the signals said stays in StopSignal, and ended children are reaped by the
// main loop.
void DrainSignals(void);
