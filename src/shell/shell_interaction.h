// The full-screen form of the interaction interface: while the shell runs, the questions,
// input lines, messages and notices of the archive operations appear as the toolkit's windows,
// and status lines, progress and result marks as one progress box (a window of action lines
// that scroll, with a bar for the whole operation). Esc, Ctrl+C, SIGTERM and SIGHUP break a
// running operation through the process-wide error code and break flag.
#pragma once

#include "platform/interaction.h"

#include <cstdint>
#include <string>

class ShellInteraction : public Interaction {
  public:
    int query(std::string_view title, std::string_view line1, std::string_view line2) override;
    bool input_line(std::string& buffer, size_t width, std::string_view title,
                    std::string_view prompt, bool masked) override;
    void message_box(std::string_view title, std::string_view line1,
                     std::string_view line2) override;
    void error_box(std::string_view line1, std::string_view line2) override;
    void notice(std::string_view title, std::string_view text) override;
    void status(std::string_view text, std::string_view name, bool no_indent) override;
    void progress(uint64_t done, uint64_t total, uint64_t file_done, uint64_t file_total,
                  bool finished) override;
    void result_mark(bool ok) override;
    void print_line(std::string_view text) override;
    void print_line_paged(std::string_view text) override;
    void error_line(std::string_view text) override;
    void pause() override;
    int poll() override;
    void delay(int milliseconds) override;
    void beep() override;
    void clear_progress() override;

    // Starts an operation: its box title; the box opens with the first status line.
    void begin_operation(std::string_view title);
    // Ends it: the screen under the box is restored.
    void end_operation();
    // An operation showed action lines since begin_operation.
    bool showed_progress() const { return shown_lines_ > 0; }

  private:
    void open_box();
    void add_line(const std::string& text);
    void draw_bar();

    int slot_ = -1;
    bool box_open_ = false;
    std::string title_;
    int shown_lines_ = 0;
    uint64_t done_ = 0, total_ = 0;
    long last_flush_ = 0;
};
