// The full-screen shell driven through a real terminal: each test starts koz in its own tmux
// server (a socket in a scratch directory), types keys with send-keys (SGR mouse reports with
// send-keys -H), reads the screen with capture-pane (-e for colours) and the terminal's state
// with display -p, and checks what a user would see: the start-up screen, moving through
// directories and archives, selection by key and mask, sorting, quick search, dialogs stacked
// and closed, the information panel against "koz v", resizing, Ctrl+C inside an operation,
// SIGTERM and a stop giving the terminal back, and a hostile file name on the screen.
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using blackbox::ScratchDir;

const std::string kKoz = KOZ_BINARY_DIR "/koz";

std::string sq(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Every process below `root` (children first found, then theirs), read from /proc.
std::vector<pid_t> descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of; // (pid, ppid)
    // readdir, not a directory iterator: this runs in ~Shell, where an exception thrown by the
    // iterator (a process ending during the walk) would abort the whole test program.
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    while (const dirent* e = readdir(proc)) {
        std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        if (fields >> state >> ppid) parent_of.emplace_back(pid_t(std::stol(name)), pid_t(ppid));
    }
    closedir(proc);
    std::vector<pid_t> found{root};
    for (size_t i = 0; i < found.size(); i++)
        for (auto [pid, ppid] : parent_of)
            if (ppid == found[i]) found.push_back(pid);
    found.erase(found.begin());
    return found;
}

bool tmux_available() {
    return system("tmux -V >/dev/null 2>&1") == 0;
}

// One koz in one tmux server. The pane runs koz in `cwd` and afterwards prints its exit code
// and whether the terminal is back in canonical, echoing mode.
class Shell {
  public:
    // `interactive`: the pane runs an interactive shell (prompt "ready$ ") instead of koz.
    Shell(const ScratchDir& scratch, const std::string& cwd, const std::string& args = "",
          int cols = 80, int rows = 25, bool interactive = false, const std::string& program = kKoz)
        : sock_(scratch / "tmux.sock") {
        std::string env = "env -u KOZ HOME=" + sq(scratch.path()) +
                          " XDG_CONFIG_HOME=" + sq(scratch / ".config") +
                          " TMPDIR=" + sq(scratch.path());
        std::string script = "cd " + sq(cwd) + " && " + env + " " + sq(program) + " " + args +
                             "; echo EXIT:$?; stty -a | grep -o -- '-icanon\\|-echo ' | tr -d "
                             "'\\n'; echo :STTY; sleep 60";
        if (interactive)
            script = "cd " + sq(cwd) + " && " + env + " PS1='ready$ ' ENV=/dev/null sh -i";
        tmux("-f /dev/null new-session -d -x " + std::to_string(cols) + " -y " +
             std::to_string(rows) + " " + sq(script));
    }
    // Ends every process that ran under the tmux server (koz, the pane's shell, its sleep),
    // also when the test failed before koz ended, and then the server: nothing is left
    // running. They are killed before the server goes, so no hang-up reaches a koz on its way
    // out (a sanitizer's leak check at exit, stopping the process, spins for ever when the
    // hang-up's SIGCONT cancels that stop).
    ~Shell() {
        std::vector<pid_t> left;
        std::istringstream panes(tmux("list-panes -a -F '#{pane_pid}'"));
        for (std::string pid; std::getline(panes, pid);) {
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            pid_t p = pid_t(std::stol(pid));
            left.push_back(p);
            std::vector<pid_t> below = descendants(p);
            left.insert(left.end(), below.begin(), below.end());
        }
        for (auto p = left.rbegin(); p != left.rend(); ++p) kill(*p, SIGKILL);
        tmux("kill-server");
    }

    std::string tmux(const std::string& args) const {
        return run("tmux -S " + sq(sock_) + " " + args + " 2>/dev/null");
    }
    void keys(const std::string& k) const { tmux("send-keys " + k); }
    void literal(const std::string& text) const { tmux("send-keys -l " + sq(text)); }
    void hex(const std::string& bytes) const {
        std::string h;
        char b[4];
        for (unsigned char c : bytes) {
            std::snprintf(b, sizeof b, "%02x ", c);
            h += b;
        }
        tmux("send-keys -H " + h);
    }
    std::string screen() const { return tmux("capture-pane -p"); }
    std::string colours() const { return tmux("capture-pane -p -e"); }
    std::string line(int row) const {
        std::istringstream in(screen());
        std::string l;
        for (int i = 0; i <= row && std::getline(in, l); i++) {
        }
        return l;
    }
    std::string state(const std::string& format) const {
        std::string s = tmux("display -p " + sq(format));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Waits until the screen contains `text` (at most 20 seconds: a loaded machine may be slow).
    bool wait_for(const std::string& text, int ms = 20000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "screen never showed \"" << text << "\":\n" << screen();
        return false;
    }
    // Waits until the screen no longer contains `text`.
    bool wait_gone(const std::string& text, int ms = 20000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (screen().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "screen still shows \"" << text << "\":\n" << screen();
        return false;
    }
    // Waits until `done` holds (at most 20 seconds: a loaded machine may be slow); false when it
    // never did.
    bool until(const std::function<bool()>& done, int ms = 20000) const {
        for (int waited = 0; waited < ms; waited += 20) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "condition never held; the screen:\n" << screen();
        return false;
    }
    // Waits until the screen stops changing (the shell drew everything it was asked to).
    std::string settled() const {
        std::string last = screen();
        for (int i = 0; i < 100; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::string now = screen();
            if (now == last) return now;
            last = now;
        }
        return last;
    }
    // The koz process (the pane's shell's child).
    int koz_pid() const {
        std::string pane = state("#{pane_pid}");
        std::ifstream in("/proc/" + pane + "/task/" + pane + "/children");
        int pid = 0;
        in >> pid;
        return pid;
    }

  private:
    std::string sock_;
};

// The row of the list whose text contains `name` (-1 when none).
int row_of(const std::string& screen, const std::string& name) {
    std::istringstream in(screen);
    std::string l;
    for (int r = 0; std::getline(in, l); r++)
        if (l.find(name) != std::string::npos) return r;
    return -1;
}

// The screen row the cursor bar stands on: the list row that starts with the cursor
// background (bright cyan, 106) right after the frame.
int cursor_row(const Shell& sh) {
    std::istringstream in(sh.colours());
    std::string l;
    for (int r = 0; std::getline(in, l); r++) {
        size_t at = l.find("\x1b[106m");
        if (r >= 2 && at != std::string::npos && at < 16) return r;
    }
    return -1;
}

// The screen without the rows that show figures of the machine (free memory, free space).
std::string without_figures(const std::string& screen) {
    std::istringstream in(screen);
    std::string l, out;
    for (int r = 0; std::getline(in, l); r++)
        if (r != 3 && r != 8 && r != 23) out += l + "\n";
    return out;
}

class KozShell : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(blackbox::write_file(dir_ / "work/alpha.txt", "alpha\n"));
        ASSERT_TRUE(blackbox::write_file(dir_ / "work/beta.txt", std::string(3000, 'b')));
        ASSERT_TRUE(blackbox::write_file(dir_ / "work/gamma.c", std::string(20000, 'g')));
        ASSERT_TRUE(blackbox::write_file(dir_ / "work/sub/inner.txt", "inner\n"));
        koz_test::ArchiveBuilder a;
        a.main_header()
            .directory("docs")
            .stored_file("docs\\readme.txt", "read me\n")
            .stored_file("docs\\deep\\x.txt", "x\n")
            .stored_file("top.txt", "top level file\n");
        ASSERT_TRUE(a.write(dir_ / "work/arc.koz"));
        work_ = dir_ / "work";
    }
    ScratchDir dir_;
    std::string work_;
};

TEST_F(KozShell, StartUpScreen) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    std::string s = sh.settled();
    EXPECT_EQ(sh.line(24),
              "1Help   2Add    3View   4Fresh  5Copy   6Move   7MkDir  8Delete 9Option 10Quit");
    EXPECT_NE(sh.line(0).find(" " + work_ + " "), std::string::npos) << s;
    EXPECT_NE(sh.line(1).find("KOZ-ARCHIVER v2.0b4"), std::string::npos);
    // ".." first, then directories, archives (ArangeArcs), then files by name.
    EXPECT_LT(row_of(s, "UP--DIR"), row_of(s, "SUB-DIR"));
    EXPECT_LT(row_of(s, "SUB-DIR"), row_of(s, " arc      koz"));
    EXPECT_LT(row_of(s, " arc      koz"), row_of(s, " alpha    txt"));
    EXPECT_LT(row_of(s, " alpha    txt"), row_of(s, " beta     txt"));
    EXPECT_LT(row_of(s, " beta     txt"), row_of(s, " gamma    c"));
    EXPECT_NE(s.find("Make always solid             Enabled"), std::string::npos);
    EXPECT_EQ(cursor_row(sh), 2); // on ".."
    sh.keys("C-c");               // outside an operation Ctrl+C means nothing to the shell
    sh.keys("Down Down");         // on arc.koz: the idle work shows what the file holds
    ASSERT_TRUE(sh.wait_for("Archive arc.koz"));
    EXPECT_NE(sh.line(10).find("Type KOZ"), std::string::npos);
    EXPECT_EQ(sh.state("#{alternate_on} #{cursor_flag} #{mouse_sgr_flag}"), "1 0 1");
    sh.keys("F10");
    ASSERT_TRUE(sh.wait_for("EXIT:0"));
    EXPECT_TRUE(sh.wait_for(":STTY"));
    EXPECT_EQ(sh.state("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
    EXPECT_EQ(sh.screen().find("-icanon"), std::string::npos);
}

TEST_F(KozShell, MovingThroughDirectoriesAndArchives) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    sh.keys("Down Enter"); // into sub
    ASSERT_TRUE(sh.wait_for(" inner    txt"));
    EXPECT_NE(sh.line(0).find(work_ + "/sub"), std::string::npos);
    sh.keys("BSpace"); // back up: the cursor on the directory just left
    ASSERT_TRUE(sh.wait_for(" gamma"));
    std::string s = sh.settled();
    EXPECT_EQ(cursor_row(sh), row_of(s, "SUB-DIR"));
    sh.keys("Down Enter"); // into arc.koz like a directory
    ASSERT_TRUE(sh.wait_for("Archive type"));
    s = sh.settled();
    EXPECT_NE(sh.line(0).find(work_ + "/arc.koz"), std::string::npos);
    EXPECT_NE(sh.line(24).find("2Extr"), std::string::npos);
    EXPECT_NE(row_of(s, " docs"), -1);
    EXPECT_NE(row_of(s, " top      txt"), -1);
    sh.keys("Down Enter"); // docs: readme.txt and the directory deep
    ASSERT_TRUE(sh.wait_for(" readme   txt"));
    s = sh.settled();
    EXPECT_NE(sh.line(0).find("arc.koz/docs"), std::string::npos);
    EXPECT_NE(row_of(s, " deep"), -1);
    EXPECT_EQ(row_of(s, " top      txt"), -1);
    // F2 on a file inside an archive directory: it lands in the second directory itself.
    sh.keys("End F2");
    for (int i = 0; i < 1000 && !blackbox::file_exists(work_ + "/readme.txt"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(blackbox::read_file(work_ + "/readme.txt").value_or(""), "read me\n");
    EXPECT_FALSE(blackbox::file_exists(work_ + "/docs/readme.txt"));
    ASSERT_TRUE(sh.wait_gone("Extract"));
    sh.keys("BSpace");
    ASSERT_TRUE(sh.wait_for(" top      txt"));
    sh.keys("Escape"); // leaves the archive, does not quit
    ASSERT_TRUE(sh.wait_for(" gamma"));
    s = sh.settled();
    EXPECT_EQ(cursor_row(sh), row_of(s, " arc      koz"));
    sh.keys("Escape"); // in a directory Esc quits
    ASSERT_TRUE(sh.wait_for("EXIT:0"));
}

TEST_F(KozShell, SelectionByKeyAndMask) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    sh.literal("+");
    ASSERT_TRUE(sh.wait_for("Enter file-mask."));
    EXPECT_NE(sh.screen().find("Select files"), std::string::npos);
    sh.literal("*.txt");
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_for(" 3.006 bytes in 2 files "));
    sh.keys("End Insert"); // gamma.c joins
    ASSERT_TRUE(sh.wait_for(" 23.006 bytes in 3 files "));
    sh.literal("-");
    ASSERT_TRUE(sh.wait_for("Unselect files"));
    sh.keys("Enter"); // the last mask given (*.txt) again
    ASSERT_TRUE(sh.wait_for(" 20.000 bytes in 1 file "));
    sh.literal("*");                                // invert: every entry but ".." and gamma.c
    ASSERT_TRUE(sh.wait_for(" bytes in 4 files ")); // sub, arc.koz, alpha, beta
    // The selected entries are drawn in the selection colour (yellow, 93).
    std::string c = sh.colours();
    EXPECT_NE(c.find("\x1b[93m alpha"), std::string::npos) << c;
    EXPECT_EQ(c.find("\x1b[93m gamma"), std::string::npos) << c;
}

TEST_F(KozShell, SortingAndQuickSearch) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    auto above = [&sh](const char* a, const char* b) {
        std::string s = sh.screen();
        return row_of(s, a) != -1 && row_of(s, a) < row_of(s, b);
    };
    sh.keys("C-F6"); // by size, larger first
    ASSERT_TRUE(sh.until([&] { return above(" gamma    c", " beta     txt"); }));
    EXPECT_TRUE(above(" beta     txt", " alpha    txt"));
    sh.keys("C-F3"); // by name again
    ASSERT_TRUE(sh.until([&] { return above(" alpha    txt", " gamma    c"); }));
    sh.literal("be");
    ASSERT_TRUE(sh.wait_for("\xe2\x95\x91 be "));
    ASSERT_TRUE(sh.until([&] { return cursor_row(sh) == row_of(sh.screen(), " beta     txt"); }));
    sh.literal("zz"); // no such name: cursor and text stay
    sh.settled();
    EXPECT_EQ(cursor_row(sh), row_of(sh.screen(), " beta     txt"));
    EXPECT_NE(sh.screen().find("be "), std::string::npos);
    sh.keys("Escape");
    ASSERT_TRUE(sh.wait_gone("Search"));
    EXPECT_EQ(cursor_row(sh), row_of(sh.screen(), " beta     txt"));
}

TEST_F(KozShell, DialogOnDialogClosedAgainAndCtrlCInsideAnOperation) {
    ASSERT_TRUE(blackbox::write_file(dir_ / "work/top.txt", "keep me"));
    Shell sh(dir_, work_, "arc.koz"); // started on the archive
    ASSERT_TRUE(sh.wait_for("Archive type"));
    std::string before = sh.settled();
    sh.keys("End F2"); // extract top.txt into the directory, where it exists
    ASSERT_TRUE(sh.wait_for("Overwrite"));
    std::string s = sh.screen();
    EXPECT_NE(s.find("Extract"), std::string::npos); // the progress box under the query
    EXPECT_NE(s.find("Always"), std::string::npos);
    sh.keys("C-c"); // Ctrl+C inside the operation: the query answers Cancel, the run breaks
    ASSERT_TRUE(sh.wait_for("User break"));
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_gone("User break"));
    // Both windows gone, the screen as it was.
    EXPECT_EQ(without_figures(sh.settled()), without_figures(before));
    EXPECT_EQ(blackbox::read_file(work_ + "/top.txt").value_or(""), "keep me");
    sh.keys("F2"); // now answered "Yes": the file is extracted
    ASSERT_TRUE(sh.wait_for("Overwrite"));
    sh.keys("y");
    ASSERT_TRUE(sh.wait_gone("Overwrite"));
    for (int i = 0;
         i < 1000 && blackbox::read_file(work_ + "/top.txt").value_or("") != "top level file\n";
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(blackbox::read_file(work_ + "/top.txt").value_or(""), "top level file\n");
    EXPECT_NE(sh.screen().find("Archive type"), std::string::npos); // still running
}

TEST_F(KozShell, InformationPanelAgreesWithVerboseListing) {
    std::string v = run("cd " + sq(work_) + " && " + sq(kKoz) +
                        " a -m5 made.koz alpha.txt beta.txt gamma.c >/dev/null 2>&1 && " +
                        sq(kKoz) + " v made.koz 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        v, m,
        std::regex("listed: (\\d+) files, totaling ([0-9.]+) bytes \\(compressed ([0-9.]+)\\)")))
        << v;
    Shell sh(dir_, work_, "made.koz");
    ASSERT_TRUE(sh.wait_for("Host OS"));
    std::string s = sh.settled();
    EXPECT_NE(s.find(std::regex_replace(std::string("Files @"), std::regex("@"), "")),
              std::string::npos);
    auto value_of = [&](const std::string& label) {
        std::string l = sh.line(row_of(s, label));
        std::smatch f;
        std::regex_search(l, f, std::regex(label + " +([^ ]+) "));
        return f.size() > 1 ? f[1].str() : std::string();
    };
    EXPECT_EQ(value_of("Files"), m[1].str());
    EXPECT_EQ(value_of("Total length"), m[2].str());
    EXPECT_EQ(value_of("Packed length"), m[3].str());
    EXPECT_EQ(value_of("Solid"), "Yes");
    EXPECT_EQ(value_of("Host OS"), "Linux");
}

TEST_F(KozShell, ResizeRedrawsAndTheTallLayoutUsesTheFullHeight) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    sh.tmux("resize-window -x 100 -y 40");
    sh.settled();
    EXPECT_NE(sh.line(24).find("10Quit"), std::string::npos); // 25-row layout
    sh.keys("M-F9");                                          // EgaMode: the terminal's full height
    ASSERT_TRUE(sh.until([&] { return sh.line(39).find("10Quit") != std::string::npos; }));
    EXPECT_EQ(sh.line(24).find("10Quit"), std::string::npos);
    sh.tmux("resize-window -x 60 -y 20"); // too small: a note only
    ASSERT_TRUE(sh.wait_for("needs a terminal of at least 80"));
    sh.tmux("resize-window -x 80 -y 30");
    ASSERT_TRUE(sh.until([&] { return sh.line(29).find("10Quit") != std::string::npos; }));
    EXPECT_EQ(sh.screen().find("needs a terminal"), std::string::npos);
}

TEST_F(KozShell, TerminationGivesTheTerminalBack) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    int pid = sh.koz_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(sh.wait_for(":STTY"));
    std::string s = sh.screen();
    EXPECT_NE(s.find("EXIT:255"), std::string::npos) << s;
    EXPECT_EQ(s.find("-icanon"), std::string::npos) << s; // canonical and echoing again
    EXPECT_EQ(sh.state("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
}

TEST_F(KozShell, CrashSignalGivesTheTerminalBack) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    int pid = sh.koz_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGSEGV), 0);
    ASSERT_TRUE(sh.wait_for(":STTY"));
    std::string s = sh.screen();
    EXPECT_NE(s.find("EXIT:139"), std::string::npos) << s; // the default action still ends it
    EXPECT_EQ(s.find("-icanon"), std::string::npos) << s;
    EXPECT_EQ(sh.state("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
}

TEST_F(KozShell, CtrlZStopsWithTheTerminalGivenBackAndFgRedraws) {
    // An interactive shell with job control runs koz, as a user's would.
    Shell sh(dir_, work_, "", 80, 25, true);
    ASSERT_TRUE(sh.wait_for("ready$"));
    sh.literal(sq(kKoz));
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_for("10Quit"));
    sh.keys("C-z");
    for (int i = 0; i < 1000 && sh.state("#{alternate_on}") != "0"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sh.state("#{alternate_on} #{cursor_flag} #{mouse_any_flag}"), "0 1 0");
    sh.literal("stty -a | grep -c -- -icanon; fg");
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_for("10Quit"));
    EXPECT_EQ(sh.state("#{alternate_on} #{mouse_sgr_flag}"), "1 1");
    EXPECT_NE(sh.line(1).find("KOZ-ARCHIVER"), std::string::npos);
    sh.keys("F10");
    ASSERT_TRUE(sh.wait_for("ready$"));
    EXPECT_EQ(sh.state("#{alternate_on}"), "0");
}

TEST_F(KozShell, MouseClicksAndKeyBar) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    std::string s = sh.settled();
    int beta = row_of(s, " beta     txt");
    ASSERT_GT(beta, 0);
    std::string at = std::to_string(5) + ";" + std::to_string(beta + 1);
    sh.hex("\x1b[<0;" + at + "M\x1b[<0;" + at + "m"); // left click on beta.txt
    EXPECT_TRUE(sh.until([&] { return cursor_row(sh) == beta; }));
    sh.hex("\x1b[<2;" + at + "M\x1b[<2;" + at + "m"); // right click marks it
    ASSERT_TRUE(sh.wait_for(" 3.000 bytes in 1 file "));
    sh.hex("\x1b[<8;46;25M\x1b[<8;46;25m"); // column 45 with Alt held: Alt+F6
    ASSERT_TRUE(sh.wait_for("Alt+F6 MkMove"));
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_gone("Alt+F6 MkMove"));
    sh.hex("\x1b[<65;5;10M"); // the wheel moves the cursor down
    EXPECT_TRUE(sh.until([&] { return cursor_row(sh) == beta + 1; }));
    int sub = row_of(s, " sub ");
    std::string on_sub = "5;" + std::to_string(sub + 1);
    sh.hex("\x1b[<0;" + on_sub + "M\x1b[<0;" + on_sub + "m\x1b[<0;" + on_sub + "M\x1b[<0;" +
           on_sub + "m"); // a double click enters
    ASSERT_TRUE(sh.wait_for(" inner    txt"));
    sh.hex("\x1b[<0;75;25M\x1b[<0;75;25m"); // "10Quit" on the key bar
    ASSERT_TRUE(sh.wait_for("EXIT:0"));
}

TEST_F(KozShell, HostileFileNameIsShownAsGlyphs) {
    // A clear-screen sequence, a bell, a lone C1 introducer and a title-setting sequence.
    ASSERT_TRUE(blackbox::write_file(work_ + "/\x1b[2J\a\x9b.c", "data"));
    ASSERT_TRUE(blackbox::write_file(work_ + "/\x1b]2;pwned\a.h", "data"));
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    std::string s = sh.settled();
    EXPECT_NE(s.find(" \xe2\x86\x90[2J\xe2\x80\xa2\xc2\xa2   c  "), std::string::npos) << s;
    EXPECT_NE(s.find(" \xe2\x86\x90]2;pwn\x60 h  "), std::string::npos) << s;
    EXPECT_NE(sh.state("#{pane_title}"), "pwned");
    EXPECT_NE(s.find("KOZ-ARCHIVER"), std::string::npos); // the screen was not cleared
    sh.keys("End");
    ASSERT_TRUE(sh.wait_for("10Quit"));
    EXPECT_NE(sh.state("#{pane_title}"), "pwned");
}

TEST_F(KozShell, AltAndCtrlKeyBarsHelpAndKeysNotBuiltYet) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    std::string start = sh.settled();
    sh.keys("C-a"); // the Alt set and the hot-key window
    ASSERT_TRUE(sh.wait_for("Hotkeys"));
    EXPECT_EQ(sh.line(24),
              "1Drive  2Solid  3SFX    4Update 5MkCopy 6MkMove 7MkArch 8Repair 9EGA-M. 10");
    EXPECT_NE(sh.screen().find("Alt+X   Exit KOZ"), std::string::npos);
    sh.keys("F3"); // latched Alt: Alt+F3; the window goes before the key acts
    ASSERT_TRUE(sh.wait_for("Alt+F3 SFX"));
    EXPECT_EQ(sh.screen().find("Hotkeys"), std::string::npos) << sh.screen();
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_gone("Alt+F3 SFX"));
    EXPECT_TRUE(sh.until([&] { return without_figures(sh.screen()) == without_figures(start); }));
    sh.keys("C-a");
    ASSERT_TRUE(sh.wait_for("Hotkeys"));
    sh.keys("C-a"); // the Ctrl set; the window goes
    ASSERT_TRUE(sh.wait_gone("Hotkeys"));
    EXPECT_EQ(sh.line(24),
              "1KOZDOC 2       3Name   4Extens 5Time   6Size   7Unsort 8       9       10");
    sh.keys("F6"); // latched Ctrl: sort by size
    ASSERT_TRUE(sh.until([&] {
        std::string s = sh.screen();
        return row_of(s, " gamma    c") < row_of(s, " alpha    txt");
    }));
    sh.keys("C-F3");
    // Normal bar, name order, nothing left over.
    EXPECT_TRUE(sh.until([&] { return without_figures(sh.screen()) == without_figures(start); }));
    sh.keys("F1");
    ASSERT_TRUE(sh.wait_for("Help - page"));
    EXPECT_NE(sh.screen().find("Ctrl+A   shows the Alt key bar"), std::string::npos);
    sh.keys("Escape");
    ASSERT_TRUE(sh.wait_gone("Help - page"));
    sh.keys("F3");
    ASSERT_TRUE(sh.wait_for("Operation not available in this version:"));
    EXPECT_NE(sh.screen().find("F3 View"), std::string::npos);
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_gone("not available"));
    sh.keys("M-F1"); // the drive table: home first, then the mounted file systems
    ASSERT_TRUE(sh.wait_for("Select drive"));
    EXPECT_NE(sh.screen().find(" " + dir_.path() + " "), std::string::npos);
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_gone("Select drive"));
    sh.settled();
    EXPECT_NE(sh.line(0).find(" " + dir_.path() + " "), std::string::npos);
    EXPECT_NE(row_of(sh.screen(), " work"), -1);
}

TEST_F(KozShell, AddFromADirectoryAndTheSecondDirectory) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    sh.keys("Down Enter"); // sub
    ASSERT_TRUE(sh.wait_for(" inner    txt"));
    sh.keys("BTab BSpace"); // the second directory := sub, then back up
    ASSERT_TRUE(sh.wait_for(" gamma"));
    sh.settled();
    EXPECT_NE(sh.line(22).find("/work/sub"), std::string::npos) << sh.screen();
    sh.keys("End F2"); // gamma.c into an archive in the second directory
    ASSERT_TRUE(sh.wait_for("Enter name of archive to add to."));
    EXPECT_NE(sh.screen().find(work_ + "/sub/gamma.koz"), std::string::npos);
    sh.keys("Enter");
    for (int i = 0; i < 1000 && !blackbox::file_exists(work_ + "/sub/gamma.koz"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sh.wait_gone("Add to archive"));
    std::string l = run(sq(kKoz) + " l " + sq(work_ + "/sub/gamma.koz") + " 2>&1");
    EXPECT_NE(l.find("gamma.c"), std::string::npos) << l;
    EXPECT_NE(l.find("listed: 1 files"), std::string::npos) << l;
    sh.keys("F5"); // copying is not built yet
    ASSERT_TRUE(sh.wait_for("F5 Copy"));
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_gone("F5 Copy"));
    sh.keys("Tab"); // now in sub, with the new archive
    ASSERT_TRUE(sh.wait_for(" gamma    koz"));
    EXPECT_NE(sh.line(0).find("/work/sub "), std::string::npos);
    // The same directory reached through a symbolic link is still the same directory.
    ASSERT_EQ(symlink((work_ + "/sub").c_str(), (work_ + "/link").c_str()), 0);
    sh.keys("Tab"); // back in work, read again: "link" is there
    ASSERT_TRUE(sh.wait_for(" link"));
    // link (a directory by its target) sorts before sub: enter it, make it the second
    // directory, go back and into sub.
    sh.keys("Home Down Enter");
    ASSERT_TRUE(sh.wait_for("/work/link "));
    sh.keys("BTab BSpace");
    ASSERT_TRUE(sh.wait_for(" gamma    c"));
    sh.keys("Down Enter");
    ASSERT_TRUE(sh.wait_for("/work/sub "));
    sh.settled();
    EXPECT_NE(sh.line(22).find("/work/link"), std::string::npos) << sh.screen();
    sh.keys("F5"); // on "..": nothing to copy, nothing happens
    sh.keys("Down F5");
    ASSERT_TRUE(sh.wait_for("Directories are equal."));
}

TEST_F(KozShell, ReReadKeepsSelectionsOnlyForUnchangedNamesAndLeavesVanishedDirectories) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    sh.keys("Down Down Down Insert"); // alpha.txt
    ASSERT_TRUE(sh.wait_for(" 6 bytes in 1 file "));
    sh.keys("Tab Tab"); // both locations read again: same names, same selection
    sh.settled();
    EXPECT_NE(sh.screen().find(" 6 bytes in 1 file "), std::string::npos);
    ASSERT_TRUE(blackbox::write_file(work_ + "/delta.txt", "new"));
    sh.keys("Tab Tab"); // a new name: the selection is gone
    ASSERT_TRUE(sh.wait_for(" delta    txt"));
    EXPECT_TRUE(sh.wait_gone("bytes in"));
    sh.keys("Home Down Enter");
    ASSERT_TRUE(sh.wait_for(" inner    txt"));
    blackbox::remove_tree(work_ + "/sub");
    sh.keys("Tab Tab"); // the location vanished: one level up
    ASSERT_TRUE(sh.wait_for(" delta    txt"));
    sh.settled();
    EXPECT_NE(sh.line(0).find(" " + work_ + " "), std::string::npos) << sh.screen();
    EXPECT_EQ(row_of(sh.screen(), "SUB-DIR"), -1);
}

TEST_F(KozShell, ContentDetectionFindsASelfExtractorWhileIdle) {
    // A koz of its own with "DetectArcs = 2" in its KOZ.CFG (the program directory's).
    std::string bin = dir_ / "bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    std::string copy = bin + "/koz";
    ASSERT_EQ(system(("cp " + sq(kKoz) + " " + sq(copy)).c_str()), 0);
    ASSERT_TRUE(blackbox::write_file(bin + "/KOZ.CFG", "[Display]\r\nDetectArcs = 2\r\n"));
    koz_test::ArchiveBuilder sfx;
    sfx.stub_elf(2000).main_header().stored_file("inside.txt", "packed\n");
    ASSERT_TRUE(sfx.write(work_ + "/zsetup.exe"));
    ASSERT_TRUE(blackbox::write_file(work_ + "/plain.exe", std::string(5000, 'p')));
    Shell sh(dir_, work_, "", 80, 25, false, copy);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    // Once found, zsetup.exe is an archive: grouped with arc.koz, before every plain file.
    for (int i = 0; i < 1000; i++) {
        std::string s = sh.screen();
        if (row_of(s, " zsetup   exe") != -1 && row_of(s, " zsetup   exe") < row_of(s, " alpha"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string s = sh.settled();
    EXPECT_LT(row_of(s, " zsetup   exe"), row_of(s, " alpha    txt")) << s;
    EXPECT_GT(row_of(s, " plain    exe"), row_of(s, " gamma    c")) << s;
    sh.keys("End");
    sh.settled();
    sh.keys("Home Down Down Down Enter"); // .., sub, arc.koz, zsetup.exe: entered as an archive
    ASSERT_TRUE(sh.wait_for(" inside   txt"));
    EXPECT_NE(sh.screen().find("SelFeXtracting        Yes"), std::string::npos) << sh.screen();
}

TEST_F(KozShell, HotKeySettingsAndPanelClicks) {
    Shell sh(dir_, work_);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    sh.keys("M-p"); // password: asked twice, shown as stars only
    ASSERT_TRUE(sh.wait_for("Enter password."));
    sh.literal("s3cret");
    sh.settled();
    EXPECT_EQ(sh.screen().find("s3cret"), std::string::npos);
    EXPECT_NE(sh.screen().find("******"), std::string::npos);
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_for("Reenter password."));
    sh.literal("s3cre7");
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_for("Passwords do not match."));
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_gone("Passwords do not match."));
    EXPECT_NE(sh.screen().find("Encrypt files with password  Disabled"), std::string::npos);
    sh.keys("M-p");
    ASSERT_TRUE(sh.wait_for("Enter password."));
    sh.literal("s3cret");
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_for("Reenter password."));
    sh.literal("s3cret");
    sh.keys("Enter");
    ASSERT_TRUE(sh.wait_for("Encrypt files with password   Enabled"));
    sh.keys("M-m"); // compression level menu: B is "Best"
    ASSERT_TRUE(sh.wait_for("Set compression level"));
    sh.literal("b");
    ASSERT_TRUE(sh.wait_for("Compression level                Best"));
    sh.keys("M-d"); // dictionary menu: "2" is the first item starting with 2, 256K
    ASSERT_TRUE(sh.wait_for("Select dictionary size"));
    sh.literal("2");
    ASSERT_TRUE(sh.wait_for("Dictionary size                  256K"));
    sh.hex("\x1b[<0;50;15M\x1b[<0;50;15m"); // a click on "Make always solid" toggles it
    ASSERT_TRUE(sh.wait_for("Make always solid            Disabled"));
    std::string colour = sh.colours();
    EXPECT_NE(colour.find("\x1b[44m"), std::string::npos); // blue panels in colour
    sh.keys("M-c");                                        // black and white: none
    EXPECT_TRUE(sh.until([&] { return sh.colours().find("\x1b[44m") == std::string::npos; }));
}

TEST(KozShellList, KeyAccelerationOnlyWhileKeysComeFast) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    std::string many = dir / "many";
    for (int i = 0; i < 300; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%03d.txt", i);
        ASSERT_TRUE(blackbox::write_file(many + name, "x"));
    }
    Shell sh(dir, many);
    ASSERT_TRUE(sh.wait_for("10Quit"));
    // The name on the cursor row ("f123").
    auto cursor_name = [&sh]() {
        int r = cursor_row(sh);
        std::string l = r < 0 ? "" : sh.line(r);
        size_t at = l.find(" f");
        return at == std::string::npos ? std::string() : l.substr(at + 1, 4);
    };
    sh.tmux("send-keys -N 40 Down"); // a burst, as a held key sends: the steps grow
    std::string last;
    ASSERT_TRUE(sh.until([&] {
        std::string now = sh.settled();
        bool same = now == last;
        last = now;
        return same;
    }));
    std::string far = cursor_name();
    ASSERT_FALSE(far.empty());
    EXPECT_GT(std::stoi(far.substr(1)), 40) << far; // more than 40 entries for 40 keys
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sh.keys("Down"); // after a pause one key is one entry again
    std::string next = "f" + std::to_string(std::stoi(far.substr(1)) + 1);
    while (next.size() < 4) next.insert(1, "0");
    EXPECT_TRUE(sh.until([&] { return cursor_name() == next; })) << far << " " << next;
}

TEST(KozShellStart, TooSmallTerminalGivesAOneLineNote) {
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    ScratchDir dir;
    Shell sh(dir, dir.path(), "", 70, 20);
    ASSERT_TRUE(sh.wait_for("EXIT:255"));
    std::string s = sh.screen();
    EXPECT_NE(s.find("The full-screen shell needs a terminal of at least 80 columns"),
              std::string::npos)
        << s;
}

} // namespace
