// Raw mode of a terminal (a pseudo-terminal here) and its restoration on the ways a process
// ends (normal exit, a terminating signal nobody handles, a crash) and while it is stopped.
#include "platform/keys.h"
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

class Pty : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(::tcgetattr(slave, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        ASSERT_TRUE(before.c_lflag & ECHO);
    }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
    bool raw() {
        struct termios t;
        if (::tcgetattr(slave, &t) != 0) return false;
        return !(t.c_lflag & (ICANON | ECHO));
    }
    bool canonical_with_echo() {
        struct termios t;
        if (::tcgetattr(slave, &t) != 0) return false;
        return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    // Runs `body` in a child that has put the terminal into raw mode; returns its wait status.
    template <class F> int in_child(F body) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (!terminal_enter_raw(slave)) ::_exit(90);
            struct termios t;
            ::tcgetattr(slave, &t);
            if (t.c_lflag & (ICANON | ECHO)) ::_exit(91);
            body();
            ::_exit(92);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    int master = -1, slave = -1;
    struct termios before {};
};

TEST_F(Pty, RawModeAndRestore) {
    EXPECT_TRUE(is_terminal(slave));
    EXPECT_FALSE(is_terminal(-1));
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_FALSE(is_terminal(p[0]));
    EXPECT_FALSE(terminal_enter_raw(p[0]));
    ::close(p[0]);
    ::close(p[1]);

    ASSERT_TRUE(terminal_enter_raw(slave));
    EXPECT_TRUE(terminal_is_raw());
    struct termios t;
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ISIG); // Ctrl+C stays a signal
    terminal_restore();
    EXPECT_FALSE(terminal_is_raw());
    EXPECT_TRUE(canonical_with_echo());
}

TEST_F(Pty, RestoredAtExit) {
    int status = in_child([] { std::exit(0); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(canonical_with_echo());
}

TEST_F(Pty, RestoredOnUnhandledTerminatingSignal) {
    // SIGTERM had its default action when raw mode began, so the restore went in front of it;
    // the signal still ends the process.
    int status = in_child([] { ::raise(SIGTERM); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(canonical_with_echo());
}

TEST_F(Pty, RestoredOnCrash) {
    int status = in_child([] { std::abort(); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_TRUE(canonical_with_echo());
}

// Polls `pid` with waitpid(`flags` | WNOHANG) until it reports, for at most a few seconds (a
// child that never reports is killed and the test fails instead of hanging).
int wait_for(pid_t pid, int flags) {
    for (int i = 0; i < 5000; ++i) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, flags | WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) break;
        struct timespec ms {
            0, 1000000
        };
        ::nanosleep(&ms, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "child " << pid << " did not report";
    return -1;
}

TEST_F(Pty, CtrlZStopsWithTerminalRestoredAndContinuesRaw) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        // A process group of its own below this one, so the group is not orphaned (the
        // kernel drops stop signals sent to an orphaned group).
        ::setpgid(0, 0);
        if (!terminal_enter_raw(slave)) ::_exit(90);
        ::write(ready[1], "r", 1);
        KeyReader keys(slave);
        int k;
        while ((k = keys.read_key(1000)) == KEY_NONE) {
        }
        std::exit(k == 'q' ? 0 : 93); // through the atexit restore
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_TRUE(raw());

    ::kill(pid, SIGTSTP);
    int status = wait_for(pid, WUNTRACED);
    ASSERT_TRUE(status != -1 && WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    EXPECT_TRUE(canonical_with_echo()); // the shell gets its terminal back while stopped

    ::kill(pid, SIGCONT);
    bool raw_again = false;
    for (int i = 0; i < 5000 && !(raw_again = raw()); ++i) {
        struct timespec ms {
            0, 1000000
        };
        ::nanosleep(&ms, nullptr);
    }
    EXPECT_TRUE(raw_again);

    // Still waiting for its key, and a second Ctrl+Z works the same way.
    ::kill(pid, SIGTSTP);
    status = wait_for(pid, WUNTRACED);
    ASSERT_TRUE(status != -1 && WIFSTOPPED(status));
    EXPECT_TRUE(canonical_with_echo());
    ::kill(pid, SIGCONT);
    ASSERT_EQ(::write(master, "q", 1), 1);
    status = wait_for(pid, 0);
    ASSERT_TRUE(status != -1 && WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(canonical_with_echo());
}

} // namespace
