// The writer's questions for another path after a disk filled up: when nothing can answer
// them (end of input, time-out), the run ends with the disk-full code, not a time-out, and the
// archive stays as it was; Escape stays a user break.
#include "writer_helpers.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace writer_test;

class DiskFullQuestionTest : public WriterTest {};

TEST_F(DiskFullQuestionTest, AnUnansweredQuestionEndsWithDiskFull) {
    struct Case {
        const char* what;
        bool times_out;
        int code;
    };
    for (const Case c :
         {Case{"no answer can come", true, ERR_DISK_FULL}, Case{"Escape", false, ERR_USER_BREAK}}) {
        SCOPED_TRACE(c.what);
        reset_process_state();
        rec.clear();
        rec.input_times_out = c.times_out;
        std::string path = dir.file("df.koz");
        unlink(path.c_str());
        ASSERT_TRUE(make_archive(path, {{"one", "1"}, {"two", "2"}}));
        Bytes before = read_file(path);
        ArchiveWriter w(options);
        // The temporary drive has no room: the writer asks for another directory.
        std::string first_temp = temp_name(temp);
        w.faults().free_space = [&](const std::string& p) -> int64_t {
            return p == first_temp ? 100 : -1;
        };
        ASSERT_TRUE(w.open_archive_for_write(path, false, true));
        ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
        ASSERT_TRUE(w.keep_block(w.source_blocks()[2].position));
        EXPECT_FALSE(add_file(w, {"three", pattern(20000, 3)}) && add_file(w, {"four", "4"}) &&
                     w.finish_archive(true));
        EXPECT_TRUE(rec.has("input_line", "Enter directory for temporary files"));
        EXPECT_EQ(error_code(), c.code);
        w.finish_archive(false);
        EXPECT_TRUE(same_bytes(read_file(path), before));
        EXPECT_TRUE(temp_leftovers(temp).empty());
    }
}

// The destination question when saving finds no room: the temporary archive must be on
// another file system, so that saving copies it into the archive's directory.
TEST_F(DiskFullQuestionTest, AnUnansweredDestinationQuestionEndsWithDiskFull) {
    struct stat a {
    }, b{};
    if (stat("/dev/shm", &a) != 0 || stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system for temporary files";
    char name[] = "/dev/shm/koz-question-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string shm = name;
    options.temp_dir = shm + "/";
    std::string path = dir.file("s.koz");
    ASSERT_TRUE(make_archive(path, {{"a", pattern(5000, 1)}, {"b", pattern(5000, 2)}}));
    Bytes before = read_file(path);
    rec.input_times_out = true;
    bool hit = false;
    {
        ArchiveWriter w(options);
        ASSERT_TRUE(w.open_archive_for_write(path, false, true));
        ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
        // The copy into the archive's directory runs out of space.
        w.faults().fail_at = w.faults().calls + 3; // flush, fsync, then creating the copy
        w.faults().error = ENOSPC;
        bool ok = w.finish_archive(true);
        hit = w.faults().hit;
        if (hit) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(rec.has("input_line", "Enter new destination path (ESC to cancel saving)"));
            EXPECT_EQ(error_code(), ERR_DISK_FULL);
            EXPECT_TRUE(same_bytes(read_file(path), before));
        }
    }
    for (const std::string& n : temp_leftovers(shm)) unlink((shm + "/" + n).c_str());
    rmdir(shm.c_str());
    if (!hit) GTEST_SKIP() << "the failure did not land in the copy";
}

} // namespace
