// Process-wide run state: the error code that records the first failure, the usage-error
// flag, the break flag set by signals, the secondary CRC code, and the interaction interface
// in use. Everything else in the program is a plain object; this record is the one place
// where such state lives, so a unit test can reset it between cases.
#pragma once

#include <csignal>

class Interaction;

enum ErrorCode : int {
    ERR_NONE = 0,
    ERR_MEMORY = 1,
    ERR_NO_FILES = 2,
    ERR_ARCHIVE_NOT_FOUND = 3,
    ERR_DISK_FULL = 4,
    ERR_OPEN = 5,
    ERR_READ = 6,
    ERR_WRITE = 7,
    ERR_COMMENT_DEST = 8,
    ERR_BROKEN = 9,
    ERR_INVALID = 10,
    ERR_USER_BREAK = 255,
};

struct ProcessState {
    // Written by the signal handler, so both are sig_atomic_t.
    volatile std::sig_atomic_t error_code = 0;
    volatile std::sig_atomic_t break_flag = 0;
    bool usage_error = false;
    int crc_code = 0;
    Interaction* ui = nullptr;
};

ProcessState& process();

// Records a failure; the first one wins, a later one never overwrites it.
void set_error(int code);
// Clears the error code (the extractor clears "no files" between archives).
void clear_error();
inline int error_code() {
    return process().error_code;
}
inline bool has_error() {
    return process().error_code != 0;
}
inline bool break_requested() {
    return process().break_flag != 0;
}
// A program's exit code: the error code when one is set, else 255 after a command-line error,
// else the secondary CRC code.
int run_exit_code();
// Resets every field to its start value (tests and the shell between operations).
void reset_process_state();
// Installs SIGINT/SIGTERM/SIGHUP handlers that set the break flag and code 255, and ignores
// SIGPIPE and SIGXFSZ.
void install_break_handler();
