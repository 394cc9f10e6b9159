// The interaction interface: every question, message, status line, progress display and
// output line of the core goes through it. The console form lives in console/console; the
// full-screen shell provides another. Tests plug in a recording implementation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum Answer : int { ANSWER_YES = 0, ANSWER_ALWAYS = 1, ANSWER_NO = 2, ANSWER_CANCEL = 3 };

class Interaction {
  public:
    virtual ~Interaction() = default;

    // Four-way question; returns an Answer.
    virtual int query(std::string_view title, std::string_view line1, std::string_view line2) = 0;
    // Edits `buffer` (prefilled); true on Enter (buffer updated), false on Escape or time-out
    // (buffer unchanged). `masked` echoes "*" per character.
    virtual bool input_line(std::string& buffer, size_t width, std::string_view title,
                            std::string_view prompt, bool masked) = 0;
    virtual void message_box(std::string_view title, std::string_view line1,
                             std::string_view line2) = 0;
    // message_box titled "Error".
    virtual void error_box(std::string_view line1, std::string_view line2) = 0;
    virtual void notice(std::string_view title, std::string_view text) = 0;
    virtual void status(std::string_view text, std::string_view name, bool no_indent) = 0;
    virtual void progress(uint64_t done, uint64_t total, uint64_t file_done, uint64_t file_total,
                          bool finished) = 0;
    virtual void result_mark(bool ok) = 0;
    virtual void print_line(std::string_view text) = 0;
    virtual void print_line_paged(std::string_view text) = 0;
    virtual void error_line(std::string_view text) = 0;
    virtual void pause() = 0;
    // Reads waiting keys; returns the pending error code.
    virtual int poll() = 0;
    virtual void delay(int milliseconds) = 0;
    virtual void beep() {}
    // Clears the progress area before other output.
    virtual void clear_progress() {}

    // Title for message boxes that have none of their own ("Extract", "Test", ...).
    std::string operation_title;
};

// The interface in use (never null once a program has started; tests install their own).
Interaction& ui();
