// The shell's interaction interface. The progress box stands in the middle of the screen:
// window (4, m-7)-(75, m+3), six action lines from row m-5 that scroll up through
// con_copy_row, and on row m+1 a bar of 50 cells with the percentage of the whole operation.
// The terminal is flushed at most every tenth of a second while progress runs.
#include "shell/shell_interaction.h"

#include "platform/keys.h"
#include "platform/process_state.h"
#include "shell/console.h"
#include "shell/dialogs.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"

#include <algorithm>
#include <unistd.h>

namespace {
// The bar covers columns 11 to 60 and the percentage field 62 to 73. A wider BAR takes cells from
// that field, which needs four for "100%".
constexpr int BOX_X1 = 4, BOX_X2 = 75, LINES = 6, BAR = 50;
int box_top() {
    return screen_rows / 2 - 7;
}
std::string shown(std::string_view s) {
    return screen_text(s);
}
} // namespace

int ShellInteraction::query(std::string_view title, std::string_view line1,
                            std::string_view line2) {
    if (break_requested()) return ANSWER_CANCEL;
    int a = query_box(shown(title), shown(line1), shown(line2));
    // A break that arrived while the box was open outranks the answer it returned.
    if (break_requested()) return ANSWER_CANCEL;
    return a;
}

bool ShellInteraction::input_line(std::string& buffer, size_t width, std::string_view title,
                                  std::string_view prompt, bool masked) {
    if (break_requested()) return false;
    size_t w = std::clamp<size_t>(width, 8, 70);
    // The leading :: is needed: the converted strings also fit this method's own parameters, so
    // without it the call would recurse without end.
    return ::input_line(buffer, w, shown(title), shown(prompt), masked);
}

void ShellInteraction::message_box(std::string_view title, std::string_view line1,
                                   std::string_view line2) {
    ::message_box(shown(title.empty() ? std::string_view(operation_title) : title), shown(line1),
                  shown(line2), true);
}

void ShellInteraction::error_box(std::string_view line1, std::string_view line2) {
    std::string_view title =
        operation_title.empty() ? message(MSG_ERROR_TITLE) : std::string_view(operation_title);
    ::message_box(shown(title), shown(line1), shown(line2), true);
}

void ShellInteraction::notice(std::string_view title, std::string_view text) {
    if (slot_ >= 0) { // inside an operation the notice is one of its action lines
        add_line(shown(text));
        con_flush();
        return;
    }
    notice_box(std::max<int>(40, int(text.size()) + 6), shown(title), shown(text));
}

// Saves the screen before anything is drawn and keeps a single slot, so each call needs its
// end_operation before the next begin. A slot_ of 0 or more is what the other methods take as
// "inside an operation".
void ShellInteraction::begin_operation(std::string_view title) {
    title_ = std::string(title);
    operation_title = title_;
    shown_lines_ = 0;
    done_ = total_ = 0;
    box_open_ = false;
    slot_ = con_save_screen_hide_cursor();
}

// Leaves shown_lines_ alone, so showed_progress() still answers for the finished operation.
// Setting slot_ to -1 keeps a repeated call from restoring the screen twice.
void ShellInteraction::end_operation() {
    if (slot_ >= 0) con_restore_screen(slot_);
    slot_ = -1;
    box_open_ = false;
    operation_title.clear();
    con_flush();
}

void ShellInteraction::open_box() {
    if (box_open_) return;
    box_open_ = true;
    int t = box_top();
    draw_dialog(BOX_X1, t, BOX_X2, t + 10, title_.empty() ? message(MSG_ACTIONS_TITLE) : title_);
    con_fill(BOX_X1 + 7, t + 8, BOX_X1 + 6 + BAR, t + 8, col(10), col(14), 0xB0);
}

void ShellInteraction::add_line(const std::string& text) {
    if (slot_ < 0) return; // action lines belong to an operation's box
    open_box();
    int t = box_top();
    int first = t + 2;
    if (shown_lines_ >= LINES) {
        // Rows are copied from the top down, so each one is read before it is overwritten; the
        // reverse order would fill the box with the last line.
        for (int r = 0; r < LINES - 1; r++)
            con_copy_row(BOX_X1 + 2, first + r + 1, BOX_X2 - 1, first + r);
    }
    // shown_lines_ keeps counting past LINES, hence the limit: the third line goes to first + 2,
    // the seventh and later ones to first + 5.
    int row = first + std::min(shown_lines_, LINES - 1);
    con_fill(BOX_X1 + 2, row, BOX_X2 - 2, row, col(10), col(15), ' ');
    con_write_attr(BOX_X1 + 2, row, col(10), col(15), fit_text(text, BOX_X2 - BOX_X1 - 4));
    shown_lines_++;
}

void ShellInteraction::status(std::string_view text, std::string_view name, bool no_indent) {
    if (slot_ < 0) return;
    std::string line = no_indent ? "" : "  ";
    line += shown(text);
    if (!name.empty()) {
        line += ' ';
        line += shown(name);
    }
    add_line(line);
    con_flush();
}

void ShellInteraction::draw_bar() {
    if (!box_open_) return;
    int t = box_top();
    // A total of 0 gives an empty bar instead of a division by zero, and the minimum holds when
    // done exceeds total. For 30 of 80, 30 * 50 / 80 gives 18 cells, and the percentage below is
    // 37.
    int filled = total_ ? int(std::min<uint64_t>(BAR, done_ * BAR / total_)) : 0;
    con_fill(BOX_X1 + 7, t + 8, BOX_X1 + 6 + BAR, t + 8, col(10), col(14), 0xB0);
    if (filled) con_fill(BOX_X1 + 7, t + 8, BOX_X1 + 6 + filled, t + 8, col(10), col(18), 0xDB);
    int pct = total_ ? int(std::min<uint64_t>(100, done_ * 100 / total_)) : 0;
    std::string p = std::to_string(pct) + "%";
    con_fill(BOX_X1 + 8 + BAR, t + 8, BOX_X2 - 2, t + 8, col(10), col(15), ' ');
    con_write_attr(BOX_X1 + 8 + BAR, t + 8, col(10), col(15), p);
}

void ShellInteraction::progress(uint64_t done, uint64_t total, uint64_t, uint64_t, bool) {
    done_ = done;
    total_ = total;
    draw_bar();
    // Only the flush is limited; drawing and poll() run on every call, so Esc is noticed between
    // flushes too.
    long now = time_tenths();
    if (now != last_flush_) {
        last_flush_ = now;
        con_flush();
    }
    poll();
}

void ShellInteraction::result_mark(bool ok) {
    if (!box_open_ || shown_lines_ == 0) return;
    // add_line has already counted the line being marked, hence the - 1: after three lines the
    // mark goes to the third row, after eight to the sixth.
    int row = box_top() + 2 + std::min(shown_lines_ - 1, LINES - 1);
    con_write_attr_right(BOX_X2 - 2, row, col(10), ok ? col(15) : col(12),
                         ok ? message(MSG_CRC_OK) : "!!");
}

void ShellInteraction::print_line(std::string_view text) {
    if (text.empty()) return;
    add_line(shown(text));
}

void ShellInteraction::print_line_paged(std::string_view text) {
    print_line(text);
}

void ShellInteraction::error_line(std::string_view text) {
    if (text.empty()) return;
    if (slot_ < 0) { // outside an operation an error line is a message of its own
        ::message_box(message(MSG_ERROR_TITLE), shown(text), "", true);
        return;
    }
    add_line(shown(text));
}

void ShellInteraction::pause() {}

int ShellInteraction::poll() {
    // Empties the whole key queue: keys other than Esc are dropped, so they don't reach the file
    // list after the operation.
    while (con_key_pending()) {
        int k = con_read_key(0);
        if (k == KEY_NONE) break;
        if (k == KEY_ESCAPE) {
            set_error(ERR_USER_BREAK);
            process().break_flag = 1;
        }
    }
    if (con_quit_requested()) {
        set_error(ERR_USER_BREAK);
        process().break_flag = 1;
    }
    return error_code();
}

void ShellInteraction::delay(int milliseconds) {
    // Shows what was drawn so far before the sleep, even when the delay is zero or negative.
    con_flush();
    if (milliseconds > 0) usleep(useconds_t(milliseconds) * 1000);
}

void ShellInteraction::beep() {
    con_beep();
}

void ShellInteraction::clear_progress() {}
