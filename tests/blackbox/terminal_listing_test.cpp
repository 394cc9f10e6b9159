// Listings on a real terminal (a tmux pane of a chosen width): names are cut only to the
// terminal's width, and "q" or Escape at the page prompt leave the pager, ending the listing
// with its summary and exit code 0.
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;
using koz_test::ArchiveBuilder;

const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";
const std::string kKoz = KOZ_BINARY_DIR "/koz";
const char* const kTmux = "/usr/bin/tmux";

// One tmux server of its own (socket in the scratch directory), killed at the end.
class Tmux {
  public:
    explicit Tmux(const ScratchDir& dir) : dir_(dir), socket_(dir / "tmux.sock") {}
    ~Tmux() { tmux({"kill-server"}); }

    RunResult tmux(std::vector<std::string> args) const {
        RunOptions o;
        o.args = {"-S", socket_, "-f", "/dev/null"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.timeout_ms = 10000;
        return blackbox::run_program(kTmux, o);
    }
    // Starts `command` (a shell command line) in a detached pane of `columns` x 30; its exit
    // code is written to the file "rc" of the scratch directory.
    bool start(const std::string& command, int columns) const {
        std::string line =
            "cd '" + dir_.path() + "' && " + command + "; echo $? > rc.tmp; mv rc.tmp rc; sleep 30";
        RunResult r = tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", "30", line});
        return r.exit_code == 0;
    }
    std::string screen() const { return tmux({"capture-pane", "-p", "-J", "-S", "-200"}).out; }
    bool wait_for(const std::string& text) const {
        for (int i = 0; i < 2000; i++) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The exit code once the command has ended, -1 when it did not end in time.
    int exit_code() const {
        for (int i = 0; i < 2000; i++) {
            if (auto rc = blackbox::read_file(dir_ / "rc")) return std::stoi(*rc);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

  private:
    const ScratchDir& dir_;
    std::string socket_;
};

std::string stored_name(int i) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", i);
    return "deep\\" + std::string(80, 'd') + "\\file-" + number + ".txt";
}

TEST(TerminalListing, NamesFitTheWidthAndQOrEscapeLeaveThePager) {
    if (access(kTmux, X_OK) != 0) GTEST_SKIP() << "no tmux";
    struct Case {
        std::string program;
        const char* key; // tmux key name
    } cases[] = {{kDekoz, "q"}, {kKoz, "Escape"}, {kDekoz, "Escape"}};
    for (const Case& c : cases) {
        ScratchDir dir;
        ArchiveBuilder b;
        b.main_header();
        for (int i = 0; i < 40; i++) b.stored_file(stored_name(i), "x");
        ASSERT_TRUE(b.write(dir / "t.koz"));
        Tmux t(dir);
        ASSERT_TRUE(t.start("XDG_CONFIG_HOME=/nonexistent " + c.program + " v t.koz", 120));
        ASSERT_TRUE(t.wait_for("<-Press any key to continue->")) << t.screen();
        std::string first_page = t.screen();
        t.tmux({"send-keys", c.key});
        EXPECT_EQ(t.exit_code(), 0) << c.key << "\n" << t.screen();
        std::string screen = t.screen();
        // 120 columns leave 75 for the name: "/.." and its last 71 characters.
        std::string whole = "deep/" + std::string(80, 'd') + "/file-00.txt";
        EXPECT_NE(first_page.find(" /.." + whole.substr(whole.size() - 71)), std::string::npos)
            << first_page;
        // The listing ended at the prompt: no further page, the last file never shown.
        EXPECT_EQ(screen.find("file-39.txt"), std::string::npos) << screen;
        EXPECT_NE(screen.find("listed: "), std::string::npos) << screen;
        EXPECT_EQ(screen.find("User break"), std::string::npos) << screen;
    }
}

} // namespace
