// Roll-back: a failure injected at each checked system call of an operation (write, fsync,
// truncate, rename, close, create, chmod, times) leaves the archive byte-identical to what it
// was, with its date-time, and no temporary file behind; a failure after the point of no
// return (the rename that replaces the archive) leaves the complete new archive. Also: disk
// full, user break, and a temporary archive written on another file system.
#include "writer_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace writer_test;

namespace {

class RollbackTest : public WriterTest {
  protected:
    using Operation = std::function<bool(ArchiveWriter&, const std::string& path)>;

    // Runs `op` on a fresh copy of `original` with a failure injected at call 1, 2, ... until
    // a run passes without reaching the injected call. Returns the number of runs.
    int for_each_fault(const std::string& path, const Bytes& original, const Operation& op,
                       int error = EIO) {
        // The result of a clean run, for failures after the point of no return.
        restore(path, original);
        Bytes expected;
        {
            reset_process_state();
            ArchiveWriter w(options);
            EXPECT_TRUE(op(w, path)) << "clean run";
            expected = read_file(path);
        }
        int n = 1;
        for (;; n++) {
            SCOPED_TRACE("failure at call " + std::to_string(n));
            restore(path, original);
            reset_process_state();
            rec.clear();
            bool hit, ok, committed;
            {
                ArchiveWriter w(options);
                w.faults().fail_at = n;
                w.faults().error = error;
                ok = op(w, path);
                hit = w.faults().hit;
                committed = w.committed();
            }
            if (!hit) {
                EXPECT_TRUE(ok);
                EXPECT_TRUE(same_bytes(read_file(path), expected));
                break;
            }
            if (committed) {
                // After the commit a failure only warns (the change is made).
                EXPECT_TRUE(same_bytes(read_file(path), expected)) << "failure after the commit";
            } else {
                EXPECT_FALSE(ok);
                EXPECT_NE(error_code(), 0);
                EXPECT_TRUE(same_bytes(read_file(path), original));
                timespec t = mtime_of(path);
                EXPECT_EQ(t.tv_sec, kOriginalTime);
                EXPECT_EQ(t.tv_nsec, 0);
            }
            EXPECT_TRUE(temp_leftovers(temp).empty());
            EXPECT_TRUE(temp_leftovers(dir.path()).empty());
            if (::testing::Test::HasFailure()) break;
        }
        return n;
    }

    // Runs `op` on a fresh copy of `original` with a break (what SIGINT, SIGTERM and SIGHUP
    // do) arriving at system call 1, 2, ... of the operation. A break before the last call
    // named `no_return` (the replace, or the close of an archive changed in place) leaves the
    // archive byte-identical; one from there on leaves the complete new archive.
    void for_each_break(const std::string& path, const Bytes& original, const Operation& op,
                        const char* no_return) {
        restore(path, original);
        reset_process_state();
        Bytes expected;
        std::vector<std::string> calls;
        {
            ArchiveWriter w(options);
            w.faults().on_call = [&](const char* call) { calls.push_back(call); };
            ASSERT_TRUE(op(w, path)) << "clean run";
            expected = read_file(path);
        }
        size_t last = calls.size();
        while (last > 0 && calls[last - 1] != no_return) last--;
        // An unnamed file gets a name just before the replace: both are one step.
        while (last > 1 && calls[last - 2] == std::string("link")) last--;
        ASSERT_GT(last, 0u) << "no call " << no_return;
        for (size_t n = 1; n <= calls.size(); n++) {
            SCOPED_TRACE("break at call " + std::to_string(n) + " (" + calls[n - 1] + ")");
            restore(path, original);
            reset_process_state();
            bool ok, committed;
            {
                ArchiveWriter w(options);
                size_t count = 0;
                w.faults().on_call = [&](const char*) {
                    if (++count == n) process().break_flag = 1;
                };
                ok = op(w, path);
                committed = w.committed();
            }
            EXPECT_EQ(committed, n >= last);
            if (n < last) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error_code(), ERR_USER_BREAK);
                EXPECT_TRUE(same_bytes(read_file(path), original));
            } else {
                // Committed: a break that comes now is no user break any more.
                EXPECT_TRUE(ok);
                EXPECT_EQ(error_code(), 0);
                EXPECT_TRUE(same_bytes(read_file(path), expected));
            }
            EXPECT_TRUE(temp_leftovers(temp).empty());
            EXPECT_TRUE(temp_leftovers(dir.path()).empty());
            if (::testing::Test::HasFailure()) break;
        }
    }

    void restore(const std::string& path, const Bytes& original) {
        write_file(path, original);
        chmod(path.c_str(), 0644);
        set_mtime(path, kOriginalTime);
    }

    static constexpr time_t kOriginalTime = 1234567890;
};

TEST_F(RollbackTest, InPlaceAppendIsUndoneAtEveryStep) {
    std::string path = dir.file("a.koz");
    ASSERT_TRUE(make_archive(path, {{"one", pattern(4000, 1)}}));
    Bytes original = read_file(path);
    int runs = for_each_fault(path, original, [](ArchiveWriter& w, const std::string& p) {
        if (!w.open_archive_for_write(p, false, true)) return false;
        TestFile big{"two", pattern(150000, 2)};
        big.technique = TECH_V20; // raises the version byte of the main header too
        add_file(w, big);
        add_file(w, {"three", pattern(100, 3)});
        return w.finish_archive(!has_error());
    });
    EXPECT_GT(runs, 4);
}

TEST_F(RollbackTest, RecoveryRecordCutOffForAppendingIsWrittenBack) {
    std::string path = dir.file("r.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"one", pattern(70000, 1)}}, o));
    Bytes original = read_file(path);
    ASSERT_TRUE(read_back(path).blocks.back().header.is_recovery());
    for_each_fault(path, original, [](ArchiveWriter& w, const std::string& p) {
        if (!w.open_archive_for_write(p, false, true)) return false;
        add_file(w, {"tiny", "t"}); // shorter than the record it replaces
        return w.finish_archive(!has_error());
    });
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    EXPECT_EQ(rb.count_recovery(), 1u);
}

TEST_F(RollbackTest, TemporaryArchiveReplaceIsAtomicAtEveryStep) {
    std::string path = dir.file("t.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(
        path, {{"a", pattern(2000, 1)}, {"b", pattern(90000, 2)}, {"c", pattern(3000, 3)}}, o));
    Bytes original = read_file(path);
    for_each_fault(path, original, [](ArchiveWriter& w, const std::string& p) {
        if (!w.open_archive_for_write(p, false, true)) return false;
        // As the add pipeline does: the walk of the old blocks ends before new files follow.
        if (w.drop_block(w.source_blocks()[2].position) && w.keep_remaining_blocks())
            add_file(w, {"b", pattern(500, 9)});
        return w.finish_archive(!has_error());
    });
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 3u);
    EXPECT_TRUE(rb.files()[2].data == pattern(500, 9));
    EXPECT_EQ(std::string(rb.files()[1].header.name()), "c");
}

// The flush before the replace takes long: a break that arrives during it, or during the
// last writes, still rolls back instead of replacing the archive.
TEST_F(RollbackTest, BreakUpToThePointOfNoReturnRollsBack) {
    std::string path = dir.file("k.koz");
    ASSERT_TRUE(make_archive(path, {{"a", pattern(2000, 1)}, {"b", pattern(9000, 2)}}));
    Bytes original = read_file(path);
    {
        SCOPED_TRACE("in place");
        for_each_break(
            path, original,
            [](ArchiveWriter& w, const std::string& p) {
                if (!w.open_archive_for_write(p, false, true)) return false;
                add_file(w, {"c", pattern(30000, 3)});
                return w.finish_archive(!has_error());
            },
            "unlink");
    }
    {
        SCOPED_TRACE("temporary archive");
        for_each_break(
            path, original,
            [](ArchiveWriter& w, const std::string& p) {
                if (!w.open_archive_for_write(p, false, true)) return false;
                if (w.drop_block(w.source_blocks()[1].position) && w.keep_remaining_blocks())
                    add_file(w, {"a", pattern(500, 9)});
                return w.finish_archive(!has_error());
            },
            "rename");
    }
}

TEST_F(RollbackTest, DiskFullAndOtherWriteErrorsAreTold) {
    struct Case {
        int error;
        int code;
        const char* text;
    };
    const Case cases[] = {{ENOSPC, ERR_DISK_FULL, "Not enough space to save"},
                          {EDQUOT, ERR_DISK_FULL, "Not enough space to save"},
                          {EIO, ERR_WRITE, "Error while writing archive"}};
    std::string path = dir.file("e.koz");
    ASSERT_TRUE(make_archive(path, {{"one", "1"}}));
    Bytes original = read_file(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        reset_process_state();
        rec.clear();
        ArchiveWriter w(options);
        ASSERT_TRUE(w.open_archive_for_write(path, false, true));
        ASSERT_TRUE(add_file(w, {"small", "2"})); // the journal is in place, the rest buffered
        w.faults().fail_at = w.faults().calls + 1;
        w.faults().error = c.error;
        add_file(w, {"big", pattern(100000, 1)});
        EXPECT_FALSE(w.finish_archive(!has_error()));
        EXPECT_EQ(error_code(), c.code);
        EXPECT_TRUE(rec.has("error_box", c.text));
        EXPECT_TRUE(same_bytes(read_file(path), original));
    }
}

TEST_F(RollbackTest, NewArchiveIsRemovedAfterAFailureAtEveryStep) {
    std::string path = dir.file("n.koz");
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        reset_process_state();
        bool hit, ok, committed;
        {
            WriterOptions o = options;
            o.recovery_record = true;
            ArchiveWriter w(o);
            w.faults().fail_at = n;
            ok = w.open_archive_for_write(path, true, true);
            if (ok) {
                add_file(w, {"a", pattern(100000, 1)});
                ok = w.finish_archive(!has_error());
            }
            hit = w.faults().hit;
            committed = w.committed();
        }
        if (!hit || committed) {
            // A failure after the archive got its name only warns.
            EXPECT_TRUE(ok);
            EXPECT_TRUE(read_back(path).ok);
            if (!hit) break;
            ::unlink(path.c_str());
            continue;
        }
        EXPECT_FALSE(ok);
        struct stat st {};
        EXPECT_NE(lstat(path.c_str(), &st), 0) << "no archive file remains";
        EXPECT_TRUE(temp_leftovers(dir.path()).empty());
        EXPECT_TRUE(temp_leftovers(temp).empty());
        if (HasFailure()) break;
    }
}

TEST_F(RollbackTest, UserBreakRollsBack) {
    std::string path = dir.file("b.koz");
    ASSERT_TRUE(make_archive(path, {{"one", "1"}}));
    Bytes original = read_file(path);
    {
        ArchiveWriter w(options);
        ASSERT_TRUE(w.open_archive_for_write(path, false, true));
        ASSERT_TRUE(add_file(w, {"two", pattern(100000, 2)}));
        process().break_flag = 1; // what SIGINT, SIGTERM and SIGHUP do
        EXPECT_FALSE(w.write("x", 1));
        EXPECT_FALSE(w.finish_archive(true));
    }
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_TRUE(same_bytes(read_file(path), original));
    reset_process_state();
    {
        // Cancel while a new archive is written: no file remains.
        std::string fresh = dir.file("fresh.koz");
        ArchiveWriter w(options);
        ASSERT_TRUE(w.open_archive_for_write(fresh, true, true));
        ASSERT_TRUE(add_file(w, {"a", "b"}));
        set_error(ERR_USER_BREAK);
        EXPECT_FALSE(w.finish_archive(true));
        struct stat st {};
        EXPECT_NE(stat(fresh.c_str(), &st), 0);
    }
    reset_process_state();
    {
        // A writer dropped without finishing rolls back too.
        ArchiveWriter w(options);
        ASSERT_TRUE(w.open_archive_for_write(path, false, true));
        ASSERT_TRUE(add_file(w, {"two", pattern(100000, 2)}));
    }
    EXPECT_TRUE(same_bytes(read_file(path), original));
}

TEST_F(RollbackTest, FullArchiveDriveContinuesInTheTemporaryArchive) {
    std::string path = dir.file("full.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"one", pattern(3000, 1)}}, o));
    Bytes original = read_file(path);
    // The archive's drive reports 10000 free bytes; the temporary directory plenty.
    auto small_archive_drive = [&](const std::string& p) -> int64_t {
        return p == path ? 10000 : -1;
    };
    ArchiveWriter w(options);
    w.faults().free_space = small_archive_drive;
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_TRUE(add_file(w, {"two", pattern(50000, 2)}));
    EXPECT_FALSE(w.temporary_active()) << "still buffered";
    // The next header does not fit beside the buffered data.
    ASSERT_TRUE(add_file(w, {"three", pattern(50000, 3)}));
    EXPECT_TRUE(w.temporary_active());
    EXPECT_EQ(w.temporary_path(), temp_name(temp));
    EXPECT_TRUE(same_bytes(read_file(path), original)) << "the original is restored at once";
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 3u);
    EXPECT_TRUE(rb.files()[2].data == pattern(50000, 3));
    EXPECT_EQ(rb.count_recovery(), 1u);
    EXPECT_TRUE(rb.blocks.back().header.is_recovery());
    EXPECT_TRUE(temp_leftovers(temp).empty());
}

TEST_F(RollbackTest, FullDriveWhileCreatingMovesTheNewArchive) {
    std::string path = dir.file("new.koz");
    ArchiveWriter w(options);
    w.faults().no_unnamed_files = true; // named temporary files, to look at them
    w.faults().free_space = [&](const std::string& p) -> int64_t { return p == path ? 5000 : -1; };
    ASSERT_TRUE(w.open_archive_for_write(path, true, true));
    ASSERT_TRUE(add_file(w, {"a", pattern(30000, 1)}));
    ASSERT_TRUE(add_file(w, {"b", pattern(30000, 2)}));
    EXPECT_TRUE(w.temporary_active());
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "moved, not copied";
    ASSERT_EQ(stat(w.temporary_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 2u);
    EXPECT_TRUE(rb.files()[1].data == pattern(30000, 2));
    mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    EXPECT_TRUE(temp_leftovers(temp).empty());
}

TEST_F(RollbackTest, FullTemporaryDriveMovesToAnotherDirectory) {
    std::string path = dir.file("ft.koz");
    ASSERT_TRUE(make_archive(path, {{"one", "1"}, {"two", "2"}}));
    std::string other = dir.file("other");
    mkdir(other.c_str(), 0700);
    rec.input_answers = {other};
    ArchiveWriter w(options);
    std::string first_temp = temp_name(temp);
    w.faults().free_space = [&](const std::string& p) -> int64_t {
        return p == first_temp ? 100 : -1;
    };
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
    ASSERT_TRUE(w.keep_block(w.source_blocks()[2].position));
    ASSERT_TRUE(add_file(w, {"three", pattern(20000, 3)}));
    ASSERT_TRUE(add_file(w, {"four", "4"})); // its header does not fit any more
    EXPECT_TRUE(rec.has("error_box", "Not enough space on temporary drive"));
    EXPECT_EQ(w.temporary_path(), temp_name(other));
    EXPECT_EQ(w.temp_dir(), other + "/");
    ASSERT_TRUE(w.finish_archive(true));
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 3u);
    EXPECT_TRUE(rb.files()[1].data == pattern(20000, 3));
    EXPECT_TRUE(temp_leftovers(temp).empty());
    EXPECT_TRUE(temp_leftovers(other).empty());
}

// A temporary directory on another file system: the temporary archive is copied into the
// archive's directory and renamed there.
class CrossDeviceTest : public RollbackTest {
  protected:
    void SetUp() override {
        RollbackTest::SetUp();
        struct stat a {
        }, b{};
        if (stat("/dev/shm", &a) != 0 || stat(dir.path().c_str(), &b) != 0 ||
            a.st_dev == b.st_dev || access("/dev/shm", W_OK) != 0)
            GTEST_SKIP() << "no second file system for temporary files";
        char name[] = "/dev/shm/koz-writer-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        shm = name;
        options.temp_dir = shm + "/";
    }
    void TearDown() override {
        if (!shm.empty()) {
            for (const std::string& n : temp_leftovers(shm)) unlink((shm + "/" + n).c_str());
            rmdir(shm.c_str());
        }
        RollbackTest::TearDown();
    }
    std::string shm;
};

TEST_F(CrossDeviceTest, ReplaceCopiesIntoTheArchiveDirectoryFirst) {
    std::string path = dir.file("x.koz");
    ASSERT_TRUE(make_archive(path, {{"a", pattern(5000, 1)}, {"b", pattern(5000, 2)}}));
    Bytes original = read_file(path);
    chmod(path.c_str(), 0640);
    for_each_fault(path, original, [this](ArchiveWriter& w, const std::string& p) {
        if (!w.open_archive_for_write(p, false, true)) return false;
        w.drop_block(w.source_blocks()[1].position);
        bool ok = w.finish_archive(!has_error());
        EXPECT_TRUE(temp_leftovers(shm).empty());
        return ok;
    });
    ReadBack rb = read_back(path);
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.files().size(), 1u);
    EXPECT_EQ(std::string(rb.files()[0].header.name()), "b");
}

TEST_F(CrossDeviceTest, BreakDuringTheCopyBackRollsBack) {
    std::string path = dir.file("y.koz");
    ASSERT_TRUE(make_archive(path, {{"a", pattern(5000, 1)}, {"b", pattern(5000, 2)}}));
    Bytes original = read_file(path);
    for_each_break(
        path, original,
        [](ArchiveWriter& w, const std::string& p) {
            if (!w.open_archive_for_write(p, false, true)) return false;
            w.drop_block(w.source_blocks()[1].position);
            return w.finish_archive(!has_error());
        },
        "rename");
}

TEST_F(CrossDeviceTest, FullDriveWhileCreatingCopiesAndMovesBack) {
    std::string path = dir.file("c.koz");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        reset_process_state();
        ArchiveWriter w(options);
        w.faults().free_space = [&](const std::string& p) -> int64_t {
            return p == path ? 5000 : -1;
        };
        ASSERT_TRUE(w.open_archive_for_write(path, true, true));
        ASSERT_TRUE(add_file(w, {"a", pattern(30000, 1)}));
        ASSERT_TRUE(add_file(w, {"b", pattern(30000, 2)}));
        ASSERT_TRUE(w.temporary_active());
        EXPECT_EQ(w.temporary_path().rfind(shm, 0), 0u);
        if (round == 0) {
            set_error(ERR_USER_BREAK);
            EXPECT_FALSE(w.finish_archive(true));
            struct stat st {};
            EXPECT_NE(stat(path.c_str(), &st), 0);
        } else {
            ASSERT_TRUE(w.finish_archive(true));
            ReadBack rb = read_back(path);
            ASSERT_TRUE(rb.ok);
            EXPECT_EQ(rb.files().size(), 2u);
        }
        EXPECT_TRUE(temp_leftovers(shm).empty());
        EXPECT_TRUE(temp_leftovers(dir.path()).empty());
    }
}

TEST_F(CrossDeviceTest, NoSpaceToSaveAsksForAnotherDestination) {
    std::string path = dir.file("y.koz");
    ASSERT_TRUE(make_archive(path, {{"a", pattern(5000, 1)}, {"b", pattern(5000, 2)}}));
    std::string elsewhere = dir.file("elsewhere");
    mkdir(elsewhere.c_str(), 0700);
    rec.input_answers = {elsewhere + "/"};
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
    // The copy into the archive's directory runs out of space once.
    w.faults().fail_at = w.faults().calls + 3; // flush, fsync, then creating the copy
    w.faults().error = ENOSPC;
    bool ok = w.finish_archive(true);
    if (!w.faults().hit) GTEST_SKIP() << "the failure did not land in the copy";
    EXPECT_TRUE(rec.has("error_box", "Not enough space to save new archive."));
    EXPECT_TRUE(rec.has("input_line", "Enter new destination path (ESC to cancel saving)"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(w.archive_path(), elsewhere + "/y.koz");
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the old archive moved to the new place";
    ReadBack rb = read_back(elsewhere + "/y.koz");
    ASSERT_TRUE(rb.ok);
    EXPECT_EQ(rb.files().size(), 1u);
}

// ---- Putting the result at the archive's name --------------------------------------------------

// A new archive is not at its name until it is complete; a file created there meanwhile is
// never overwritten, and the writer leaves nothing behind.
TEST_F(RollbackTest, NewArchiveNeverReplacesAFileCreatedMeanwhile) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed");
        reset_process_state();
        std::string path = dir.file(named ? "n2.koz" : "n1.koz");
        ArchiveWriter w(options);
        w.faults().no_unnamed_files = named;
        ASSERT_TRUE(w.open_archive_for_write(path, true, true));
        ASSERT_TRUE(add_file(w, {"a", pattern(20000, 1)}));
        struct stat st {};
        EXPECT_NE(lstat(path.c_str(), &st), 0) << "not at its name while incomplete";
        ASSERT_TRUE(write_file(path, Bytes{'m', 'i', 'n', 'e'}));
        EXPECT_FALSE(w.finish_archive(true));
        EXPECT_EQ(error_code(), ERR_OPEN);
        EXPECT_TRUE(same_bytes(read_file(path), Bytes{'m', 'i', 'n', 'e'}));
        EXPECT_TRUE(temp_leftovers(dir.path()).empty());
    }
}

// The replace goes only over the file that was locked: a file renamed to the archive's name
// meanwhile stays, and the operation fails.
TEST_F(RollbackTest, ReplaceChecksThatTheNameStillLeadsToTheLockedFile) {
    std::string path = dir.file("swap.koz");
    ASSERT_TRUE(make_archive(path, {{"a", "1"}, {"b", "2"}}));
    std::string other = dir.file("other.bin");
    ASSERT_TRUE(write_file(other, Bytes{'o', 't', 'h', 'e', 'r'}));
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    EXPECT_FALSE(w.finish_archive(true));
    EXPECT_EQ(error_code(), ERR_OPEN);
    EXPECT_TRUE(same_bytes(read_file(path), Bytes{'o', 't', 'h', 'e', 'r'}));
    EXPECT_TRUE(temp_leftovers(temp).empty());
    EXPECT_TRUE(temp_leftovers(dir.path()).empty());
}

} // namespace
