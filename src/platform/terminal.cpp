// Raw mode of the input terminal and its restoration on every way out of the process.
//
// The settings found when raw mode is entered are kept in static storage; restoring writes
// them back with tcsetattr(), which is async-signal-safe, so the same function serves atexit,
// the fatal-signal handlers and the job-control stop. Handlers are only put on signals whose
// action is still the default: a program that installs its own break handler (SIGINT, SIGTERM,
// SIGHUP set a flag there) ends through exit() and so through the atexit restore.
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios g_saved;
volatile std::sig_atomic_t g_raw = 0;
// Raw mode was in force when the process stopped; taken up again when it is continued.
volatile std::sig_atomic_t g_resume_raw = 0;
volatile std::sig_atomic_t g_fd = -1;
bool g_atexit_done = false;
bool g_handlers_done = false;

void apply_raw(int fd) {
    struct termios raw = g_saved;
    raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN); // ISIG stays: Ctrl+C is a signal
    raw.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
}

void restore_at_exit() {
    terminal_restore();
}

// A terminating or fatal signal: restore, then let the default action happen.
extern "C" void on_fatal_signal(int sig) {
    terminal_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl+Z: restore the terminal, then stop for real. The handler runs with SIGTSTP blocked, so
// the signal raised here stays pending until it is unblocked; only then does the default action
// stop the process (raising it and returning would deliver it to this handler again at once, a
// loop that never stops). Raw mode comes back in on_continue_signal.
extern "C" void on_stop_signal(int sig) {
    int saved_errno = errno;
    if (g_raw) {
        terminal_restore();
        g_resume_raw = 1;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, sig);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr); // stops here until SIGCONT
    struct sigaction again {};
    again.sa_handler = on_stop_signal;
    again.sa_flags = SA_RESTART;
    sigemptyset(&again.sa_mask);
    sigaction(sig, &again, nullptr);
    errno = saved_errno;
}

// Continued: raw mode again when it was in force before the stop (or still is: a stop by
// SIGSTOP leaves the settings to whatever the shell did meanwhile). A process continued in the
// background leaves the terminal alone (setting it from there would stop it again with
// SIGTTOU); the SIGCONT that brings it to the foreground applies raw mode then.
extern "C" void on_continue_signal(int) {
    int saved_errno = errno;
    int fd = g_fd;
    if ((g_raw || g_resume_raw) && fd >= 0) {
        pid_t fg = tcgetpgrp(fd); // -1 when it is not our controlling terminal
        if (fg == -1 || fg == getpgrp()) {
            apply_raw(fd);
            g_raw = 1;
            g_resume_raw = 0;
        }
    }
    errno = saved_errno;
}

void install_if_default(int sig, void (*handler)(int), int flags = 0) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

} // namespace

bool is_terminal(int fd) {
    return fd >= 0 && isatty(fd) == 1;
}

bool terminal_enter_raw(int fd) {
    if (g_raw) return true;
    if (!is_terminal(fd)) return false;
    if (tcgetattr(fd, &g_saved) != 0) return false;
    g_fd = fd;
    if (!g_atexit_done) {
        std::atexit(restore_at_exit);
        g_atexit_done = true;
    }
    if (!g_handlers_done) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            install_if_default(sig, on_fatal_signal);
        // A stop and a continue interrupt nothing: reads and writes in progress go on.
        install_if_default(SIGTSTP, on_stop_signal, SA_RESTART);
        install_if_default(SIGCONT, on_continue_signal, SA_RESTART);
        g_handlers_done = true;
    }
    apply_raw(fd);
    g_raw = 1;
    return true;
}

void terminal_restore() {
    g_resume_raw = 0;
    if (!g_raw) return;
    g_raw = 0;
    int fd = g_fd;
    if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved);
}

bool terminal_is_raw() {
    return g_raw != 0;
}
