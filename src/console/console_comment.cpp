// The console's comment entry (standard output mode): the typed text of a main or file
// comment, ended by Ctrl+Z or the end of input.
#include "console/console.h"

#include <termios.h>
#include <unistd.h>

namespace {

// Characters a comment takes: Tab and every code page 437 character from the blank on.
bool comment_char(int key) {
    return key == '\t' || (key >= 0x20 && key < 0x100 && key != 0x7F);
}

} // namespace

bool ConsoleInteraction::enter_comment(std::string_view title, std::string_view hint,
                                       std::string& text, size_t max) {
    constexpr int KEY_CTRL_Z = 0x1A;
    constexpr size_t COMMENT_LINE = 80;
    clear_progress();
    print_line(std::string(title) + std::string(hint));
    write_out("\n");
    area_open_ = false;
    // Ctrl+Z ends the text: on a terminal it must arrive as a byte, not as the stop signal.
    struct termios saved {};
    bool suspend_off = false;
    if (config_.input_terminal && ::tcgetattr(config_.input_fd, &saved) == 0) {
        struct termios t = saved;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        suspend_off = ::tcsetattr(config_.input_fd, TCSANOW, &t) == 0;
    }
    text.clear();
    size_t column = 0; // cursor column within the current 80-column line
    bool cancelled = false;
    for (;;) {
        int key = 0;
        Wait w = wait_key(false, key);
        if (w == Wait::TIMEOUT) break; // end of input ends the text
        if (w == Wait::BREAK || key == KEY_ESCAPE) {
            cancelled = true;
            break;
        }
        if (key == KEY_CTRL_Z) break;
        if (key == KEY_BACKSPACE) {
            if (!text.empty() && column > 0) {
                text.pop_back();
                column--;
                write_fd(config_.output_fd, "\b \b");
            }
            continue;
        }
        if (text.size() >= max) continue;
        if (key == KEY_ENTER) {
            text += '\n';
            column = 0;
            write_out("\n");
        } else if (key > 0 && key < 0x100 && comment_char(key)) {
            text += char(key);
            write_out(std::string_view(&text.back(), 1));
            column = (column + 1) % COMMENT_LINE;
        }
    }
    if (suspend_off) ::tcsetattr(config_.input_fd, TCSANOW, &saved);
    print_line("");
    if (cancelled) {
        text.clear();
        return false;
    }
    return true;
}
