// A terminal that goes away under a waiting program: koz's full-screen shell and dekoz at an
// overwrite query run on the slave of a pseudo-terminal, the master is closed, and each must
// end soon with the expected code instead of taking the hung-up terminal for "no key yet" and
// spinning on it. Each runs once with SIGHUP delivered and once with SIGHUP blocked, so that
// the end of input alone must end it too.
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using blackbox::ScratchDir;
using koz_test::ArchiveBuilder;

const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";
const std::string kKoz = KOZ_BINARY_DIR "/koz";

// CPU time (user + system) of a running process in clock ticks, from /proc/<pid>/stat.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; i++) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
}

// One program on the slave side of a fresh pseudo-terminal (its controlling terminal, as a
// session leader). The destructor kills it when it is still there.
class PtyProgram {
  public:
    PtyProgram(const std::string& program, const std::vector<std::string>& args,
               const ScratchDir& dir, bool ignore_hangup) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        std::string slave = ptsname(master_);
        std::vector<std::string> argv_s{program};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string home = dir.path(), config = dir / ".config";
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            int s = open(slave.c_str(), O_RDWR);
            if (s < 0) _exit(127);
            ioctl(s, TIOCSCTTY, 0);
            struct winsize ws {};
            ws.ws_col = 80;
            ws.ws_row = 25;
            ioctl(s, TIOCSWINSZ, &ws);
            dup2(s, 0);
            dup2(s, 1);
            dup2(s, 2);
            if (s > 2) close(s);
            close(master_);
            if (chdir(home.c_str()) != 0) _exit(127);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            setenv("TMPDIR", home.c_str(), 1);
            setenv("TERM", "xterm", 1);
            unsetenv("KOZ");
            unsetenv("DEKOZ");
            // A blocked SIGHUP stays blocked through exec and whatever handler is installed.
            sigset_t hup;
            sigemptyset(&hup);
            sigaddset(&hup, SIGHUP);
            sigprocmask(ignore_hangup ? SIG_BLOCK : SIG_UNBLOCK, &hup, nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PtyProgram() {
        if (master_ >= 0) close(master_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads what the program writes until `text` has come (a few seconds at most).
    bool wait_for(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (output_.find(text) != std::string::npos) return true;
            struct pollfd p {
                master_, POLLIN, 0
            };
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, size_t(n));
        }
        return output_.find(text) != std::string::npos;
    }
    const std::string& output() const { return output_; }

    // Closes the master: the terminal is gone for the program.
    void hang_up() {
        close(master_);
        master_ = -1;
    }

    // Waits up to a few seconds for the program to end; its exit code (-1 when it did not
    // end, or ended by a signal) and the CPU time it used in all (`cpu_ms`).
    int wait_exit(long& cpu_ms) {
        cpu_ms = -1;
        for (int i = 0; i < 500; i++) {
            int status = 0;
            struct rusage ru {};
            pid_t r = wait4(pid_, &status, WNOHANG, &ru);
            if (r == pid_) {
                reaped_ = true;
                cpu_ms = ru.ru_utime.tv_sec * 1000 + ru.ru_utime.tv_usec / 1000 +
                         ru.ru_stime.tv_sec * 1000 + ru.ru_stime.tv_usec / 1000;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        long ticks = cpu_ticks(pid_);
        if (ticks >= 0) cpu_ms = ticks * 1000 / sysconf(_SC_CLK_TCK);
        return -1;
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string output_;
};

TEST(TerminalHangup, WaitingProgramsEndWhenTheTerminalGoesAway) {
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        const char* shown; // on the terminal once the program waits for a key
        bool ignore_hangup;
        std::vector<int> codes; // acceptable exit codes
    } cases[] = {
        // Without SIGHUP only the end of input is left: the query times out at once.
        {"dekoz query, SIGHUP blocked",
         kDekoz,
         {"x", "t1.koz"},
         "(Yes, Always, No, Cancel)",
         true,
         {10}},
        // With SIGHUP the break or the end of input, whichever is seen first, ends it.
        {"dekoz query, SIGHUP",
         kDekoz,
         {"x", "t1.koz"},
         "(Yes, Always, No, Cancel)",
         false,
         {10, 255}},
        {"koz shell, SIGHUP blocked", kKoz, {}, "\x1b[", true, {255}},
        {"koz shell, SIGHUP", kKoz, {}, "\x1b[", false, {255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ArchiveBuilder b;
        b.main_header();
        b.stored_file("a.txt", "new content\n");
        ASSERT_TRUE(b.write(dir / "t1.koz"));
        ASSERT_TRUE(blackbox::write_file(dir / "a.txt", "old\n"));
        PtyProgram p(c.program, c.args, dir, c.ignore_hangup);
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for(c.shown)) << p.output();
        // Give the shell a moment to reach its key loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long before = cpu_ticks(p.pid());
        p.hang_up();
        long cpu_ms = 0;
        int code = p.wait_exit(cpu_ms);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
            << "exit code " << code;
        // Spinning through the few seconds waited would cost seconds of CPU time.
        long before_ms = before * 1000 / sysconf(_SC_CLK_TCK);
        EXPECT_LT(cpu_ms - before_ms, 1000) << "CPU ms after the hang-up";
        EXPECT_EQ(*blackbox::read_file(dir / "a.txt"), "old\n");
    }
}

} // namespace
