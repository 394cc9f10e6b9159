// The full-screen shell: start, main loop and end. run_shell() takes over the terminal, shows
// the current directory (or the archive named at start-up) as a file list with the
// information panel, runs the key table until the user quits, and gives the terminal back.
#pragma once

#include <string>

enum ShellResult : int {
    SHELL_DONE = 0,        // the user quit (or SIGTERM / SIGHUP ended it)
    SHELL_NO_TERMINAL = 1, // standard input or output is no terminal
    SHELL_TOO_SMALL = 2,   // the terminal has fewer than 80 columns or 25 rows
};

// `archive`: a full system path of an archive to open first ("" for the current directory).
int run_shell(const std::string& archive);

// The one-line text shown when the terminal is too small.
const char* shell_too_small_text();

// The entry the archiver's start-up calls (see set_koz_shell): false with the reason when the
// terminal cannot hold the shell.
bool koz_shell_entry(const std::string& archive, std::string& reason);
