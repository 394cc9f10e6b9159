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
    // Draws a watching person's attention to an error line just shown (a CRC error): a beep
    // and a pause. The console does this only on a terminal, so that a damaged archive of
    // thousands of entries is not slowed down in a script.
    virtual void alert(int milliseconds) {
        beep();
        delay(milliseconds);
    }
    // "q" or Escape was pressed at the page prompt: the rest of the paged text (a listing)
    // is not wanted. Any output line that is not paged ends this state.
    virtual bool pager_left() const { return false; }
    // Columns a line of output may take, 0 when lines are never cut (output to a pipe or a
    // file, where a name shortened to fit would be lost for good).
    virtual size_t output_columns() const { return 80; }
    // Clears the progress area before other output.
    virtual void clear_progress() {}
    // Typed entry of a comment of at most `max` characters under `title` ("Main comment",
    // "File comment") with the entry hint `hint`; line breaks are stored as line feeds. True
    // with `text` filled when the entry ended normally; false when it was cancelled (`text`
    // emptied). Without a keyboard nothing can be typed: the default cancels.
    virtual bool enter_comment(std::string_view title, std::string_view hint, std::string& text,
                               size_t max) {
        (void)title;
        (void)hint;
        (void)max;
        text.clear();
        return false;
    }

    // Title for message boxes that have none of their own ("Extract", "Test", ...).
    std::string operation_title;
};

// The interface in use (never null once a program has started; tests install their own).
Interaction& ui();
