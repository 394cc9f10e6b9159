// The add driver end to end inside the process: round trips through the extraction engine,
// the header fields written, update and freshen against the entries' times, the questions
// before replacing entries, solid archives (priming before appending, repacking after a
// replaced entry), storing instead, the "store archives" extensions, files that change
// while they are read, moves, enciphering with a password, and the refusals that leave an
// archive untouched.
#include "add_test_support.h"

#include "common/crc.h"
#include "format/blocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using add_test::AddTest;
using add_test::text_data;
using koz_test::Bytes;
using writer_test::read_back;
using writer_test::same_bytes;
using writer_test::set_mtime;

// Each test runs add() on files made under src, then judges the result three ways: the raw headers
// through read_back, the contents through a real extraction, and the prompts and action lines kept
// in rec. The archive path comes from dir rather than src, so a "*" mask has no archive to step
// around, except in the test that puts one there on purpose.
class AddFilesTest : public AddTest {
  protected:
    std::string arc() const { return dir.file("arc.koz"); }
    // Gives a missing file the text "<missing>" instead of an empty optional, so a comparison
    // fails with a readable value. The move tests also use that text to tell a deleted file from
    // an empty one.
    std::string content(const std::string& name) {
        return blackbox::read_file(src + "/" + name).value_or("<missing>");
    }
    // Extracts the archive and compares every named file with the source tree.
    void expect_extracts(const std::vector<std::string>& files) {
        // extract() unpacks into a directory, returns its path and sets extract_ok. The check on
        // extract_ok is not fatal, so the byte comparison still runs and names the files that
        // differ.
        std::string out = extract(arc());
        EXPECT_TRUE(extract_ok);
        for (const std::string& f : files)
            EXPECT_EQ(blackbox::read_file(out + "/" + f), blackbox::read_file(src + "/" + f)) << f;
    }
    // Looks up a file entry by its stored name, which uses backslashes ("base\\d\\x"). The match
    // is copied into found_, so the pointer does not depend on rb, but the next successful call
    // overwrites what it points to. Finish with one header before asking for another, as the tests
    // below do. Returns nullptr when no entry has the name.
    const BlockHeader* header_of(const writer_test::ReadBack& rb, const std::string& name) {
        for (const auto& b : rb.blocks)
            if (b.header.is_file() && b.header.name() == name) {
                found_ = b.header;
                return &found_;
            }
        return nullptr;
    }
    // The single slot behind header_of; two results cannot be held at the same time.
    BlockHeader found_;
};

// Runs four levels, solid and not, over an empty file, a long text, incompressible bytes, a nested
// file and an empty directory. The headers are then checked against the rules for choosing a
// technique.
TEST_F(AddFilesTest, RoundTripsAtEveryLevelSolidAndNot) {
    file("empty", "");
    file("text.txt", text_data(300000, 1)); // more than one 256K piece
    file("rnd.bin", writer_test::pattern(70000, 7));
    file("dir/inner.txt", text_data(5000, 2) + text_data(5000, 2));
    mkdir((src + "/dir/empty_dir").c_str(), 0755);
    for (int level : {0, 1, 3, 5}) {
        for (bool solid : {true, false}) {
            SCOPED_TRACE("level " + std::to_string(level) + (solid ? " solid" : ""));
            // The archive of the previous round must go first. Otherwise this run would find its
            // entries and ask about replacing them instead of creating a new archive.
            unlink(arc().c_str());
            ASSERT_EQ(add(MODE_COPY, arc(), {"*"},
                          [&](Settings& s) {
                              s.level = level;
                              s.solid = solid;
                              // The header stores the dictionary exponent less 10, so 16 is
                              // expected back as parameter 6 below.
                              s.dict_exponent = 16;
                              s.recurse = true;
                              s.use_v20 = level != 3; // -c2- writes plain LZ77
                          }),
                      0);
            expect_extracts({"empty", "text.txt", "rnd.bin", "dir/inner.txt"});
            // An empty directory has no file that would bring it back on extraction, so it can
            // only come from its own entry.
            EXPECT_TRUE(blackbox::is_directory(dir.file("out/dir/empty_dir")));
            auto rb = read_back(arc());
            ASSERT_TRUE(rb.ok);
            EXPECT_EQ(rb.blocks[0].header.host(), HOST_LINUX);
            EXPECT_EQ(rb.properties.solid, solid);
            for (const auto& b : rb.files()) {
                const BlockHeader& h = b.header;
                // Empty files and directories have no packed data and take no part in the solid
                // stream, so they must not carry FILE_SOLID even when the archive is solid.
                bool data = h.unpacked_size() != 0;
                EXPECT_EQ(h.has_flag(FILE_SOLID), solid && data) << h.name();
                EXPECT_FALSE(h.has_flag(FILE_ENCRYPTED));
                if (level == 0) {
                    EXPECT_EQ(h.technique(), TECH_STORE);
                    EXPECT_EQ(h.parameter(), 0);
                } else if (h.name() == "rnd.bin" && !solid) {
                    // Incompressible: written again, stored, at level 0.
                    EXPECT_EQ(h.technique(), TECH_STORE);
                    // The fallback rewrites the header as well: level 0 replaces the level that
                    // was asked for. Files stored because of their extension differ here and keep
                    // the operation's level.
                    EXPECT_EQ(h.level(), 0);
                    EXPECT_EQ(h.packed_size(), h.unpacked_size());
                } else if (h.name() == "text.txt") {
                    EXPECT_EQ(h.technique(), level == 3 ? TECH_LZ77 : TECH_V20);
                    EXPECT_EQ(h.level(), level);
                    EXPECT_EQ(h.parameter(), 6);
                    EXPECT_LT(h.packed_size(), h.unpacked_size() / 2);
                }
            }
            // The two directories are not counted as files. The empty file is, but it adds nothing
            // to the bytes: 300000 + 70000 + 2 * 5000 = 380000.
            EXPECT_EQ(totals.files, 4u);
            EXPECT_EQ(totals.unpacked, 300000u + 70000u + 10000u);
        }
    }
}

// Checks the header fields that come from stat: the time, the DOS attributes and the Unix mode.
// The modes 0751, 0444 and 0705 are unusual enough that a fixed default would not match them.
TEST_F(AddFilesTest, HeadersCarryTheFileTimeAttributesAndOrder) {
    file("old.txt", "from long ago");
    file("ro.txt", "read only");
    file("d/x", "x");
    set_mtime(src + "/old.txt", 100); // 1970: clamped to the first DOS date
    set_mtime(src + "/ro.txt", 1300000000);
    chmod((src + "/ro.txt").c_str(), 0444);
    chmod((src + "/old.txt").c_str(), 0751);
    chmod((src + "/d").c_str(), 0705);
    ASSERT_EQ(add(
                  MODE_COPY, arc(), {"*"},
                  [](Settings& s) {
                      s.recurse = true;
                      s.solid = false;
                  },
                  "base\\"),
              0);
    auto rb = read_back(arc());
    ASSERT_TRUE(rb.ok);
    // Directories before their contents; the archive directory prefix in front of all.
    EXPECT_EQ(names(arc()),
              (std::vector<std::string>{"base\\d", "base\\d\\x", "base\\old.txt", "base\\ro.txt"}));
    const BlockHeader* old = header_of(rb, "base\\old.txt");
    ASSERT_TRUE(old);
    // DOS dates begin in 1980, so second 100 of 1970 has no DOS form and becomes the earliest one.
    EXPECT_EQ(old->file_time(), koz_test::dos_time(1980, 1, 1, 0, 0, 0));
    // Low 16 bits: the DOS bits; high 16 bits: the file type and permission bits.
    EXPECT_EQ(old->attributes(), ((S_IFREG | 0751u) << 16) | ATTR_ARCHIVE);
    EXPECT_EQ(old->file_crc(), crc_of("from long ago", 13));
    const BlockHeader* ro = header_of(rb, "base\\ro.txt");
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->attributes(), ((S_IFREG | 0444u) << 16) | ATTR_ARCHIVE | ATTR_READONLY);
    EXPECT_EQ(ro->file_time(), dos_time_from_unix(1300000000));
    const BlockHeader* d = header_of(rb, "base\\d");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->attributes(), ((S_IFDIR | 0705u) << 16) | ATTR_DIRECTORY);
    EXPECT_EQ(d->packed_size(), 0u);
    // Action lines: the archive's headline, then one "adding" per item.
    EXPECT_EQ(statuses("creating archive").size(), 1u);
    // One line each for d, d\x, old.txt and ro.txt: directories are announced like files.
    EXPECT_EQ(statuses("adding").size(), 4u);
}

// When no file is newer than its entry, update and freshen must not rewrite the archive at all,
// solid or not.
TEST_F(AddFilesTest, UpdateWithNothingNewerLeavesTheArchiveByteIdentical) {
    file("a.txt", text_data(20000, 3));
    file("b.txt", "bee");
    for (bool solid : {true, false}) {
        unlink(arc().c_str());
        ASSERT_EQ(add(MODE_COPY, arc(), {"*"}, [&](Settings& s) { s.solid = solid; }), 0);
        Bytes before = koz_test::read_file(arc());
        // The modification time is kept because equal bytes alone prove too little: an archive
        // rewritten with the same content would pass that comparison, but its time would change.
        struct stat st0 {};
        stat(arc().c_str(), &st0);
        rec.clear();
        for (AddMode mode : {MODE_UPDATE, MODE_FRESH}) {
            EXPECT_EQ(add(mode, arc(), {"*"}, [&](Settings& s) { s.solid = solid; }), 0);
            EXPECT_TRUE(same_bytes(koz_test::read_file(arc()), before));
            EXPECT_EQ(totals.files, 0u);
        }
        struct stat st1 {};
        stat(arc().c_str(), &st1);
        EXPECT_EQ(st0.st_mtim.tv_sec, st1.st_mtim.tv_sec);
        EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);
        EXPECT_TRUE(statuses("adding").empty());
        // rec was cleared before the mode loop, so the two headlines are one from update and one
        // from freshen. The headline appears even when nothing is then added.
        EXPECT_EQ(statuses("updating archive").size(), 2u);
        EXPECT_TRUE(writer_test::temp_leftovers(temp).empty());
    }
}

// Three files start with the same time as their entries; one then becomes 100 seconds newer, one
// much older, and one stays equal. Only the newer file may replace its entry, and fresh.txt goes
// in because update also adds names the archive lacks.
TEST_F(AddFilesTest, UpdateComparesTimesUnsignedAndEqualKeeps) {
    file("same.txt", "same");
    file("newer.txt", "old content");
    file("older.txt", "archived later than this");
    set_mtime(src + "/same.txt", 1300000000);
    set_mtime(src + "/newer.txt", 1300000000);
    set_mtime(src + "/older.txt", 1300000000);
    ASSERT_EQ(add(MODE_COPY, arc(), {"*"}), 0);
    file("newer.txt", "new content");
    // DOS times count in steps of two seconds, so the gap has to be larger than that to survive
    // the conversion. 100 seconds leaves ample room.
    set_mtime(src + "/newer.txt", 1300000100);
    file("older.txt", "changed but older");
    set_mtime(src + "/older.txt", 1200000000);
    file("fresh.txt", "not in the archive");
    rec.clear();
    ASSERT_EQ(add(MODE_UPDATE, arc(), {"*"}), 0);
    // The replaced entry goes away and its new version comes at the end.
    EXPECT_EQ(names(arc()),
              (std::vector<std::string>{"older.txt", "same.txt", "fresh.txt", "newer.txt"}));
    // The older file has new content too, yet its entry stays: the time decides, not the bytes.
    EXPECT_EQ(statuses("deleting"), (std::vector<std::string>{"newer.txt"}));
    std::string out = extract(arc());
    EXPECT_EQ(blackbox::read_file(out + "/newer.txt"), "new content");
    EXPECT_EQ(blackbox::read_file(out + "/older.txt"), "archived later than this");
    EXPECT_EQ(rec.count("query"), 0u);
    EXPECT_EQ(totals.files, 2u);
}

TEST_F(AddFilesTest, FreshenOnlyReplacesOlderEntries) {
    file("a.txt", "version 1");
    file("b.txt", "bee");
    set_mtime(src + "/a.txt", 1300000000);
    ASSERT_EQ(add(MODE_COPY, arc(), {"*"}), 0);
    file("a.txt", "version 2");
    set_mtime(src + "/a.txt", 1300000200);
    file("new.txt", "never added by freshen");
    ASSERT_EQ(add(MODE_FRESH, arc(), {"*"}), 0);
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"b.txt", "a.txt"}));
    EXPECT_EQ(blackbox::read_file(extract(arc()) + "/a.txt"), "version 2");
    EXPECT_EQ(totals.files, 1u);
    // Freshen of a missing archive fails to open it.
    EXPECT_EQ(add(MODE_FRESH, dir.file("missing.koz"), {"*"}), ERR_OPEN);
    EXPECT_FALSE(blackbox::file_exists(dir.file("missing.koz")));
}

// An exact name match comes before a match that ignores case. If case were ignored from the start,
// the newer index.html could replace Index.html and one of the two files would be lost.
TEST_F(AddFilesTest, UpdateMatchesEntriesByExactNameThenByCaseWhenUnambiguous) {
    // Two files that differ only in case are two entries, and updating keeps them apart.
    file("Index.html", "upper 1");
    file("index.html", "lower 1");
    set_mtime(src + "/Index.html", 1300000000);
    set_mtime(src + "/index.html", 1300000000);
    ASSERT_EQ(add(MODE_COPY, arc(), {"*"}, [](Settings& s) { s.solid = false; }), 0);
    file("index.html", "lower 2");
    set_mtime(src + "/index.html", 1300000100);
    ASSERT_EQ(add(MODE_UPDATE, arc(), {"*"}), 0);
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"Index.html", "index.html"}));
    std::string out = extract(arc());
    EXPECT_EQ(blackbox::read_file(out + "/Index.html"), "upper 1");
    EXPECT_EQ(blackbox::read_file(out + "/index.html"), "lower 2");

    // An entry stored in other case (as a case-folding system writes it) is still the file's.
    unlink(arc().c_str());
    file("README.TXT", "old");
    set_mtime(src + "/README.TXT", 1300000000);
    ASSERT_EQ(add(MODE_COPY, arc(), {"README.TXT"}), 0);
    // The old spelling is removed so that readme.txt is the one file that can claim the README.TXT
    // entry. The entry is then replaced under the file's present spelling and not kept beside it.
    unlink((src + "/README.TXT").c_str());
    file("readme.txt", "new");
    set_mtime(src + "/readme.txt", 1300000100);
    ASSERT_EQ(add(MODE_UPDATE, arc(), {"readme.txt"}), 0);
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"readme.txt"}));
}

// Refusing the question for the sole file leaves nothing to do, which ends the run with
// ERR_USER_BREAK and the archive byte for byte as it was. No and Cancel come to the same result
// here; the next test shows where a No does not end the run.
TEST_F(AddFilesTest, AddAsksBeforeReplacingAndNoLeavesTheArchiveUnchanged) {
    file("a.txt", "first");
    ASSERT_EQ(add(MODE_COPY, arc(), {"a.txt"}), 0);
    Bytes before = koz_test::read_file(arc());
    file("a.txt", "second");

    rec.clear();
    rec.query_answers = {ANSWER_NO};
    EXPECT_EQ(add(MODE_COPY, arc(), {"a.txt"}), ERR_USER_BREAK);
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc()), before));
    ASSERT_EQ(rec.count("query"), 1u);
    RecordedCall q = rec.of_kind("query")[0];
    EXPECT_EQ(q.title, "Copying");
    EXPECT_EQ(q.line1, "File already exists:");
    EXPECT_EQ(q.line2, "Overwrite a.txt?");
    EXPECT_EQ(totals.files, 0u);

    rec.query_answers = {ANSWER_CANCEL};
    EXPECT_EQ(add(MODE_COPY, arc(), {"a.txt"}), ERR_USER_BREAK);
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc()), before));

    rec.clear();
    rec.query_answers = {ANSWER_YES};
    EXPECT_EQ(add(MODE_COPY, arc(), {"a.txt"}), 0);
    EXPECT_EQ(blackbox::read_file(extract(arc()) + "/a.txt"), "second");
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"a.txt"}));

    // -o: no question.
    rec.clear();
    file("a.txt", "third");
    EXPECT_EQ(add(MODE_COPY, arc(), {"a.txt"}, [](Settings& s) { s.overwrite = true; }), 0);
    EXPECT_EQ(rec.count("query"), 0u);
    EXPECT_EQ(blackbox::read_file(extract(arc()) + "/a.txt"), "third");
}

// The answers are used in order: No keeps the entry of a.txt, Always replaces b.txt. c.txt has no
// entry and raises no question, so three files make two queries. Work remained after the No, so
// the run returns 0 instead of ERR_USER_BREAK.
TEST_F(AddFilesTest, NoToOneOfSeveralKeepsItAndAddsTheRest) {
    file("a.txt", "a1");
    file("b.txt", "b1");
    ASSERT_EQ(add(MODE_COPY, arc(), {"*"}), 0);
    file("a.txt", "a2");
    file("b.txt", "b2");
    file("c.txt", "c");
    rec.query_answers = {ANSWER_NO, ANSWER_ALWAYS};
    EXPECT_EQ(add(MODE_COPY, arc(), {"*"}), 0);
    EXPECT_EQ(rec.count("query"), 2u);
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    std::string out = extract(arc());
    EXPECT_EQ(blackbox::read_file(out + "/a.txt"), "a1");
    EXPECT_EQ(blackbox::read_file(out + "/b.txt"), "b2");
}

// The protection belongs to the archived entry, not to the file on disk. The file is archived as
// 0444 and made writable again before the second run, so the question can only come from the
// attributes stored in the header.
TEST_F(AddFilesTest, ReadOnlyEntriesNeedASecondConfirmation) {
    file("ro.txt", "protected");
    chmod((src + "/ro.txt").c_str(), 0444);
    ASSERT_EQ(add(MODE_COPY, arc(), {"ro.txt"}), 0);
    Bytes before = koz_test::read_file(arc());
    chmod((src + "/ro.txt").c_str(), 0644);
    file("ro.txt", "replaced");

    // -o answers the first question, not the second.
    rec.query_answers = {ANSWER_NO};
    EXPECT_EQ(add(MODE_COPY, arc(), {"ro.txt"}, [](Settings& s) { s.overwrite = true; }),
              ERR_USER_BREAK);
    ASSERT_EQ(rec.count("query"), 1u);
    RecordedCall q = rec.of_kind("query")[0];
    EXPECT_EQ(q.title, "Copy");
    EXPECT_EQ(q.line1, "ro.txt is read-only, hidden or system-file.");
    EXPECT_EQ(q.line2, "Overwrite it anyway?");
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc()), before));

    // -y answers both.
    rec.clear();
    EXPECT_EQ(add(MODE_COPY, arc(), {"ro.txt"}, [](Settings& s) { s.assume_yes = true; }), 0);
    EXPECT_EQ(rec.count("query"), 0u);
    EXPECT_EQ(blackbox::read_file(extract(arc()) + "/ro.txt"), "replaced");
}

// The clash between a directory entry and a file of the same name cannot be settled by a question:
// a message box reports it and the item is dropped. As x was the only item, the run ends like a
// refused one.
TEST_F(AddFilesTest, ADirectoryEntryIsNotReplacedByAFile) {
    mkdir((src + "/x").c_str(), 0755);
    ASSERT_EQ(add(MODE_COPY, arc(), {"x"}), 0);
    Bytes before = koz_test::read_file(arc());
    rmdir((src + "/x").c_str());
    file("x", "now a file");
    EXPECT_EQ(add(MODE_COPY, arc(), {"x"}), ERR_USER_BREAK); // nothing left to do
    ASSERT_EQ(rec.count("message_box"), 1u);
    RecordedCall box = rec.of_kind("message_box")[0];
    EXPECT_EQ(box.title, "Overwrite");
    EXPECT_EQ(box.line1, "Tried to overwrite directory with file.");
    EXPECT_EQ(box.line2, "Delete directory first: x");
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc()), before));
}

// A solid archive can be extended only after the window is filled again from its existing entries,
// shown as "analyzing". The size of b.txt proves that this happened: the pattern does not compress
// by itself, so it gets small only by referring back to a.txt.
TEST_F(AddFilesTest, AppendingToASolidArchivePrimesTheWindow) {
    std::string big = writer_test::pattern(120000, 9); // only a copy of itself helps
    file("a.txt", big);
    ASSERT_EQ(add(MODE_COPY, arc(), {"a.txt"}), 0);
    uint64_t first = totals.packed;
    file("b.txt", big); // the same bytes again
    file("c.txt", "small");
    ASSERT_EQ(add(MODE_COPY, arc(), {"b.txt", "c.txt"}), 0);
    EXPECT_EQ(statuses("  analyzing"), (std::vector<std::string>{"a.txt"}));
    auto rb = read_back(arc());
    const BlockHeader* b = header_of(rb, "b.txt");
    ASSERT_TRUE(b);
    // Coded against the primed window: a tiny fraction of the first copy.
    EXPECT_LT(b->packed_size() * 50, first);
    expect_extracts({"a.txt", "b.txt", "c.txt"});

    // A non-solid archive is appended to without priming.
    unlink(arc().c_str());
    auto flat = [](Settings& s) { s.solid = false; };
    ASSERT_EQ(add(MODE_COPY, arc(), {"a.txt"}, flat), 0);
    rec.clear();
    ASSERT_EQ(add(MODE_COPY, arc(), {"b.txt"}, flat), 0);
    EXPECT_TRUE(statuses("  analyzing").empty());
    // Without a shared window the second copy costs about as much as the first. More than half of
    // it is enough to show that b.txt did not refer to a.txt.
    EXPECT_GT(totals.packed * 2, first);
    expect_extracts({"a.txt", "b.txt"});
}

// In a solid archive an entry may refer to data of those before it. Taking one out therefore means
// that the data entries behind it must be unpacked and packed again, while the ones in front can
// stay.
TEST_F(AddFilesTest, ReplacingInASolidArchiveRepacksTheLaterEntries) {
    std::string shared = text_data(60000, 4);
    file("1.txt", "first entry " + text_data(30000, 5));
    file("2.txt", shared);
    file("3.txt", shared + "tail"); // coded against 2.txt's data
    file("4.dat", "");
    set_mtime(src + "/2.txt", 1300000000);
    ASSERT_EQ(add(MODE_COPY, arc(), {"1.txt", "2.txt", "3.txt", "4.dat"}), 0);
    // The stored order is not the order of the masks: 4.dat was named last but comes first. The
    // repacking expected below follows the stored order.
    ASSERT_EQ(names(arc()), (std::vector<std::string>{"4.dat", "1.txt", "2.txt", "3.txt"}));

    file("2.txt", "entirely different now " + text_data(20000, 6));
    set_mtime(src + "/2.txt", 1300000500);
    rec.clear();
    ASSERT_EQ(add(MODE_UPDATE, arc(), {"2.txt"}), 0);
    EXPECT_EQ(statuses("deleting"), (std::vector<std::string>{"2.txt"}));
    // 1.txt lies in front of the removed entry and does not depend on it, so 3.txt alone is
    // repacked. The new 2.txt is then appended behind it.
    EXPECT_EQ(statuses("  repacking"), (std::vector<std::string>{"3.txt"}));
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"4.dat", "1.txt", "3.txt", "2.txt"}));
    auto rb = read_back(arc());
    for (const auto& b : rb.files())
        EXPECT_EQ(b.header.has_flag(FILE_SOLID), b.header.unpacked_size() != 0) << b.header.name();
    expect_extracts({"1.txt", "2.txt", "3.txt", "4.dat"});

    // Replacing the first entry repacks every later one.
    rec.clear();
    rec.query_answers = {ANSWER_YES};
    ASSERT_EQ(add(MODE_COPY, arc(), {"1.txt"}), 0);
    // 2.txt now stands last because of the update above, hence 3.txt before 2.txt. 4.dat is not
    // repacked: it is empty and stands in front of the removed entry.
    EXPECT_EQ(statuses("  repacking"), (std::vector<std::string>{"3.txt", "2.txt"}));
    expect_extracts({"1.txt", "2.txt", "3.txt", "4.dat"});
}

// A directory entry has no data in the solid stream, so removing it breaks no references, although
// it stands in front of both files.
TEST_F(AddFilesTest, ReplacingADirectoryEntryKeepsTheSolidStream) {
    file("d/a.txt", text_data(30000, 14));
    file("b.txt", text_data(30000, 15));
    // The time must be set after d/a.txt has been created, because creating a file inside a
    // directory changes the directory's own time.
    set_mtime(src + "/d", 1300000000);
    ASSERT_EQ(add(MODE_COPY, arc(), {"*"}, [](Settings& s) { s.recurse = true; }), 0);
    ASSERT_EQ(names(arc()), (std::vector<std::string>{"d", "d\\a.txt", "b.txt"}));
    set_mtime(src + "/d", 1300000500);
    rec.clear();
    ASSERT_EQ(add(MODE_UPDATE, arc(), {"*"}, [](Settings& s) { s.recurse = true; }), 0);
    EXPECT_EQ(statuses("deleting"), (std::vector<std::string>{"d"}));
    // The entries with data are copied as they are, not repacked.
    EXPECT_TRUE(statuses("  repacking").empty());
    // Action lines show names with "/", while the stored names in the next check use "\\".
    EXPECT_EQ(statuses("  keeping"), (std::vector<std::string>{"d/a.txt", "b.txt"}));
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"d\\a.txt", "b.txt", "d"}));
    expect_extracts({"d/a.txt", "b.txt"});
}

// Both files hold the same text, so only the extension can explain the different technique. The
// upper-case "ZIP" shows that its case does not matter.
TEST_F(AddFilesTest, StoreArchivesStoresTheArchiveExtensions) {
    std::string text = text_data(40000, 8);
    file("pack.ZIP", text);
    file("plain.txt", text);
    ASSERT_EQ(add(MODE_COPY, arc(), {"*"}, [](Settings& s) { s.store_archives = true; }), 0);
    auto rb = read_back(arc());
    const BlockHeader* z = header_of(rb, "pack.ZIP");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->technique(), TECH_STORE);
    EXPECT_EQ(z->level(), 3);           // the operation's level
    EXPECT_EQ(z->parameter(), 20 - 10); // and dictionary
    EXPECT_EQ(z->packed_size(), text.size());
    const BlockHeader* p = header_of(rb, "plain.txt");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->technique(), TECH_V20);
    expect_extracts({"pack.ZIP", "plain.txt"});
}

// The size known from collecting can be wrong by the time the file has been read. Size and CRC in
// the header must describe the bytes that were packed, or extraction would report a good entry as
// broken.
TEST_F(AddFilesTest, AFileThatChangesWhileReadGetsTheBytesActuallyRead) {
    // 700000 bytes are read in three pieces of at most 256K (262144 bytes), so a change after the
    // first piece still meets unread data. Cutting the file to 300000 leaves the first piece valid
    // and ends the second one early, after 37856 bytes.
    std::string data = text_data(700000, 11);
    for (bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grows" : "shrinks");
        unlink(arc().c_str());
        file("live.log", data);
        int polls = 0;
        std::string path = src + "/live.log";
        rec.on_poll = [&]() {
            // Polled before the item, then before each piece: the third poll comes after the
            // first piece has been read.
            if (++polls == 3) {
                if (grow) {
                    FILE* f = fopen(path.c_str(), "ab");
                    fputs("appended while reading\n", f);
                    fclose(f);
                } else if (truncate(path.c_str(), 300000) != 0) {
                }
            }
            return error_code();
        };
        // The file is stored as read, but the move deletes nothing and so does not succeed.
        ASSERT_EQ(add(MODE_MOVE, arc(), {"live.log"}), ERR_INVALID);
        // The hook holds references to polls and path, which end with this loop round, so it has
        // to be removed before then.
        rec.on_poll = nullptr;
        // The move ended with ERR_INVALID, so the process state is reset before the archive is
        // read and extracted.
        reset_process_state();
        std::string now = content("live.log");
        ASSERT_NE(now, "<missing>"); // a move keeps a file that changed
        EXPECT_TRUE(rec.has("message_box", "Not all selected files copied."));
        auto rb = read_back(arc());
        const BlockHeader* h = header_of(rb, "live.log");
        ASSERT_TRUE(h);
        EXPECT_EQ(h->unpacked_size(), now.size());
        EXPECT_EQ(h->file_crc(), crc_of(now.data(), now.size()));
        expect_extracts({"live.log"});
    }
}

// One unreadable file must not stop the others: ok.txt is still added, but the run returns
// ERR_OPEN. In a move, that one failure also keeps the source files that did get in.
TEST_F(AddFilesTest, AFileThatCannotBeOpenedIsReportedAndEndsTheRunWithItsCode) {
    // The file goes away between collecting and opening (as an unreadable one fails to open).
    auto vanish = [this]() {
        // This runs at every poll. The first call removes the file after it has been collected;
        // later calls find nothing, and their failure does not matter.
        unlink((src + "/gone.txt").c_str());
        return error_code();
    };
    for (AddMode mode : {MODE_COPY, MODE_MOVE}) {
        SCOPED_TRACE(mode);
        unlink(arc().c_str());
        file("gone.txt", "here at first");
        file("ok.txt", "fine");
        rec.clear();
        rec.on_poll = vanish;
        EXPECT_EQ(add(mode, arc(), {"gone.txt", "ok.txt"}), ERR_OPEN);
        rec.on_poll = nullptr;
        EXPECT_TRUE(rec.has("error_box", "Error opening file. gone.txt"));
        EXPECT_EQ(totals.files, 1u); // the other file is in and reported
        reset_process_state();
        EXPECT_EQ(names(arc()), std::vector<std::string>{"ok.txt"});
        EXPECT_EQ(content("ok.txt"), "fine"); // a move deletes nothing
    }
    // Nothing could go in: no new archive is left behind.
    unlink(arc().c_str());
    file("gone.txt", "here at first");
    rec.on_poll = vanish;
    EXPECT_EQ(add(MODE_COPY, arc(), {"gone.txt"}), ERR_OPEN);
    rec.on_poll = nullptr;
    EXPECT_FALSE(blackbox::file_exists(arc()));
}

// The sources are deleted as a whole or not at all, after the archive is complete. If one file was
// refused or failed, none of them may go.
TEST_F(AddFilesTest, MoveDeletesWhatWasArchivedOnlyAfterSuccess) {
    file("m/a.txt", "a");
    file("m/sub/b.txt", "b");
    file("keep.txt", "not named");
    ASSERT_EQ(add(MODE_MOVE, arc(), {"m"}, [](Settings& s) { s.recurse = true; }), 0);
    EXPECT_FALSE(blackbox::file_exists(src + "/m"));
    EXPECT_TRUE(blackbox::file_exists(src + "/keep.txt"));
    std::string out = extract(arc());
    EXPECT_EQ(blackbox::read_file(out + "/m/sub/b.txt"), "b");
    // Two files and two directories: a.txt, b.txt, sub and m. The capital D marks source files
    // being deleted; "deleting" in lower case stands for entries leaving the archive.
    EXPECT_EQ(statuses("Deleting").size(), 4u);

    // One refusal: the rest is added, nothing is deleted.
    file("x.txt", "x");
    file("y.txt", "y");
    ASSERT_EQ(add(MODE_COPY, arc(), {"x.txt"}), 0);
    rec.clear();
    rec.query_answers = {ANSWER_NO};
    ASSERT_EQ(add(MODE_MOVE, arc(), {"x.txt", "y.txt"}), ERR_INVALID);
    reset_process_state();
    EXPECT_TRUE(blackbox::file_exists(src + "/x.txt"));
    EXPECT_TRUE(blackbox::file_exists(src + "/y.txt"));
    RecordedCall box = rec.of_kind("message_box").at(0);
    EXPECT_EQ(box.title, "Move");
    EXPECT_EQ(box.line1, "Not all selected files copied.");
    EXPECT_EQ(box.line2, "Deleting will not happen.");
    EXPECT_TRUE(statuses("Deleting").empty());
    // The failed move still changed the archive: y.txt was appended, and ERR_INVALID refers to the
    // deletion that did not happen.
    EXPECT_EQ(names(arc()).back(), "y.txt");
}

// Without their paths, a/x.txt and b/x.txt both become x.txt. If a move went ahead, one would take
// the place of the other and both sources would be deleted, so the clash must be found before the
// archive is created.
TEST_F(AddFilesTest, SameNameUnderExcludePathsFailsBeforeAnything) {
    file("a/x.txt", "one");
    file("b/x.txt", "two");
    auto ep = [](Settings& s) {
        s.exclude_paths = true;
        s.recurse = true;
    };
    EXPECT_EQ(add(MODE_MOVE, arc(), {"*"}, ep), ERR_INVALID);
    EXPECT_FALSE(blackbox::file_exists(arc()));
    EXPECT_EQ(content("a/x.txt"), "one");
    EXPECT_EQ(content("b/x.txt"), "two");
    EXPECT_TRUE(rec.has("message_box", "Exclude paths"));
    // -ep with -r and distinct names: files only, under their base names.
    file("b/x.txt", "two");
    unlink((src + "/b/x.txt").c_str());
    file("b/y.txt", "two");
    ASSERT_EQ(add(MODE_COPY, arc(), {"*"}, ep), 0);
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"x.txt", "y.txt"}));
}

TEST_F(AddFilesTest, TheArchiveInTheSourceDirectoryIsNotAddedToItself) {
    file("a.txt", "a");
    std::string inside = src + "/self.koz";
    ASSERT_EQ(add(MODE_COPY, inside, {"*"}), 0);
    file("b.txt", "b");
    // At this point self.koz exists and matches "*", so it has to be left out by its identity. The
    // overwrite setting answers the question about a.txt, which already has an entry.
    ASSERT_EQ(add(MODE_COPY, inside, {"*"}, [](Settings& s) { s.overwrite = true; }), 0);
    EXPECT_EQ(names(inside), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Enciphering works on blocks of 8 bytes, so every packed size must be a multiple of 8; the 13
// bytes of "thirteen" are padded to 16 when stored. Entries without data have nothing to encipher
// and do not carry the flag.
TEST_F(AddFilesTest, PasswordEnciphersEveryDataRunStoredOrCompressedSolidOrNot) {
    file("empty", "");
    file("thirteen", "thirteen byte");
    file("text.txt", text_data(300000, 3));          // more than one 256K piece
    file("rnd.bin", writer_test::pattern(70000, 9)); // stored instead when not solid
    mkdir((src + "/dir").c_str(), 0755);
    for (int level : {0, 1, 3}) {
        for (bool solid : {true, false}) {
            SCOPED_TRACE("level " + std::to_string(level) + (solid ? " solid" : ""));
            unlink(arc().c_str());
            ASSERT_EQ(add(MODE_COPY, arc(), {"*"},
                          [&](Settings& s) {
                              s.level = level;
                              s.solid = solid;
                              s.dict_exponent = 16;
                              s.recurse = true;
                              s.test_after = true; // tests with the same password
                              s.password.set("secret");
                          }),
                      0);
            auto rb = read_back(arc());
            ASSERT_TRUE(rb.ok);
            for (const auto& b : rb.files()) {
                const BlockHeader& h = b.header;
                bool data = h.unpacked_size() != 0;
                EXPECT_EQ(h.has_flag(FILE_ENCRYPTED), data) << h.name();
                EXPECT_EQ(h.packed_size() % 8, 0u) << h.name();
                if (h.name() == "thirteen" && h.technique() == TECH_STORE) {
                    EXPECT_EQ(h.packed_size(), 16u);
                }
            }
            // The stored bytes are not the file's.
            Bytes whole = koz_test::read_file(arc());
            std::string raw(whole.begin(), whole.end());
            // The level 0 rounds give this search its force: stored without enciphering, the text
            // would stand in the archive as it is.
            EXPECT_EQ(raw.find("thirteen byte"), std::string::npos);

            std::string out = extract(arc(), "out", "secret");
            EXPECT_TRUE(extract_ok);
            for (const char* f : {"empty", "thirteen", "text.txt", "rnd.bin"})
                EXPECT_EQ(blackbox::read_file(out + "/" + f), blackbox::read_file(src + "/" + f))
                    << f;
            // With a wrong password the extraction must report failure and leave no damaged
            // text.txt behind. The empty file needs no password and still comes out.
            out = extract(arc(), "bad", "wrong");
            EXPECT_FALSE(extract_ok);
            EXPECT_FALSE(blackbox::file_exists(out + "/text.txt"));
            EXPECT_EQ(blackbox::read_file(out + "/empty"), "");
        }
    }
}

// Priming and repacking both have to decipher existing entries first, so the password matters for
// the old data as well as for the new.
TEST_F(AddFilesTest, EncryptedSolidArchiveIsPrimedAndRepackedWithItsPassword) {
    auto pw = [](const char* p) { return [p](Settings& s) { s.password.set(p); }; };
    std::string shared = text_data(60000, 4);
    file("1.txt", "first entry " + text_data(30000, 5));
    file("2.txt", shared);
    file("3.txt", shared + "tail"); // coded against 2.txt's data
    ASSERT_EQ(add(MODE_COPY, arc(), {"1.txt", "2.txt", "3.txt"}, pw("secret")), 0);

    // Appending with the password: the window is primed with the deciphered entries.
    file("4.txt", shared + "again");
    ASSERT_EQ(add(MODE_COPY, arc(), {"4.txt"}, pw("secret")), 0);
    auto rb = read_back(arc());
    const BlockHeader* four = header_of(rb, "4.txt");
    ASSERT_TRUE(four);
    EXPECT_TRUE(four->has_flag(FILE_ENCRYPTED));
    // With 60000 shared bytes, 4.txt must pack to less than 3000. That is possible only if the
    // window was filled with the deciphered text.
    EXPECT_LT(four->packed_size() * 20, shared.size()); // refers to the earlier data

    // Replacing an entry with a wrong password: the later encrypted entries cannot be
    // repacked, and the archive stays as it was.
    Bytes before = koz_test::read_file(arc());
    file("2.txt", "entirely different now " + text_data(20000, 6));
    rec.clear();
    rec.query_answers = {ANSWER_YES};
    // The failure shows up while 3.txt and 4.txt are being repacked, after the user has agreed to
    // the replacement. The original must therefore stay intact until the new archive is complete.
    EXPECT_EQ(add(MODE_COPY, arc(), {"2.txt"}, pw("wrong")), ERR_BROKEN);
    EXPECT_TRUE(rec.has("error_box", "Repacking failed."));
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc()), before));

    // With the right one they are repacked and stay encrypted.
    rec.clear();
    rec.query_answers = {ANSWER_YES};
    ASSERT_EQ(add(MODE_COPY, arc(), {"2.txt"}, pw("secret")), 0);
    EXPECT_EQ(statuses("  repacking"), (std::vector<std::string>{"3.txt", "4.txt"}));
    rb = read_back(arc());
    for (const auto& b : rb.files()) EXPECT_TRUE(b.header.has_flag(FILE_ENCRYPTED));
    std::string out = extract(arc(), "out", "secret");
    EXPECT_TRUE(extract_ok);
    for (const char* f : {"1.txt", "2.txt", "3.txt", "4.txt"})
        EXPECT_EQ(blackbox::read_file(out + "/" + f), blackbox::read_file(src + "/" + f)) << f;
}

// Covers two refusals: a locked archive, which may not be modified, and masks that match nothing,
// which must not leave an empty archive behind.
TEST_F(AddFilesTest, RefusalsLeaveTheArchiveUntouched) {
    file("a.txt", "a");
    koz_test::ArchiveBuilder locked;
    koz_test::MainSpec fields;
    fields.flags = MAIN_LOCKED;
    // The builder writes the locked archive directly, so the test does not depend on the add
    // driver to set the flag.
    locked.main_header(fields).stored_file("old.txt", "old");
    ASSERT_TRUE(locked.write(arc()));
    Bytes before = koz_test::read_file(arc());
    EXPECT_EQ(add(MODE_COPY, arc(), {"a.txt"}), ERR_INVALID);
    EXPECT_TRUE(rec.has("error_box", "Modify of locked archives impossible."));
    EXPECT_TRUE(same_bytes(koz_test::read_file(arc()), before));

    // Nothing to add.
    std::string other = dir.file("enc.koz");
    EXPECT_EQ(add(MODE_COPY, other, {"nothing*"}), ERR_NO_FILES);
    EXPECT_TRUE(rec.has("error_box", "No files specified."));
    EXPECT_FALSE(blackbox::file_exists(other));
}

// Here a No returns ERR_OPEN, unlike the ERR_USER_BREAK after refusing to replace an entry:
// without the consent there is no archive to work on.
TEST_F(AddFilesTest, AFileThatIsNoArchiveIsReplacedOnlyWhenTheUserAgrees) {
    file("a.txt", "a");
    ASSERT_TRUE(blackbox::write_file(arc(), "some other file"));
    rec.query_answers = {ANSWER_NO};
    EXPECT_EQ(add(MODE_COPY, arc(), {"a.txt"}), ERR_OPEN);
    ASSERT_EQ(rec.count("query"), 1u);
    EXPECT_EQ(rec.of_kind("query")[0].title, "Create new archive");
    EXPECT_EQ(rec.of_kind("query")[0].line1, "Found existing archive-file, overwrite");
    EXPECT_EQ(blackbox::read_file(arc()), "some other file");

    rec.clear();
    EXPECT_EQ(add(MODE_COPY, arc(), {"a.txt"}, [](Settings& s) { s.assume_yes = true; }), 0);
    EXPECT_EQ(rec.count("query"), 0u);
    EXPECT_EQ(names(arc()), (std::vector<std::string>{"a.txt"}));
    EXPECT_TRUE(writer_test::temp_leftovers(dir.path()).empty());
}

// A volume size alone does not make an archive multivolume. The 5000 bytes fit within 100000, so
// the flag must stay clear.
TEST_F(AddFilesTest, TestAfterAddAndSingleVolumeFlag) {
    file("a.txt", text_data(5000, 12));
    ASSERT_EQ(add(MODE_COPY, arc(), {"a.txt"},
                  [](Settings& s) {
                      s.test_after = true;
                      s.volume_size = 100000; // more than the data: one volume
                  }),
              0);
    EXPECT_EQ(statuses("testing"), (std::vector<std::string>{"a.txt"}));
    auto rb = read_back(arc());
    ASSERT_TRUE(rb.ok);
    EXPECT_FALSE(rb.properties.multivolume);
    // The test after adding goes over a.txt again but must not count it a second time.
    EXPECT_EQ(totals.files, 1u);
}

} // namespace
