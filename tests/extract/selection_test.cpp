// The wildcard matcher as a table of cases, the mask and exclusion lists, list files, the
// per-entry test and the file list built from an archive.
#include "extract/selection.h"

#include "extract_test_support.h"
#include "fixtures/archive_builder.h"
#include "fixtures/recording_interaction.h"
#include "format/reader.h"
#include "platform/process_state.h"

#include <gtest/gtest.h>

using namespace koz_test;

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool full_path;
    bool expected;
};

class Matcher : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matcher, Table) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(match_pattern(c.pattern, c.name, c.full_path), c.expected)
        << "pattern " << c.pattern << " name " << c.name << " full " << c.full_path;
}

INSTANTIATE_TEST_SUITE_P(
    Selection, Matcher,
    ::testing::Values(
        // "*" and "*.*" select the same, names without extension included.
        MatchCase{"*", "readme", false, true}, MatchCase{"*.*", "readme", false, true},
        MatchCase{"*", "a.txt", false, true}, MatchCase{"*.*", "dir\\a.txt", false, true},
        // Extensions.
        MatchCase{"*.txt", "a.txt", false, true}, MatchCase{"*.txt", "a.txta", false, false},
        MatchCase{"*.txt", "a.tx", false, false}, MatchCase{"*.txt", "dir\\a.txt", false, true},
        MatchCase{"*.txt", "a.b.txt", false, true}, MatchCase{"*.txt", "txt", false, false},
        // Every name below a directory that matches counts too.
        MatchCase{"*.txt", "x.txt\\inner.bin", false, true},
        MatchCase{"*.t*", "a.tar", false, true}, MatchCase{"*.t*", "a", false, false},
        MatchCase{"*.*", ".profile", false, true}, MatchCase{"*", "x.y.z", false, true},
        // Case is ignored.
        MatchCase{"*.TXT", "A.txt", false, true},
        MatchCase{"readme.TXT", "README.txt", false, true},
        // A name x without extension is matched by x and by x.*, not x by x.txt.
        MatchCase{"x", "x", false, true}, MatchCase{"x.*", "x", false, true},
        MatchCase{"x", "x.txt", false, false}, MatchCase{"x.txt", "x", false, false},
        // Shell globs: "*" is any run within a name, also none; "*bak" only ends in bak.
        MatchCase{"*bak", "old.bak", false, true}, MatchCase{"*bak", "bak", false, true},
        MatchCase{"*bak", "bak.txt", false, false}, MatchCase{"*bak", "a.c", false, false},
        MatchCase{"*bak", "dir\\xbak", false, true}, MatchCase{"a*b", "ab", false, true},
        MatchCase{"a*b", "a.x.b", false, true}, MatchCase{"a*b", "axyz", false, false},
        MatchCase{"a*b", "axyz.doc", false, false}, MatchCase{"a*.txt", "abc.txt", false, true},
        MatchCase{"a*.txt", "bc.txt", false, false}, MatchCase{"*a*b*", "xxaxxbxx", false, true},
        MatchCase{"*a*b*", "xxbxxaxx", false, false},
        MatchCase{"*.tar.gz", "x.tar.gz", false, true}, MatchCase{"*.tar.gz", "x.gz", false, false},
        MatchCase{"**x", "x", false, true}, MatchCase{"*x*", "X", false, true},
        // "?" is exactly one character.
        MatchCase{"a?.txt", "ab.txt", false, true}, MatchCase{"a?.txt", "a.txt", false, false},
        MatchCase{"a?.txt", "abc.txt", false, false}, MatchCase{"???", "abcd", false, false},
        MatchCase{"???", "abc", false, true}, MatchCase{"?", "", false, false},
        MatchCase{"a.?", "a.c", false, true}, MatchCase{"a.?", "a.cc", false, false},
        MatchCase{"?.*", "a", false, true}, MatchCase{"a?c", "a.c", false, true},
        // A dot inside the name part: the last dot starts the extension.
        MatchCase{"ab.c*.e", "ab.cd.e", false, true}, MatchCase{"x.y*", "x.yz", false, true},
        MatchCase{"x.y*", "x.z", false, false},
        // Plain names match at any component unless full path matching is on.
        MatchCase{"a.txt", "dir\\a.txt", false, true},
        MatchCase{"a.txt", "dir\\a.txt", true, false},
        MatchCase{"dir\\a.txt", "dir\\a.txt", true, true},
        MatchCase{"dir\\a.txt", "top\\dir\\a.txt", false, true},
        MatchCase{"dir\\a.txt", "top\\dir\\a.txt", true, false},
        MatchCase{"a.txt", "dir\\a.txt\\b", false, true},
        MatchCase{"a.txt", "xa.txt", false, false},
        // Wildcard patterns look at every component, also with full path matching.
        MatchCase{"*.txt", "dir\\a.txt", true, true},
        // A directory part must equal whole components.
        MatchCase{"dir\\*.txt", "dir\\a.txt", false, true},
        MatchCase{"dir\\*.txt", "dir\\sub\\a.txt", false, true},
        MatchCase{"dir\\*.txt", "xdir\\a.txt", false, false},
        MatchCase{"dir\\*.txt", "dirx\\a.txt", false, false},
        MatchCase{"DIR\\*", "dir\\a", false, true}, MatchCase{"dir\\*", "dir", false, false},
        MatchCase{"sub\\*.c", "src\\sub\\m.c", false, true},
        MatchCase{"sub\\*.c", "src\\sub\\m.c", true, true},
        // Globs in the directory part match whole components too.
        MatchCase{"*\\*.c", "src\\m.c", false, true},
        MatchCase{"s?c\\m.c", "SRC\\m.c", false, true},
        MatchCase{"a\\*\\m.c", "a\\b\\m.c", false, true},
        MatchCase{"a\\*\\m.c", "a\\m.c", false, false},
        // An empty file part matches nothing.
        MatchCase{"dir\\", "dir\\a", false, false}, MatchCase{"", "a", false, false},
        // Long components, and a glob that needs many retries of its "*".
        MatchCase{"*.x", "verylongname_verylongname_verylongname.x", false, true},
        MatchCase{"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false}));

TEST(Selection, NameListKeepsTextAndComparesUpperCase) {
    NameList l;
    ASSERT_TRUE(l.add("Dir/Sub/File.txt"));
    EXPECT_EQ(l.text(0), "Dir\\Sub\\File.txt");
    EXPECT_EQ(l.key(0), "DIR\\SUB\\FILE.TXT");
}

TEST(Selection, NameListCapacity) {
    RecordingInteraction rec;
    reset_process_state();
    NameList l;
    l.set_capacity(10);
    EXPECT_TRUE(l.add("abcd"));
    EXPECT_FALSE(l.add("efghij"));
    EXPECT_EQ(error_code(), ERR_MEMORY);
    EXPECT_TRUE(rec.has("error_box", "Not enough memory to handle file names."));
    reset_process_state();
}

class ListFiles : public ::testing::Test {
  protected:
    void SetUp() override { reset_process_state(); }
    void TearDown() override { reset_process_state(); }
    RecordingInteraction rec;
    TempDir dir;
    Selection sel;
};

TEST_F(ListFiles, SeparatorsAndEmptyNames) {
    ASSERT_TRUE(write_file(dir.file("list"), to_bytes("a.txt;b.txt\r\n\r\n;;dir/c.txt\nlast")));
    ASSERT_TRUE(sel.add_name("@" + dir.file("list"), sel.masks));
    ASSERT_EQ(sel.masks.size(), 4u);
    EXPECT_EQ(sel.masks.text(0), "a.txt");
    EXPECT_EQ(sel.masks.text(1), "b.txt");
    EXPECT_EQ(sel.masks.text(2), "dir\\c.txt");
    EXPECT_EQ(sel.masks.text(3), "last");
}

TEST_F(ListFiles, NamesAcrossChunkBoundaries) {
    // Names of every length around the 546-byte chunk size survive the chunking.
    std::string content;
    std::vector<std::string> names;
    for (size_t len : {540, 545, 546, 547, 3, 1100}) {
        std::string n(len, char('a' + names.size()));
        names.push_back(n);
        content += n + ";";
    }
    ASSERT_TRUE(write_file(dir.file("list"), to_bytes(content)));
    ASSERT_TRUE(sel.add_name("@" + dir.file("list"), sel.exclusions));
    ASSERT_EQ(sel.exclusions.size(), names.size());
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(sel.exclusions.text(i), names[i]);
}

TEST_F(ListFiles, MissingListFile) {
    EXPECT_FALSE(sel.add_name("@" + dir.file("nothing"), sel.masks));
    EXPECT_TRUE(process().usage_error);
    EXPECT_TRUE(rec.printed("List file does not exist: "));
    EXPECT_EQ(sel.masks.size(), 0u);
}

TEST_F(ListFiles, AtInsideListFileIsAPlainName) {
    ASSERT_TRUE(write_file(dir.file("list"), to_bytes("@other\n")));
    ASSERT_TRUE(sel.add_name("@" + dir.file("list"), sel.masks));
    ASSERT_EQ(sel.masks.size(), 1u);
    EXPECT_EQ(sel.masks.text(0), "@other");
}

TEST(Selection, ExclusionsAndPerEntryTest) {
    RecordingInteraction rec;
    reset_process_state();
    Selection sel;
    sel.add_name("*.bak", sel.exclusions);
    sel.add_name("\\abs\\*.tmp", sel.exclusions); // the absolute prefix is skipped
    EXPECT_TRUE(sel.is_excluded("dir\\x.bak"));
    EXPECT_TRUE(sel.is_excluded("abs\\x.tmp"));
    EXPECT_TRUE(sel.is_excluded("top\\abs\\x.tmp"));
    EXPECT_FALSE(sel.is_excluded("x.tmp"));
    EXPECT_FALSE(sel.is_excluded("x.txt"));

    // Masks as entries (a listing, a multi-volume archive): wildcards match, plain names
    // must be equal; excluded masks never get in.
    sel.add_entry("*.txt", FileListEntry{}, 0);
    sel.add_entry("Dir\\Exact.Bin", FileListEntry{}, 0);
    sel.add_entry("*.bak", FileListEntry{}, 0);
    EXPECT_EQ(sel.files.count(), 2u);
    EXPECT_TRUE(sel.is_selected("a\\b.TXT"));
    EXPECT_TRUE(sel.is_selected("dir\\exact.bin"));
    EXPECT_FALSE(sel.is_selected("other\\exact.bin"));
    EXPECT_FALSE(sel.is_selected("x.bak"));

    // A plain mask finds its name in any directory, as the extraction's walk does, unless
    // full path matching is on.
    Selection plain;
    plain.add_entry("Exact.Bin", FileListEntry{}, 0);
    EXPECT_TRUE(plain.is_selected("exact.bin"));
    EXPECT_TRUE(plain.is_selected("a\\b\\EXACT.BIN"));
    EXPECT_FALSE(plain.is_selected("a\\xexact.bin"));
    plain.full_path = true;
    EXPECT_FALSE(plain.is_selected("a\\b\\EXACT.BIN"));
    EXPECT_TRUE(plain.is_selected("exact.bin"));

    // A stored name taken literally: its "?" is no wildcard.
    Selection s2;
    s2.add_entry("what?.txt", FileListEntry{}, 0, true);
    EXPECT_TRUE(s2.is_selected("WHAT?.TXT"));
    EXPECT_FALSE(s2.is_selected("whatX.txt"));

    // The archive path prefix limits the names that take part.
    Selection s3;
    s3.archive_prefix = "sub\\";
    s3.add_entry("sub\\*.c", FileListEntry{}, 0);
    EXPECT_TRUE(s3.is_selected("SUB\\m.c"));
    EXPECT_FALSE(s3.is_selected("other\\m.c"));
    reset_process_state();
}

class BuildSelection : public ::testing::Test {
  protected:
    void SetUp() override { reset_process_state(); }
    void TearDown() override { reset_process_state(); }
    RecordingInteraction rec;
    TempDir dir;
    ArchiveReader reader;
};

TEST_F(BuildSelection, MasksAndExclusionsOverTheArchive) {
    ArchiveBuilder b;
    b.main_header(main_spec(MAIN_SOLID))
        .stored_file("a.txt", "1")
        .stored_file("dir\\b.txt", "22")
        .stored_file("dir\\c.bak", "333")
        .stored_file("d.bin", "4444")
        .stored_file("e.txt", "55555");
    ASSERT_TRUE(b.write(dir.file("x.koz")));
    Selection sel;
    sel.add_name("*.txt", sel.masks);
    sel.add_name("*.bak", sel.masks);
    sel.add_name("dir\\c.bak", sel.exclusions);
    ASSERT_TRUE(sel.build_selection(reader, dir.file("x.koz"), true));
    EXPECT_TRUE(rec.has("notice", "Creating listfile. Please wait."));
    ASSERT_EQ(sel.files.count(), 3u);
    // The stored names are counted, not kept: the walk asks the masks again.
    EXPECT_TRUE(sel.files.names.empty());
    for (const char* name : {"a.txt", "dir\\b.txt", "e.txt"}) EXPECT_TRUE(sel.is_selected(name));
    EXPECT_FALSE(sel.is_selected("dir\\c.bak")); // excluded
    // Solid: the unselected files before a selected one are decoded anyway.
    EXPECT_EQ(sel.files.progress_total, 1u + 2u + (3u + 4u + 5u));
    EXPECT_EQ(sel.files.archive_unpacked, 15u);
    EXPECT_TRUE(sel.is_selected("DIR\\B.TXT"));
    EXPECT_FALSE(sel.is_selected("d.bin"));
}

TEST_F(BuildSelection, NothingSelected) {
    ArchiveBuilder b;
    b.main_header().stored_file("a.txt", "1");
    ASSERT_TRUE(b.write(dir.file("x.koz")));
    Selection sel;
    sel.add_name("*.doc", sel.masks);
    EXPECT_FALSE(sel.build_selection(reader, dir.file("x.koz"), true));
    EXPECT_EQ(error_code(), ERR_NO_FILES);
    EXPECT_TRUE(rec.has("error_box", "No files specified."));
    reset_process_state();
    // Testing does not report: the list stays empty without an error.
    EXPECT_TRUE(sel.build_selection(reader, dir.file("x.koz"), false));
    EXPECT_EQ(error_code(), 0);
    EXPECT_EQ(sel.files.count(), 0u);
}

TEST_F(BuildSelection, MultiVolumeUsesTheMasks) {
    ArchiveBuilder v0, v1;
    std::vector<FileSpec> parts = split_file(stored_spec("big.txt", "0123456789"), {4, 6});
    v0.main_header(main_spec(MAIN_MULTIVOLUME, 0)).stored_file("a.bak", "x").file(parts[0]);
    v1.main_header(main_spec(MAIN_MULTIVOLUME, 1)).file(parts[1]);
    ASSERT_TRUE(write_volumes(dir.file("m"), {v0, v1}));
    Selection sel;
    sel.add_name("*.txt", sel.masks);
    sel.add_name("*.bak", sel.masks);
    sel.add_name("*.bak", sel.exclusions);
    ASSERT_TRUE(sel.build_selection(reader, dir.file("m.koz"), true));
    EXPECT_TRUE(sel.files.holds_masks);
    // Only the mask that matches an exclusion itself is removed.
    ASSERT_EQ(sel.files.count(), 1u);
    EXPECT_EQ(sel.files.names[0], "*.txt");
}

TEST_F(BuildSelection, DefaultMaskSelectsEverything) {
    ArchiveBuilder b;
    b.main_header().stored_file("noext", "1").directory("dir").stored_file("dir\\y.z", "2");
    ASSERT_TRUE(b.write(dir.file("x.koz")));
    Selection sel;
    ASSERT_TRUE(sel.build_selection(reader, dir.file("x.koz"), true));
    EXPECT_EQ(sel.masks.text(0), "*.*");
    EXPECT_EQ(sel.files.count(), 3u);
}

} // namespace
