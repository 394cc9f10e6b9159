// The input terminal's raw mode: non-canonical, no echo, signals kept (Ctrl+C still raises
// SIGINT for the break handler). The saved settings are restored on every way out of the
// process: normal exit (atexit), a fatal signal or a terminating signal that no one else
// handles (restore, then the default action), and job-control stops (restored while stopped,
// raw again on continue).
#pragma once

// True when `fd` is a terminal.
bool is_terminal(int fd);

// Puts the terminal on `fd` into raw mode; false (nothing changed) when `fd` is not a
// terminal. Calling it again while raw does nothing.
bool terminal_enter_raw(int fd);

// Restores the saved settings (safe to call at any time, also from a signal handler).
void terminal_restore();

// True while raw mode is in force.
bool terminal_is_raw();
