// File services: whole and positional transfers, status, sorted listings, case-insensitive lookup.
#include "platform/files.h"

#include "fixtures/archive_builder.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using koz_test::TempDir;

TEST(Files, ReadAndWriteInFull) {
    TempDir dir;
    std::string path = dir.file("data.bin");
    FileDescriptor out(create_new_file(path, 0600));
    ASSERT_TRUE(out.valid());
    std::string text(200000, 'q');
    ASSERT_TRUE(write_fully(out.get(), text.data(), text.size()));
    EXPECT_EQ(file_size(out.get()), 200000);
    ASSERT_TRUE(out.close());
    // An existing file is never opened by create_new_file.
    EXPECT_LT(create_new_file(path), 0);
    EXPECT_EQ(errno, EEXIST);

    FileDescriptor in(open_read(path));
    ASSERT_TRUE(in.valid());
    // The buffer is larger than the file, so the read must stop at end of file and report 200000
    // rather than fail.
    std::string back(300000, '\0');
    EXPECT_EQ(read_fully(in.get(), back.data(), back.size()), 200000);
    back.resize(200000);
    EXPECT_EQ(back, text);
    ASSERT_TRUE(seek_to(in.get(), 199990));
    EXPECT_EQ(file_position(in.get()), 199990);
    char tail[20];
    EXPECT_EQ(read_fully(in.get(), tail, sizeof tail), 10);
    EXPECT_EQ(read_fully(in.get(), tail, sizeof tail), 0);
}

TEST(Files, AReadRefusedForANonBlockingDescriptorBlocksInstead) {
    // A pipe stands for a file system that honours O_NONBLOCK: its first read finds nothing
    // yet, the descriptor then blocks, and the bytes written later are all read.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FileDescriptor in(fds[0]), out(fds[1]);
    ASSERT_EQ(fcntl(in.get(), F_SETFL, O_NONBLOCK), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The wait makes it likely that the parent reads while the pipe is still empty, the case
        // in which a non-blocking read gets EAGAIN.
        usleep(100000);
        const bool ok = write_fully(out.get(), "late", 4);
        // _exit ends the child without running the test program's exit handlers or flushing output
        // buffers copied by fork.
        _exit(ok ? 0 : 1);
    }
    // The parent's write end has to go first: while it is open the pipe has no end of file, and
    // the read for 16 bytes would wait on after the four have come.
    out.close();
    char buf[16];
    EXPECT_EQ(read_fully_opened_nonblocking(in.get(), buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "late");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Files, PositionalTransfersLeaveThePositionAlone) {
    TempDir dir;
    FileDescriptor f(create_new_file(dir.file("at.bin"), 0600));
    ASSERT_TRUE(f.valid());
    std::string text(100000, 'a');
    ASSERT_TRUE(write_fully(f.get(), text.data(), text.size()));
    // Offset 99999 holds the last "a"; "x" replaces it, and "y" and "z" extend the file to 100002
    // bytes.
    ASSERT_TRUE(write_fully_at(f.get(), "xyz", 3, 99999)); // one byte over the old end
    EXPECT_EQ(file_position(f.get()), 100000);
    EXPECT_EQ(file_size(f.get()), 100002);

    char buf[8] = {};
    EXPECT_EQ(read_fully_at(f.get(), buf, sizeof buf, 99998), 4); // short only at the end
    EXPECT_EQ(std::string(buf, 4), "axyz");
    // From offset 99998 just four bytes are left, so four succeed and five fail, where
    // read_fully_at would report a short count.
    EXPECT_TRUE(read_exactly_at(f.get(), buf, 4, 99998));
    EXPECT_FALSE(read_exactly_at(f.get(), buf, 5, 99998));
    EXPECT_EQ(read_fully_at(f.get(), buf, sizeof buf, 200000), 0);
    EXPECT_EQ(file_position(f.get()), 100000);
    std::string back(100002, '\0');
    EXPECT_EQ(read_fully_at(f.get(), back.data(), back.size(), 0), 100002);
    EXPECT_EQ(back.substr(99990), std::string(9, 'a') + "xyz");

    errno = 0;
    // -1 marks an error, which keeps it apart from the 0 of a read past the end.
    EXPECT_EQ(read_fully_at(-1, buf, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(read_exactly_at(-1, buf, 1, 0));
    EXPECT_FALSE(write_fully_at(-1, "x", 1, 0));
}

namespace {
// An empty handler is enough: the signal's default action would end the process, and an ignored
// signal would not interrupt the read.
extern "C" void note_signal(int) {}
} // namespace

TEST(Files, InterruptedReadGoesOn) {
    // A signal whose handler does not restart system calls (like the break handler) arrives
    // while the read waits on a pipe; the read goes on and gets the bytes.
    struct sigaction sa {
    }, old{};
    // The empty braces leave sa_flags zero, so SA_RESTART is off and the waiting read returns
    // EINTR instead of being resumed by the kernel.
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        // 30 ms each time: the signal comes at about 30 ms and the bytes at about 60, so the read
        // should be waiting when it is interrupted.
        struct timespec ms {
            0, 30000000
        };
        ::nanosleep(&ms, nullptr);
        ::kill(parent, SIGUSR1);
        ::nanosleep(&ms, nullptr);
        bool ok = write_fully(p[1], "abc", 3);
        ::_exit(ok ? 0 : 1);
    }
    ::close(p[1]);
    char buf[3] = {};
    EXPECT_EQ(read_fully(p[0], buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(Files, WriteErrorKeepsErrno) {
    FileDescriptor in(open_read("/dev/null"));
    ASSERT_TRUE(in.valid());
    errno = 0;
    EXPECT_FALSE(write_fully(in.get(), "x", 1)); // opened read-only
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(read_fully(-1, nullptr, 1), -1);
    EXPECT_TRUE(is_disk_full_error(ENOSPC));
    EXPECT_TRUE(is_disk_full_error(EDQUOT));
    EXPECT_FALSE(is_disk_full_error(EIO));
}

TEST(Files, StatusQueries) {
    TempDir dir;
    std::string f = dir.file("f");
    ASSERT_TRUE(koz_test::write_file(f, {1, 2, 3}));
    ASSERT_EQ(::symlink(f.c_str(), dir.file("link").c_str()), 0);
    FileInfo info;
    ASSERT_TRUE(stat_path(f, info));
    EXPECT_TRUE(info.is_regular);
    EXPECT_EQ(info.size, 3u);
    // The last argument chooses between the link itself (false) and the file it leads to (true).
    ASSERT_TRUE(stat_path(dir.file("link"), info, false));
    EXPECT_TRUE(info.is_symlink);
    ASSERT_TRUE(stat_path(dir.file("link"), info, true));
    EXPECT_TRUE(info.is_regular);
    EXPECT_FALSE(stat_path(dir.file("none"), info));
    // info still held the link target's data, so a failed query has to reset exists.
    EXPECT_FALSE(info.exists);
    EXPECT_TRUE(is_directory(dir.path()));
    EXPECT_TRUE(is_regular_file(f));
    EXPECT_FALSE(is_regular_file(dir.path()));
    EXPECT_TRUE(path_exists(f));
    EXPECT_TRUE(remove_file(f));
    EXPECT_FALSE(path_exists(f));
}

TEST(Files, ListingIsSortedWithoutRegardToCaseThenByBytes) {
    TempDir dir;
    for (const char* n : {"b", "B", "a.txt", "A.TXT", "c", "_x", "10", "9"})
        ASSERT_TRUE(koz_test::write_file(dir.file(n), {}));
    ASSERT_TRUE(make_directory(dir.file("Dir")));
    // A link to the directory is a link, not a directory.
    ASSERT_EQ(::symlink("Dir", dir.file("link").c_str()), 0);
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(list_directory(dir.path(), entries));
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    // "_" comes last because names are compared in upper case: "L" is 0x4C and "_" is 0x5F,
    // whereas "l" is 0x6C. Names equal that way fall back to bytes, so "B" precedes "b", and "10"
    // precedes "9" as text, not as a number.
    EXPECT_EQ(names, (std::vector<std::string>{"10", "9", "A.TXT", "a.txt", "B", "b", "c", "Dir",
                                               "link", "_x"}));
    for (auto& e : entries) {
        EXPECT_EQ(e.is_directory, e.name == "Dir");
        EXPECT_EQ(e.is_symlink, e.name == "link");
    }
    EXPECT_FALSE(list_directory(dir.file("missing"), entries));
    // A failed listing empties the vector, so entries of the earlier directory are not taken for
    // its result.
    EXPECT_TRUE(entries.empty());
}

TEST(Files, CaseInsensitiveLookup) {
    TempDir dir;
    ASSERT_TRUE(koz_test::write_file(dir.file("Arc.C00"), {}));
    ASSERT_TRUE(koz_test::write_file(dir.file("exact.koz"), {}));
    std::string found;
    ASSERT_TRUE(lookup_case_insensitive(dir.file("arc.c00"), found));
    // found gets the spelling on disk, which is needed to open the file on a case-sensitive
    // system.
    EXPECT_EQ(found, dir.file("Arc.C00"));
    ASSERT_TRUE(lookup_case_insensitive(dir.file("exact.koz"), found));
    EXPECT_EQ(found, dir.file("exact.koz"));
    EXPECT_FALSE(lookup_case_insensitive(dir.file("other"), found));
    EXPECT_FALSE(lookup_case_insensitive(dir.file("nodir/arc.c00"), found));
    EXPECT_EQ(resolve_case(dir.file("ARC.c00")), dir.file("Arc.C00"));
    // With no match the path comes back as given, so the result is usable without a separate
    // check.
    EXPECT_EQ(resolve_case(dir.file("zzz")), dir.file("zzz"));
}
