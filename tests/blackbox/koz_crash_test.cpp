// koz killed or limited in the middle of a change, from the outside: after a SIGKILL during an
// in-place append, dekoz still tests and extracts the old archive complete, and the next koz
// run restores it exactly and leaves nothing beside it; under a file-size limit koz a is a
// write error (exit 7) that rolls back; a source file that changes while it is read is named.
#include "fixtures/blackbox.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using blackbox::RunOptions;
using blackbox::RunResult;
using blackbox::ScratchDir;

const std::string kKoz = KOZ_BINARY_DIR "/koz";
const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";

RunOptions options(std::vector<std::string> args, const std::string& cwd) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = cwd;
    o.env.emplace("XDG_CONFIG_HOME", cwd + "/.no-config");
    o.env.emplace("TMPDIR", cwd + "/tmp");
    o.timeout_ms = 60000;
    return o;
}

std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s[i] = char(seed >> 24);
    }
    return s;
}

TEST(KozCrashTest, KilledAppendLeavesTheOldArchiveForReadersAndTheNextRun) {
    ScratchDir d;
    ASSERT_TRUE(blackbox::write_file(d / "tmp/.keep", ""));
    ASSERT_TRUE(blackbox::write_file(d / "old.txt", "old contents\n"));
    ASSERT_TRUE(blackbox::write_file(d / "big.bin", noise(24 << 20, 7)));
    RunResult made = blackbox::run_program(kKoz, options({"a", "-rr", "arc", "old.txt"}, d.path()));
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    std::string before = *blackbox::read_file(d / "arc.koz");

    RunOptions kill = options({"a", "-m1", "arc", "big.bin"}, d.path());
    kill.signal_when_output_contains = "big.bin";
    kill.signal = SIGKILL;
    RunResult killed = blackbox::run_program(kKoz, kill);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    ASSERT_TRUE(blackbox::file_exists(d / "arc.koz.journal")) << "killed during the change";

    RunResult t = blackbox::run_program(kDekoz, options({"t", "arc"}, d.path()));
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    RunResult x = blackbox::run_program(kDekoz, options({"x", "arc", "out/"}, d.path()));
    EXPECT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_EQ(blackbox::read_file(d / "out/old.txt").value_or(""), "old contents\n");
    EXPECT_FALSE(blackbox::file_exists(d / "out/big.bin"));

    // koz t, run when no writer holds the archive, puts it back exactly.
    RunResult kt = blackbox::run_program(kKoz, options({"t", "arc"}, d.path()));
    EXPECT_EQ(kt.exit_code, 0) << kt.out << kt.err;
    EXPECT_FALSE(blackbox::file_exists(d / "arc.koz.journal"));
    EXPECT_EQ(blackbox::read_file(d / "arc.koz").value_or(""), before);

    ASSERT_TRUE(blackbox::write_file(d / "new.txt", "new\n"));
    RunResult next = blackbox::run_program(kKoz, options({"a", "arc", "new.txt"}, d.path()));
    EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
    EXPECT_FALSE(blackbox::file_exists(d / "arc.koz.journal"));
    RunResult l = blackbox::run_program(kKoz, options({"l", "arc"}, d.path()));
    EXPECT_NE(l.out.find("old.txt"), std::string::npos);
    EXPECT_NE(l.out.find("new.txt"), std::string::npos);
    EXPECT_EQ(l.out.find("big.bin"), std::string::npos);
    std::vector<std::string> files = blackbox::list_files(d.path());
    for (const std::string& f : files) EXPECT_EQ(f.find("$$$KOZ"), std::string::npos) << f;
}

TEST(KozCrashTest, FileSizeLimitIsAWriteErrorThatRollsBack) {
    ScratchDir d;
    ASSERT_TRUE(blackbox::write_file(d / "tmp/.keep", ""));
    ASSERT_TRUE(blackbox::write_file(d / "a.txt", "a\n"));
    ASSERT_TRUE(blackbox::write_file(d / "big.bin", noise(2 << 20, 3)));
    RunResult made = blackbox::run_program(kKoz, options({"a", "arc", "a.txt"}, d.path()));
    ASSERT_EQ(made.exit_code, 0);
    std::string before = *blackbox::read_file(d / "arc.koz");
    // 512 KiB at most per file, in either unit of the shell's ulimit.
    RunResult r = blackbox::run_program(
        "/bin/sh",
        options({"-c", "ulimit -f 512 && exec \"$0\" a -m0 arc big.bin", kKoz}, d.path()));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_EQ(blackbox::read_file(d / "arc.koz").value_or(""), before);
    EXPECT_FALSE(blackbox::file_exists(d / "arc.koz.journal"));
}

TEST(KozCrashTest, ASourceThatChangesWhileReadIsNamed) {
    if (!blackbox::file_exists("/proc/self/stat")) GTEST_SKIP() << "no /proc";
    ScratchDir d;
    ASSERT_TRUE(blackbox::write_file(d / "tmp/.keep", ""));
    // A /proc file says size 0 and then delivers bytes: it changes while it is read.
    RunResult r = blackbox::run_program(kKoz, options({"a", "arc", "/proc/self/stat"}, d.path()));
    EXPECT_EQ(r.exit_code, 6) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("changed while being read"), std::string::npos);
    EXPECT_NE((r.out + r.err).find("/proc/self/stat"), std::string::npos);
}

} // namespace
