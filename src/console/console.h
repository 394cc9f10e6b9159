// The console form of the interaction interface: every question, message, status line,
// progress display and output line goes to standard output / standard error as plain lines,
// and keys come from standard input (a terminal in raw mode, or a pipe whose bytes are keys).
//
// Lines begin with their line feed ("\n" then the text), padded to 74 columns on a terminal
// and to 59 columns otherwise, so a status line leaves columns 59..73 to a 15-column progress
// area that is rewritten in place with backspaces. Queries and input lines wait for keys in
// 100 ms steps and give up after the time-out (tenths of a second; 0 = never); end of input on
// a pipe is a time-out at once. Texts are code page 437 and leave as UTF-8; names are shown with
// control characters as "?".
//
// Every descriptor is injectable, so a unit test can drive the console with pipes and read back
// exactly what it wrote.
#pragma once

#include "platform/interaction.h"
#include "platform/keys.h"

#include <cstdint>
#include <string>
#include <string_view>

struct ConsoleConfig {
    int input_fd = 0;            // keys
    int output_fd = 1;           // output lines, progress, echo
    int error_fd = 2;            // error lines in standard-error mode
    int output_copy_fd = -1;     // receives every output and error line (-1 = none)
    int error_copy_fd = -1;      // receives every error line (-1 = none)
    bool terminal = false;       // output is a terminal: 74-column lines, progress, paging
    bool input_terminal = false; // keys come from a terminal (type-ahead is dropped by poll)
    bool raw_input = false;      // put the input terminal into raw mode (restored at exit)
    bool standard_error_mode = true;
    int timeout_tenths = 600; // query / input line time-out; 0 = none
    int lines_per_page = 25;
    int columns =
        0; // width of the output terminal; 0: asked of the terminal (80 if it cannot tell)

    // The process's own descriptors 0, 1 and 2, with `terminal` and `raw_input` set from
    // isatty() of standard output and standard input (`input_terminal` too).
    static ConsoleConfig standard();
};

class ConsoleInteraction : public Interaction {
  public:
    explicit ConsoleInteraction(const ConsoleConfig& config = ConsoleConfig::standard());
    ~ConsoleInteraction() override;
    ConsoleInteraction(const ConsoleInteraction&) = delete;
    ConsoleInteraction& operator=(const ConsoleInteraction&) = delete;

    int query(std::string_view title, std::string_view line1, std::string_view line2) override;
    bool input_line(std::string& buffer, size_t width, std::string_view title,
                    std::string_view prompt, bool masked) override;
    void message_box(std::string_view title, std::string_view line1,
                     std::string_view line2) override;
    void error_box(std::string_view line1, std::string_view line2) override;
    void notice(std::string_view title, std::string_view text) override;
    void status(std::string_view text, std::string_view name, bool no_indent) override;
    // Refreshes the progress area (terminal only, and only after a status line). While not
    // `finished` it shows file_done/file_total and, in brackets, done/total as ratios; once
    // `finished`, file_done is taken as the file's packed size and file_total as its unpacked
    // size, and their ratio is shown.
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
    void alert(int milliseconds) override;
    bool pager_left() const override { return left_pager_; }
    // The terminal's width, 0 (no limit) when the output is no terminal.
    size_t output_columns() const override;
    void clear_progress() override;
    // Prints the title and the hint, then takes keys: Ctrl+Z (byte 0x1A) or the end of input
    // ends the text, Escape cancels, Backspace removes the last character unless the cursor
    // stands at the start of an 80-column line, Enter is stored as a line feed, Tab and
    // printable characters are stored and echoed. No time-out: a comment takes its time. On a
    // terminal, Ctrl+Z is a key while the entry lasts (not the stop signal).
    bool enter_comment(std::string_view title, std::string_view hint, std::string& text,
                       size_t max) override;

    // Settings changed by the front ends after start-up.
    // The state both programs begin a run in: no copies of output or error lines (until a log
    // is opened), error lines on standard error, paging as the terminal allows, and a question
    // that gets no answer within `timeout_tenths` taking its default.
    void begin_run(int timeout_tenths) {
        set_output_copy(-1);
        set_error_copy(-1);
        set_standard_error_mode(true);
        set_no_pause(false);
        set_timeout(timeout_tenths);
    }
    void set_no_pause(bool on) { no_pause_ = on || !config_.terminal; }
    bool no_pause() const { return no_pause_; }
    void set_timeout(int tenths) { config_.timeout_tenths = tenths < 0 ? 0 : tenths; }
    int timeout() const { return config_.timeout_tenths; }
    void set_standard_error_mode(bool on) { config_.standard_error_mode = on; }
    void set_output_copy(int fd) { config_.output_copy_fd = fd; }
    void set_error_copy(int fd) { config_.error_copy_fd = fd; }
    bool terminal() const { return config_.terminal; }
    // The key most recently read (KEY_NONE before any).
    int last_key() const { return last_key_; }
    // Lines printed since the last pause.
    int line_count() const { return line_count_; }

  private:
    enum class Wait { KEY, TIMEOUT, BREAK };
    // Waits for one key in 100 ms steps; `timed` applies the time-out.
    Wait wait_key(bool timed, int& key);
    void write_out(std::string_view bytes);
    void write_fd(int fd, std::string_view bytes);
    void emit_line(std::string_view text, bool status_line);
    // Rewrites the progress area: 15 backspaces, then `text` padded or cut to 15 columns.
    void write_area(const std::string& text);
    void timeout_error();

    ConsoleConfig config_;
    KeyReader keys_;
    bool no_pause_ = true;
    int line_count_ = 0;
    bool left_pager_ = false; // "q" or Escape at the page prompt: paged lines are dropped
    bool at_line_start_ = false;
    bool area_open_ = false;      // the cursor stands after the area of a status line
    bool progress_shown_ = false; // the area holds progress text that a clear erases
    std::string last_progress_;
    bool entered_raw_ = false;
    int last_key_ = KEY_NONE;
};
