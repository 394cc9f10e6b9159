// Many entries: the memory of a run must not grow with the number of files. The archives are
// generated here (empty files in a hundred directories; small stored files in a solid
// archive), and each command runs on a small and on a ten times larger one; the peak resident
// memory of the program may grow only by a small allowance that a list keeping every name
// would exceed. Neither program may refuse the larger archive.
#include "fixtures/archive_builder.h"
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using blackbox::ScratchDir;
using koz_test::ArchiveBuilder;
using koz_test::MainSpec;

const std::string kDekoz = KOZ_BINARY_DIR "/dekoz";
const std::string kKoz = KOZ_BINARY_DIR "/koz";

// Sanitizer builds keep freed memory aside for a while: their peaks say nothing about lists.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PEAKS_MEAN_SOMETHING = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool PEAKS_MEAN_SOMETHING = false;
#else
constexpr bool PEAKS_MEAN_SOMETHING = true;
#endif
#else
constexpr bool PEAKS_MEAN_SOMETHING = true;
#endif

constexpr int SMALL = 1000;
constexpr int LARGE = 10000;
constexpr int DIRECTORIES = 100;

// The name of file i: spread over the directories, long enough to need memory of its own.
std::string entry_name(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "dir%03d\\entry_of_many_%06d.txt", i % DIRECTORIES, i);
    return name;
}

// An archive of `count` files (and their directories): empty ones, or in a solid archive
// small stored ones whose bytes differ from file to file.
bool write_archive(const std::string& path, int count, bool solid) {
    ArchiveBuilder b;
    MainSpec main;
    if (solid) main.flags = MAIN_SOLID;
    b.main_header(main);
    for (int d = 0; d < DIRECTORIES && d < count; d++) {
        char dir[16];
        std::snprintf(dir, sizeof dir, "dir%03d", d);
        b.directory(dir);
    }
    for (int i = 0; i < count; i++)
        b.stored_file(entry_name(i), solid ? "small file " + std::to_string(i) + "\n" : "");
    return b.write(path);
}

struct Peak {
    int exit_code = -1;
    long kib = -1; // peak resident memory of the program itself (VmHWM), -1 when unknown
};

// The VmHWM line of /proc/<pid>/status in KiB, -1 when there is none.
long high_water_kib(pid_t pid) {
    std::optional<std::string> status =
        blackbox::read_file("/proc/" + std::to_string(pid) + "/status");
    if (!status) return -1;
    size_t at = status->find("VmHWM:");
    if (at == std::string::npos) return -1;
    return std::strtol(status->c_str() + at + 6, nullptr, 10);
}

// Runs `program` with `args` in `cwd`, all output to /dev/null, and takes its peak resident
// memory as it exits. The child is traced and stopped at its exit, while its memory is still
// there: the exit status's ru_maxrss would also count the test process's own pages, which
// the child shares until its exec.
Peak run_measured(const std::string& program, const std::vector<std::string>& args,
                  const std::string& cwd) {
    Peak peak;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string home = "XDG_CONFIG_HOME=" + cwd + "/.no-config";
    std::vector<char*> env = {home.data(), nullptr};
    pid_t pid = fork();
    if (pid < 0) return peak;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            chdir(cwd.c_str()) != 0)
            _exit(127);
        // (The leak checker of sanitizer builds refuses to run traced; there is no peak to
        // take there anyway.)
        if (PEAKS_MEAN_SOMETHING && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(127);
        execve(program.c_str(), argv.data(), env.data());
        _exit(127);
    }
    int status = 0;
    if (!PEAKS_MEAN_SOMETHING) {
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            peak.exit_code = WEXITSTATUS(status);
        peak.kib = 1;
        return peak;
    }
    // Stopped at the exec: from now on it stops once more as it exits.
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return peak;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        if (waitpid(pid, &status, 0) != pid) return peak;
        if (WIFEXITED(status)) {
            peak.exit_code = WEXITSTATUS(status);
            return peak;
        }
        if (WIFSIGNALED(status)) return peak;
        int signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
            peak.kib = high_water_kib(pid);
        else if (WSTOPSIG(status) != SIGTRAP)
            signal = WSTOPSIG(status); // handed on to the child
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal)));
    }
}

struct ReadCase {
    const char* command;
    bool solid;
};

class ManyEntries : public ::testing::TestWithParam<ReadCase> {};

// A list of the entries would take 200 to 300 bytes each (a name copy, a record, an index
// entry); without one the ten times larger archive costs no more than noise.
constexpr long DEKOZ_ALLOWANCE_KIB = 1024;

TEST_P(ManyEntries, DekozPeakDoesNotGrowWithTheEntries) {
    const ReadCase& c = GetParam();
    ScratchDir dir;
    long peaks[2] = {0, 0};
    int counts[2] = {SMALL, LARGE};
    for (int k = 0; k < 2; k++) {
        std::string archive = dir / ("many" + std::to_string(counts[k]) + ".koz");
        ASSERT_TRUE(write_archive(archive, counts[k], c.solid));
        std::string out = dir / ("out" + std::to_string(counts[k]));
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        Peak p = run_measured(kDekoz, {c.command, "-y", archive}, out);
        ASSERT_EQ(p.exit_code, 0) << c.command << " " << counts[k];
        ASSERT_GT(p.kib, 0) << "no peak memory for " << c.command;
        peaks[k] = p.kib;
        if (std::string(c.command) == "x") {
            EXPECT_TRUE(blackbox::file_exists(out + "/dir007/entry_of_many_000007.txt"));
            std::string last = entry_name(counts[k] - 1);
            last.replace(last.find('\\'), 1, "/");
            EXPECT_TRUE(blackbox::file_exists(out + "/" + last));
        }
    }
    if (!PEAKS_MEAN_SOMETHING) return;
    EXPECT_LT(peaks[1] - peaks[0], DEKOZ_ALLOWANCE_KIB)
        << c.command << (c.solid ? " solid" : "") << ": " << peaks[0] << " KiB for " << SMALL
        << " entries, " << peaks[1] << " KiB for " << LARGE;
}

INSTANTIATE_TEST_SUITE_P(Commands, ManyEntries,
                         ::testing::Values(ReadCase{"l", false}, ReadCase{"v", false},
                                           ReadCase{"t", false}, ReadCase{"x", false},
                                           ReadCase{"t", true}, ReadCase{"x", true}));

// Adding keeps one item per file (its names, sizes and identity: about 220 bytes with these
// names); the copies of every name that the checks and the solid sort used to make brought
// that to about 350.
constexpr long KOZ_BYTES_PER_FILE = 300;

TEST(ManyFiles, KozAddPeakPerFileStaysSmall) {
    ScratchDir dir;
    long peaks[2] = {0, 0};
    // Fewer than for reading: adding a file costs far more time than listing it.
    const int counts[2] = {SMALL, 6000};
    for (int k = 0; k < 2; k++) {
        std::string src = dir / ("src" + std::to_string(counts[k]));
        for (int i = 0; i < counts[k]; i++) {
            std::string name = entry_name(i);
            name.replace(name.find('\\'), 1, "/");
            ASSERT_TRUE(blackbox::write_file(src + "/" + name, ""));
        }
        Peak p = run_measured(kKoz, {"a", "-r", "-s", "-std", "../many.koz", "*"}, src);
        ASSERT_EQ(p.exit_code, 0) << counts[k];
        ASSERT_GT(p.kib, 0) << "no peak memory for koz";
        peaks[k] = p.kib;
        ASSERT_EQ(unlink((dir / "many.koz").c_str()), 0);
    }
    if (!PEAKS_MEAN_SOMETHING) return;
    long allowance = long(counts[1] - counts[0]) * KOZ_BYTES_PER_FILE / 1024;
    EXPECT_LT(peaks[1] - peaks[0], allowance) << peaks[0] << " KiB for " << counts[0] << " files, "
                                              << peaks[1] << " KiB for " << counts[1];
}

} // namespace
