// The console form of the interaction interface (see console.h for the line discipline).
//
// Every byte for the terminal passes terminal_text(), which turns the code page 437 texts into
// UTF-8 and keeps raw control bytes and foreign escape sequences away from the terminal.
// Waiting is done in 100 ms poll() steps, so the break flag is seen within a step and nothing
// spins.
#include "console/console.h"

#include "platform/password_buffer.h"

#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/process_state.h"
#include "platform/terminal.h"
#include "texts/catalogue.h"
#include "texts/numbers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Both formats in progress() fill exactly this width: 6 + 1 + 8 while running, 6 + 9 when
// finished.
constexpr int PROGRESS_WIDTH = 15;
constexpr size_t TERMINAL_LINE = 74;
// The 74 columns of a terminal line less the 15 of the progress area, so redirected output carries
// no blank room for progress.
constexpr size_t REDIRECTED_LINE = 59;
constexpr size_t QUERY_LINE_WIDTH = 79;
constexpr size_t STATUS_WIDTH = 50;
constexpr size_t BOX_MAX_WIDTH = 74;
constexpr int KEY_STEP_MS = 100;

// Writing one of these and then 15 characters brings the cursor back to where it stood, so the
// area can be rewritten any number of times.
const std::string BACKSPACES(PROGRESS_WIDTH, '\b');
const std::string BLANKS(PROGRESS_WIDTH, ' ');

// Upper case of a key: ASCII letters and the code page 437 letters with umlauts.
int upper_key(int key) {
    if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
    switch (key) {
    case 0x84:
        return 0x8E; // a umlaut
    case 0x94:
        return 0x99; // o umlaut
    case 0x81:
        return 0x9A; // u umlaut
    default:
        return key;
    }
}

// Keys are single code page 437 bytes here, so one accepted key is one byte of the text and one
// column on the screen. The umlauts are listed in both cases.
bool accepted_input_char(int key) {
    if (key >= 0x20 && key <= 0x7E) return true;
    if (key >= 0x09 && key <= 0x0C) return true;
    switch (key) {
    case 0x84:
    case 0x94:
    case 0x81:
    case 0x8E:
    case 0x99:
    case 0x9A:
        return true;
    default:
        return false;
    }
}

// Counts bytes as columns, so it has to run before terminal_text(), whose UTF-8 may need several
// bytes for one column. A longer text passes uncut.
std::string pad_to(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

} // namespace

// Raw mode follows standard input alone: a pipe is never switched, even when the output is a
// terminal.
ConsoleConfig ConsoleConfig::standard() {
    ConsoleConfig c;
    c.terminal = is_terminal(1);
    c.input_terminal = is_terminal(0);
    c.raw_input = c.input_terminal;
    return c;
}

ConsoleInteraction::ConsoleInteraction(const ConsoleConfig& config)
    : config_(config), keys_(config.input_fd) {
    // With redirected output nobody sees the prompt, so pause() must not wait for a key.
    no_pause_ = !config_.terminal;
    if (config_.raw_input) entered_raw_ = terminal_enter_raw(config_.input_fd);
}

ConsoleInteraction::~ConsoleInteraction() {
    if (entered_raw_) terminal_restore();
}

// A negative descriptor stands for an absent sink; error_line() relies on this and passes its copy
// descriptors untested.
void ConsoleInteraction::write_fd(int fd, std::string_view bytes) {
    if (fd < 0) return;
    // The console going away is not an error of the operation.
    write_fully(fd, bytes.data(), bytes.size());
}

void ConsoleInteraction::write_out(std::string_view bytes) {
    write_fd(config_.output_fd, terminal_text(bytes));
}

// The line break goes before a line, not after it, which leaves the cursor behind column 74 of the
// padded line. From there 15 backspaces reach the progress area. Only after pause() has emptied
// the line is the break left out, and the output copy gets it even then.
void ConsoleInteraction::emit_line(std::string_view text, bool status_line) {
    std::string line =
        pad_to(std::string(text), config_.terminal ? TERMINAL_LINE : REDIRECTED_LINE);
    std::string shown = terminal_text(line);
    if (config_.output_copy_fd >= 0) write_fd(config_.output_copy_fd, "\n" + shown);
    if (at_line_start_) {
        at_line_start_ = false;
        write_fd(config_.output_fd, shown);
    } else {
        write_fd(config_.output_fd, "\n" + shown);
    }
    // Counts calls, not screen rows: a text with line breaks inside, as from query(), adds one.
    line_count_++;
    // progress() and result_mark() write only while this is set; over any other line their
    // backspaces would destroy text.
    area_open_ = status_line && config_.terminal;
    progress_shown_ = false;
    last_progress_.clear();
}

void ConsoleInteraction::print_line(std::string_view text) {
    left_pager_ = false; // output that is not paged ends a paged text left with "q"
    emit_line(text, false);
}

void ConsoleInteraction::print_line_paged(std::string_view text) {
    if (left_pager_) {
        // The rest of the paged text is not shown; the output copy still gets every line.
        if (config_.output_copy_fd >= 0)
            write_fd(config_.output_copy_fd,
                     "\n" + terminal_text(pad_to(std::string(text), TERMINAL_LINE)));
        return;
    }
    emit_line(text, false);
    // With 25 lines per page the pause comes after the 24th, leaving a row for the prompt. The
    // count is cleared here as well because pause() returns early, without clearing it, when
    // pauses are off.
    if (line_count_ >= config_.lines_per_page - 1) {
        pause();
        line_count_ = 0;
    }
}

void ConsoleInteraction::error_line(std::string_view text) {
    clear_progress();
    std::string shown = terminal_text("\n" + std::string(text));
    if (config_.standard_error_mode) write_fd(config_.error_fd, shown);
    write_fd(config_.error_copy_fd, shown);
    write_fd(config_.output_copy_fd, shown);
    // The cursor now stands behind the error text, so the next line needs its break and the
    // progress area of the earlier status line can no longer be reached.
    at_line_start_ = false;
    area_open_ = false;
}

// Blanks the area and closes it, so progress stays silent until the next status line. A result
// mark survives, as result_mark() has already reset progress_shown_.
void ConsoleInteraction::clear_progress() {
    if (!progress_shown_) return;
    write_fd(config_.output_fd, BACKSPACES + BLANKS);
    progress_shown_ = false;
    area_open_ = false;
    last_progress_.clear();
}

void ConsoleInteraction::write_area(const std::string& text) {
    // Cut and padded to exactly 15 columns: a shorter text wipes the rest of the old one, and the
    // next 15 backspaces land on the same column.
    std::string t = text.substr(0, PROGRESS_WIDTH);
    t = pad_to(t, PROGRESS_WIDTH);
    write_fd(config_.output_fd, BACKSPACES + terminal_text(t));
}

void ConsoleInteraction::progress(uint64_t done, uint64_t total, uint64_t file_done,
                                  uint64_t file_total, bool finished) {
    if (!config_.terminal || !area_open_) return;
    char text[64];
    if (finished) {
        std::snprintf(text, sizeof text, "%6s%9s", format_ratio(file_done, file_total).c_str(), "");
    } else {
        std::string operation = "(" + format_ratio(done, total) + ")";
        std::snprintf(text, sizeof text, "%6s %-8s", format_ratio(file_done, file_total).c_str(),
                      operation.c_str());
    }
    if (progress_shown_ && last_progress_ == text) return; // nothing changed on the screen
    write_area(text);
    last_progress_ = text;
    progress_shown_ = true;
}

void ConsoleInteraction::result_mark(bool ok) {
    if (!config_.terminal || !area_open_) return;
    write_area(ok ? message(MSG_CRC_OK) : "");
    progress_shown_ = false; // a result stays on its line
    last_progress_.clear();
}

void ConsoleInteraction::status(std::string_view text, std::string_view name, bool no_indent) {
    left_pager_ = false;
    // A 10-character text leaves 40 for the name, and the line comes to 2 + 10 + 1 + 40 = 53
    // columns, short of column 59 where progress begins. From 45 characters on the name gets 5.
    // The sum in the test avoids an unsigned subtraction below zero.
    size_t width = STATUS_WIDTH > text.size() + 5 ? STATUS_WIDTH - text.size() : 5;
    std::string shown = shorten_name(visible_name(name), width);
    std::string line = (no_indent ? "" : "  ") + std::string(text) + " " + shown;
    emit_line(line, true);
}

void ConsoleInteraction::notice(std::string_view title, std::string_view text) {
    clear_progress();
    print_line(std::string(title) + ": " + std::string(text));
}

void ConsoleInteraction::message_box(std::string_view title, std::string_view line1,
                                     std::string_view line2) {
    std::string t(title.empty() ? std::string_view(operation_title) : title);
    if (t.empty()) t = message(MSG_ERROR_TITLE);
    // The limit for each line is the longer length plus 8, so nothing is shortened until the cap:
    // two lines of 20 and 30 get 38, a line of 100 gets 74 - 6 = 68.
    size_t width = std::max(line1.size(), line2.size()) + 14;
    if (width > BOX_MAX_WIDTH) width = BOX_MAX_WIDTH;
    error_line(t + ": " + shorten_name(line1, width - 6));
    error_line(" " + shorten_name(line2, width - 6));
    errno = 0; // the last system error has been reported
}

void ConsoleInteraction::error_box(std::string_view line1, std::string_view line2) {
    message_box(message(MSG_ERROR_TITLE), line1, line2);
}

// Waits in steps so that a break is noticed between reads. `key` is set only when the result is
// KEY. End of input counts as a timeout even for an untimed wait, since looping on it would never
// end.
ConsoleInteraction::Wait ConsoleInteraction::wait_key(bool timed, int& key) {
    int checks = 0;
    for (;;) {
        if (break_requested() || error_code() == ERR_USER_BREAK) return Wait::BREAK;
        int k = keys_.read_key(KEY_STEP_MS);
        if (k == KEY_EOF) return Wait::TIMEOUT; // nothing more can come: give up at once
        if (k == KEY_NONE || k == KEY_MOUSE) {
            // One step is a tenth of a second, so the limit is compared with the number of steps;
            // a mouse event also uses one up. A limit of zero or less waits forever.
            if (timed && config_.timeout_tenths > 0 && ++checks > config_.timeout_tenths)
                return Wait::TIMEOUT;
            continue;
        }
        last_key_ = k;
        key = k;
        return Wait::KEY;
    }
}

void ConsoleInteraction::timeout_error() {
    set_error(ERR_INVALID);
    error_line(message(MSG_TIMEOUT));
}

// Timeout, break and Escape all give ANSWER_CANCEL; the timeout also sets an error. A key without
// meaning is ignored and the time limit starts afresh, because wait_key() counts from zero on each
// call.
int ConsoleInteraction::query(std::string_view title, std::string_view line1,
                              std::string_view line2) {
    clear_progress();
    std::string text = std::string(title) + ":\n  " + shorten_name(line1, QUERY_LINE_WIDTH) +
                       "\n  " + shorten_name(line2, QUERY_LINE_WIDTH) + "\n  (" + message(MSG_YES) +
                       ", " + message(MSG_ALWAYS) + ", " + message(MSG_NO) + ", " +
                       message(MSG_CANCEL) + ")";
    print_line(text);
    for (;;) {
        int key = 0;
        Wait w = wait_key(true, key);
        if (w == Wait::TIMEOUT) {
            timeout_error();
            return ANSWER_CANCEL;
        }
        if (w == Wait::BREAK) return ANSWER_CANCEL;
        int answer = -1;
        if (key == KEY_ESCAPE) {
            answer = ANSWER_CANCEL;
        } else if (key > 0 && key < 0x100) {
            int up = upper_key(key);
            // The answers must be consecutive and start at 0, with their messages in the same
            // order from MSG_YES, as the chosen one is printed as MSG_YES + answer. The cast
            // brings a hot key into the 0 to 255 range of `key`.
            for (int i = ANSWER_YES; i <= ANSWER_CANCEL; i++)
                if (up == uint8_t(answer_hot_key(i))) {
                    answer = i;
                    break;
                }
        }
        if (answer < 0) continue;
        print_line(message(MSG_YES + answer));
        return answer;
    }
}

// Edits a copy, so Escape, a break or a timeout leaves `buffer` as it was. `width` limits typed
// characters only; a longer initial text is kept.
bool ConsoleInteraction::input_line(std::string& buffer, size_t width, std::string_view title,
                                    std::string_view prompt, bool masked) {
    clear_progress();
    print_line(std::string(title) + ":");
    print_line("  " + std::string(prompt));
    std::string text = buffer;
    write_out("\n  " + (masked ? std::string(text.size(), '*') : text));
    area_open_ = false;
    bool first = true;
    Wait result;
    int key = 0;
    for (;;) {
        // Only the first key is timed: someone who has begun typing may take as long as needed.
        result = wait_key(first, key);
        if (result != Wait::KEY) break;
        first = false;
        if (key == KEY_ENTER || key == KEY_ESCAPE) break;
        if (key == KEY_BACKSPACE) {
            if (!text.empty()) {
                text.pop_back();
                write_fd(config_.output_fd, "\b \b");
            }
        } else if (key > 0 && key < 0x100 && accepted_input_char(key) && text.size() < width) {
            text += char(key);
            write_out(masked ? std::string_view("*") : std::string_view(&text.back(), 1));
        }
    }
    print_line("");
    bool entered = result == Wait::KEY && key != KEY_ESCAPE;
    if (entered) buffer = text;
    if (masked) wipe_string(text); // a password leaves no copy here
    if (result == Wait::TIMEOUT) {
        timeout_error();
        return false;
    }
    return entered;
}

// Waits without a time limit; a key, the end of input or a pending error ends it.
void ConsoleInteraction::pause() {
    if (no_pause_ || left_pager_) return;
    print_line(message(MSG_PRESS_ANY_KEY));
    for (;;) {
        if (has_error()) break;
        int k = keys_.read_key(KEY_STEP_MS);
        if (k != KEY_NONE) {
            if (k != KEY_EOF) last_key_ = k;
            // "q" and Escape leave the pager: the rest of the paged text is dropped.
            if (k == 'q' || k == 'Q' || k == KEY_ESCAPE) left_pager_ = true;
            break;
        }
    }
    // Drops keys typed ahead, which would otherwise dismiss the next page unseen.
    poll();
    // Back over the prompt, blank it, and back again: the cursor ends in the first column and the
    // next line takes the prompt's place.
    std::string erase(TERMINAL_LINE, '\b');
    erase.append(TERMINAL_LINE, ' ');
    erase.append(TERMINAL_LINE, '\b');
    write_fd(config_.output_fd, erase);
    at_line_start_ = true;
    line_count_ = 0;
}

int ConsoleInteraction::poll() {
    // Keys typed ahead on a terminal are read and dropped here, as the console gives them no
    // meaning. A pipe's bytes are left alone: they are the answers to the queries to come.
    if (config_.input_terminal) {
        while (keys_.key_waiting()) {
            int k = keys_.read_key(0);
            if (k == KEY_NONE || k == KEY_EOF) break;
            last_key_ = k;
        }
    }
    return error_code();
}

// The remainder is computed anew for each step, 250 ms going as 100, 100 and about 50, so a sleep
// cut short by a signal does not shorten the whole delay. The steady clock ignores changes of the
// system time.
void ConsoleInteraction::delay(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (break_requested()) return;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        ::poll(nullptr, 0, int(left > KEY_STEP_MS ? KEY_STEP_MS : left));
    }
}

void ConsoleInteraction::beep() {
    if (config_.terminal) write_fd(config_.output_fd, "\a");
}

// 0 means no terminal and thus no width to keep to. A configured width goes before the terminal's
// own, and 80 serves when the terminal reports none.
size_t ConsoleInteraction::output_columns() const {
    if (!config_.terminal) return 0;
    if (config_.columns > 0) return size_t(config_.columns);
    struct winsize ws {};
    if (::ioctl(config_.output_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

// Redirected output gets neither the tone nor the delay.
void ConsoleInteraction::alert(int milliseconds) {
    if (!config_.terminal) return;
    beep();
    delay(milliseconds);
}
