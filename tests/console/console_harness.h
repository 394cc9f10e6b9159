// Test harness for the console: keys go in through a pipe, and standard output, standard
// error and the two copies are memory files that the test reads back after the calls.
#pragma once

#include "console/console.h"
#include "platform/files.h"
#include "platform/process_state.h"

#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace koz_test {

class ConsoleHarness {
  public:
    // `keys` are written to the pipe; with `close_input` the pipe is closed after them (end
    // of input), otherwise it stays open (nothing more arrives: waits time out).
    explicit ConsoleHarness(std::string_view keys, bool close_input = true, bool terminal = false,
                            int timeout_tenths = 600) {
        int p[2];
        if (::pipe(p) != 0) return;
        in_read_ = p[0];
        in_write_ = p[1];
        if (!keys.empty()) (void)!::write(in_write_, keys.data(), keys.size());
        if (close_input) close_write();
        out_ = ::memfd_create("out", 0);
        err_ = ::memfd_create("err", 0);
        out_copy_ = ::memfd_create("outcopy", 0);
        err_copy_ = ::memfd_create("errcopy", 0);
        ConsoleConfig c;
        c.input_fd = in_read_;
        c.output_fd = out_;
        c.error_fd = err_;
        c.output_copy_fd = out_copy_;
        c.error_copy_fd = err_copy_;
        c.terminal = terminal;
        c.timeout_tenths = timeout_tenths;
        console_ = new ConsoleInteraction(c);
        previous_ = process().ui;
        process().ui = console_;
        reset_process_state();
    }
    ~ConsoleHarness() {
        process().ui = previous_;
        delete console_;
        close_write();
        for (int fd : {in_read_, out_, err_, out_copy_, err_copy_})
            if (fd >= 0) ::close(fd);
        reset_process_state();
    }
    ConsoleHarness(const ConsoleHarness&) = delete;
    ConsoleHarness& operator=(const ConsoleHarness&) = delete;

    ConsoleInteraction& console() { return *console_; }
    // More keys into the (still open) pipe.
    void write_keys(std::string_view keys) {
        if (in_write_ >= 0) (void)!::write(in_write_, keys.data(), keys.size());
    }
    void close_write() {
        if (in_write_ >= 0) ::close(in_write_);
        in_write_ = -1;
    }
    std::string out() const { return contents(out_); }
    std::string err() const { return contents(err_); }
    std::string out_copy() const { return contents(out_copy_); }
    std::string err_copy() const { return contents(err_copy_); }

  private:
    static std::string contents(int fd) {
        std::string s;
        char buf[4096];
        for (;;) {
            ptrdiff_t n = read_fully_at(fd, buf, sizeof buf, s.size());
            if (n <= 0) break;
            s.append(buf, size_t(n));
        }
        return s;
    }

    int in_read_ = -1, in_write_ = -1;
    int out_ = -1, err_ = -1, out_copy_ = -1, err_copy_ = -1;
    ConsoleInteraction* console_ = nullptr;
    Interaction* previous_ = nullptr;
};

// `text` padded with blanks to `width`.
inline std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

} // namespace koz_test
