// The single process-wide run state and the break handler that feeds it.
#include "platform/process_state.h"

#include <signal.h>

namespace {
ProcessState g_state;

extern "C" void on_break_signal(int) {
    g_state.break_flag = 1;
    if (g_state.error_code == 0) g_state.error_code = ERR_USER_BREAK;
}
} // namespace

ProcessState& process() {
    return g_state;
}

void set_error(int code) {
    if (g_state.error_code == 0) g_state.error_code = code;
}

void clear_error() {
    g_state.error_code = 0;
}

int run_exit_code() {
    if (g_state.error_code != 0) return g_state.error_code;
    if (g_state.usage_error) return ERR_USER_BREAK;
    return g_state.crc_code;
}

void reset_process_state() {
    Interaction* ui = g_state.ui;
    g_state.error_code = 0;
    g_state.break_flag = 0;
    g_state.usage_error = false;
    g_state.crc_code = 0;
    g_state.ui = ui;
}

void install_break_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_break_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file-size limit is then a write error (EFBIG) that rolls back, not a kill.
    signal(SIGXFSZ, SIG_IGN);
}
