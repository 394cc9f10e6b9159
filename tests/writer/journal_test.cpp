// The roll-back journal from the outside: readers see the committed archive while an
// in-place change is under way; a journal that is damaged or names another file is left alone
// and reported (the writer then refuses the change, a reader reads the archive as it stands);
// named temporary files of processes that are gone are removed, live ones stay.
#include "format/journal.h"
#include "writer_helpers.h"

#include <sys/wait.h>
#include <unistd.h>

using namespace writer_test;

namespace {

class JournalTest : public WriterTest {};

// Flattens the files of a read-back into one string in archive order, so that two states of an
// archive compare with a single EXPECT_EQ: files "one" holding "1" and "two" holding "2" give
// "one=1;two=2;".
std::string names_and_data(const ReadBack& rb) {
    std::string s;
    for (const auto& f : rb.files()) s += std::string(f.header.name()) + "=" + f.data + ";";
    return s;
}

TEST_F(JournalTest, ReadersSeeTheCommittedArchiveDuringAnAppend) {
    std::string path = dir.file("r.koz");
    WriterOptions o = options;
    o.recovery_record = true;
    ASSERT_TRUE(make_archive(path, {{"one", pattern(3000, 1)}}, o));
    std::string before = names_and_data(read_back(path));
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    TestFile two{"two", pattern(90000, 2)};
    // TECH_V20 raises the version needed to extract, which the last check of this test reads back
    // as 20.
    two.technique = TECH_V20;
    ASSERT_TRUE(add_file(w, two));
    ASSERT_TRUE(w.flush()); // the recovery record is cut off and new bytes are in the file
    ASSERT_TRUE(temp_leftovers(dir.path()).size() == 1u) << "the journal beside the archive";
    // The writer still has its change open here, so this read must give the old content although
    // the file itself has already been altered.
    ReadBack during = read_back(path);
    EXPECT_TRUE(during.ok);
    EXPECT_EQ(names_and_data(during), before);
    EXPECT_EQ(during.count_recovery(), 1u) << "the saved recovery record is read";
    ArchiveReader r;
    ArchiveSummary s = r.scan_archive(path);
    EXPECT_EQ(s.result, SUMMARY_OK);
    EXPECT_EQ(s.names, std::vector<std::string>{"one"});

    // Only the commit makes the new file visible, and it must also remove the journal; a journal
    // left behind would still describe the old archive.
    ASSERT_TRUE(w.finish_archive(true));
    EXPECT_TRUE(temp_leftovers(dir.path()).empty());
    ReadBack after = read_back(path);
    ASSERT_EQ(after.files().size(), 2u);
    EXPECT_EQ(after.properties.version_extract_raw, 20);
}

TEST_F(JournalTest, AForeignJournalIsLeftAloneAndReported) {
    std::string path = dir.file("f.koz");
    ASSERT_TRUE(make_archive(path, {{"one", "1"}}));
    Bytes archive = read_file(path);
    std::string jpath = path + ".journal";
    // This journal is well formed, but its device and inode do not name the test archive, so its
    // identity is the reason for refusing it.
    Journal other;
    other.device = 1;
    other.inode = 2;
    other.committed_length = 10;
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"damaged", Bytes{'K', 'O', 'Z', 'J', 'x'}},
        {"of another file", encode_journal(other)},
    };
    for (const auto& [what, journal] : cases) {
        SCOPED_TRACE(what);
        reset_process_state();
        rec.clear();
        ASSERT_TRUE(write_file(jpath, journal));
        {
            // The writer lives in its own scope, so it is gone before the same archive is read
            // below.
            ArchiveWriter w(options);
            EXPECT_FALSE(w.open_archive_for_write(path, false, true));
            EXPECT_EQ(error_code(), ERR_OPEN);
            EXPECT_TRUE(rec.has("error_box", "Roll-back journal damaged or of another file"));
        }
        // Clearing the recorded calls here ensures that the message found below comes from the
        // reader. The writer reports through error_box and fails, while the reader uses
        // message_box and carries on.
        reset_process_state();
        rec.clear();
        ReadBack rb = read_back(path);
        EXPECT_TRUE(rb.ok) << "read as it stands";
        EXPECT_TRUE(rec.has("message_box", "Roll-back journal damaged or of another file"));
        EXPECT_TRUE(same_bytes(read_file(path), archive));
        EXPECT_TRUE(same_bytes(read_file(jpath), journal)) << "the journal is not touched";
    }
}

TEST_F(JournalTest, NoRoomForTheJournalMovesTheChangeToTheTemporaryArchive) {
    std::string path = dir.file("full.koz");
    ASSERT_TRUE(make_archive(path, {{"one", "1"}}));
    ArchiveWriter w(options);
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    // The fault counter already includes the calls made while opening, so the failing call is set
    // relative to it: after 7 calls, the 8th fails.
    w.faults().fail_at = w.faults().calls + 1; // creating the journal
    w.faults().error = ENOSPC;
    // The failed journal must not surface as an error: the add still succeeds, because the writer
    // switches to a temporary archive and leaves the original in place until the commit.
    ASSERT_TRUE(add_file(w, {"two", pattern(5000, 2)}));
    EXPECT_TRUE(w.faults().hit);
    EXPECT_TRUE(w.temporary_active());
    ASSERT_TRUE(w.finish_archive(true));
    EXPECT_EQ(read_back(path).files().size(), 2u);
    EXPECT_TRUE(temp_leftovers(dir.path()).empty());
    EXPECT_TRUE(temp_leftovers(temp).empty());
}

TEST_F(JournalTest, LeftoversOfDeadProcessesAreRemoved) {
    // The child is waited for, so its process id is really free. Without that it would remain a
    // zombie, which still counts as an existing process.
    pid_t dead = fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    auto name = [&](pid_t pid, int n) {
        return temp + "/$$$KOZ" + std::to_string(pid) + "_" + std::to_string(n) + ".TMP";
    };
    // Numbers 0 to 119 give suffixes of one, two and three digits, and every one of these files
    // must go.
    for (int n = 0; n < 120; n++) ASSERT_TRUE(write_file(name(dead, n), {}));
    std::string live = name(getppid(), 0); // a process that is still running
    // A name without the "_number" part is expected to survive the clean-up, whatever process 5
    // is.
    std::string old_style = temp + "/$$$KOZ5.TMP";
    ASSERT_TRUE(write_file(live, {}));
    ASSERT_TRUE(write_file(old_style, {}));

    std::string path = dir.file("s.koz");
    ASSERT_TRUE(make_archive(path, {{"a", "1"}, {"b", "2"}}));
    ArchiveWriter w(options);
    // With unnamed files ruled out, the temporary archive needs a name in the temporary directory.
    // Dropping block 1, the first file, is what starts it, so its path is checked only after that.
    w.faults().no_unnamed_files = true;
    ASSERT_TRUE(w.open_archive_for_write(path, false, true));
    ASSERT_TRUE(w.drop_block(w.source_blocks()[1].position));
    EXPECT_EQ(w.temporary_path(), temp_name(temp));
    ASSERT_TRUE(w.finish_archive(true));
    std::vector<std::string> left = temp_leftovers(temp);
    // Both lists are sorted because the order of a directory listing is not fixed.
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {"$$$KOZ5.TMP", live.substr(temp.size() + 1)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
}

} // namespace
