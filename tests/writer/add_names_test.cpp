// The add pipeline's name rules: stored names (whole-component "." and ".." removal, -ep,
// -fp, -fpd), the archive directory prefix, the list's refusals, duplicate stored names, the
// solid order, the "store archives" extensions, attributes and the modifiable check.
#include "add_test_support.h"

#include "format/reader.h"
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using add_test::AddTest;

// Each path is named twice, first without switches and then with exclude_paths, which leaves just
// the last component. Components are matched whole, so "..." and "x." survive, while empty ones
// vanish like the dots. A path that is only "." or ".." ends as an empty name, which
// assign_stored_names later treats as nothing to store.
TEST(StoredName, DropsDotComponentsOnlyWhole) {
    struct Case {
        const char* path;
        const char* stored;
        const char* without_paths;
    } cases[] = {
        {"a\\b.txt", "a\\b.txt", "b.txt"},
        {"..\\x\\y.c", "x\\y.c", "y.c"},
        {"..\\..\\y.c", "y.c", "y.c"},
        {".\\a\\.\\b", "a\\b", "b"},
        {"a\\..\\b", "a\\b", "b"}, // components are dropped, not resolved: nothing climbs
        {"a..\\b", "a..\\b", "b"}, // a directory named "a.." keeps its name
        {"...\\b..c", "...\\b..c", "b..c"},
        {"x.\\.y", "x.\\.y", ".y"},
        {"\\abs\\f", "abs\\f", "f"},
        {"a\\\\b", "a\\b", "b"},
        {"..", "", ""},
        {".", "", ""},
        {"dir", "dir", "dir"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stored_name(c.path, {}), c.stored) << c.path;
        NameSwitches ep;
        ep.exclude_paths = true;
        EXPECT_EQ(stored_name(c.path, ep), c.without_paths) << c.path;
    }
}

// The working directory belongs to the whole process, so the test notes the old one in `old` and
// returns to it at the end, before `dir` is destroyed.
TEST(StoredName, FullPathsAreAbsoluteWithoutDrive) {
    koz_test::TempDir dir;
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    ASSERT_EQ(mkdir(dir.file("Sub").c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir.file("Sub").c_str()), 0);
    // Asked from the process instead of built from `dir`, because getcwd resolves symbolic links
    // and the temporary directory's path may contain some.
    std::string cwd = to_internal_path(current_directory()); // "\tmp\...\Sub"
    NameSwitches fp;
    fp.full_path = true;
    // ".." is resolved against the real position; the case is kept.
    EXPECT_EQ(stored_name("Data\\x.TXT", fp), cwd.substr(1) + "\\Data\\x.TXT");
    // Up from Sub and back into it gives cwd\y. Without full_path the same ".." would just be
    // dropped, giving Sub\y.
    EXPECT_EQ(stored_name("..\\Sub\\y", fp), cwd.substr(1) + "\\y");
    NameSwitches fpd;
    fpd.full_path_drive = true;
    // The leading backslash stays with full_path_drive, while full_path strips it; hence cwd here
    // and cwd.substr(1) above.
    EXPECT_EQ(stored_name("y", fpd), cwd + "\\y");
    fpd.full_path = true; // -fpd decides when both are on
    EXPECT_EQ(stored_name("y", fpd), cwd + "\\y");
    ASSERT_EQ(chdir(old), 0);
}

// A non-empty result ends in exactly one backslash, so it can be put straight in front of a stored
// name. When nothing is left after cleaning, the result is empty and not a lone backslash, which
// would turn every name into a rooted one.
TEST(ArchivePrefix, IsCleanedAndEndsInBackslash) {
    EXPECT_EQ(archive_prefix(""), "");
    EXPECT_EQ(archive_prefix("docs"), "docs\\");
    EXPECT_EQ(archive_prefix("docs\\sub\\"), "docs\\sub\\");
    EXPECT_EQ(archive_prefix("..\\up\\.\\x"), "up\\x\\");
    EXPECT_EQ(archive_prefix("\\root"), "root\\");
    EXPECT_EQ(archive_prefix(".."), "");
}

// Sets the stored name equal to the path, so the duplicate and ordering tests can use a list
// without running assign_stored_names first.
AddItem item(const std::string& path, bool directory = false, uint64_t size = 0) {
    AddItem i;
    i.set_path(path);
    i.set_stored(path);
    i.directory = directory;
    i.entry.unpacked_size = size;
    return i;
}

TEST_F(AddTest, AssignedNamesDropRefuseAndPrefix) {
    AddList list;
    ASSERT_TRUE(list.add(item("d", true)));
    ASSERT_TRUE(list.add(item("d\\a.txt", false, 5)));
    ASSERT_TRUE(list.add(item(".", true)));
    // With the four characters of "pre\" this makes 4 + 268 = 272, the longest name accepted; the
    // next item reaches 273 and is refused.
    ASSERT_TRUE(list.add(item(std::string(268, 'n'), false, 7)));
    ASSERT_TRUE(list.add(item(std::string(269, 'n'), false, 9)));
    assign_stored_names(list, {}, "pre\\");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.items[0].stored(), "pre\\d");
    EXPECT_EQ(list.items[1].stored(), "pre\\d\\a.txt");
    EXPECT_EQ(list.items[2].stored().size(), 272u); // exactly the limit is fine
    // The total is taken over the surviving items: 5 + 7. The 9 bytes of the refused item must not
    // remain in it.
    EXPECT_EQ(list.total_size, 12u);
    EXPECT_TRUE(list.refused);
    ASSERT_EQ(rec.count("error_box"), 1u);
    EXPECT_TRUE(rec.has("error_box", "Name too long"));
    EXPECT_FALSE(has_error()); // the operation goes on without it

    AddList ep;
    ASSERT_TRUE(ep.add(item("d", true)));
    ASSERT_TRUE(ep.add(item("d\\a.txt")));
    NameSwitches sw;
    sw.exclude_paths = true;
    assign_stored_names(ep, sw, "");
    ASSERT_EQ(ep.size(), 1u); // directories are not stored with -ep
    EXPECT_EQ(ep.items[0].stored(), "a.txt");
    EXPECT_FALSE(ep.refused);
}

// The pool's limit is lowered to 10 so that the second name no longer fits. add() then reports the
// failure itself, through its result, the error code and a box.
TEST_F(AddTest, NamePoolOverflowIsRefused) {
    AddList list;
    list.name_capacity = 10;
    EXPECT_TRUE(list.add(item("abcd")));
    EXPECT_FALSE(list.add(item("efghij")));
    EXPECT_EQ(error_code(), ERR_MEMORY);
    EXPECT_TRUE(rec.has("error_box", "Not enough memory to handle file names."));
}

// The same list is checked again as it grows. Names are compared byte for byte, directory
// included, and the single message box counted at the end shows that the two passing checks said
// nothing.
TEST_F(AddTest, DuplicateStoredNamesStopTheOperation) {
    AddList list;
    list.add(item("a\\X.TXT"));
    list.add(item("b\\y.txt"));
    EXPECT_TRUE(check_duplicate_names(list));
    list.add(item("A\\x.txt")); // differs only in case: another file
    list.add(item("b\\Y.txt"));
    EXPECT_TRUE(check_duplicate_names(list));
    list.add(item("b\\y.txt")); // the same bytes
    EXPECT_FALSE(check_duplicate_names(list));
    EXPECT_EQ(error_code(), ERR_INVALID);
    ASSERT_EQ(rec.count("message_box"), 1u);
    RecordedCall box = rec.of_kind("message_box")[0];
    EXPECT_EQ(box.title, "Exclude paths");
    EXPECT_EQ(box.line1, "Error excluding paths: two or more");
    EXPECT_EQ(box.line2, "specified files have the same name.");
}

TEST_F(AddTest, SolidOrderDirectoriesFirstThenExtensionStemAndSize) {
    AddList list;
    list.add(item("z.txt", false, 10));
    list.add(item("dir2", true));
    list.add(item("b\\Makefile", false, 3));
    list.add(item("a.TXT", false, 10));
    list.add(item("abcdef.txt", false, 1));
    list.add(item("abcdxx.txt", false, 50)); // equal first four: the larger first
    list.add(item("ab.txt", false, 99));     // shorter stem first
    list.add(item("dir1", true));
    list.add(item("x.c", false, 1));
    list.add(item("y.tar.gz", false, 1));
    // Directories keep the order they were added in, so dir2 stays before dir1. Files without an
    // extension come next, then extensions ignoring case: a.TXT sorts among the .txt files. Both
    // abcd* stems count as equal, so 50 bytes goes before 1.
    sort_solid_order(list);
    std::vector<std::string> got;
    for (const AddItem& i : list.items) got.emplace_back(i.stored());
    EXPECT_EQ(got,
              (std::vector<std::string>{"dir2", "dir1", "b\\Makefile", "x.c", "y.tar.gz", "a.TXT",
                                        "ab.txt", "abcdxx.txt", "abcdef.txt", "z.txt"}));
    // A strict order: no item is before itself, and equal items both ways are not.
    for (const AddItem& a : list.items) EXPECT_FALSE(solid_order_less(a, a));
}

TEST(StoreArchives, ExtensionsIgnoringCase) {
    for (const char* n : {"a.rar", "b\\c.ZIP", "x.Arj", "y.koz", "z.lzh", "w.LHA"})
        EXPECT_TRUE(is_archive_extension(n)) << n;
    // The extension has to match in full, follow a dot and end the name: "zip" has no dot, "b.zi"
    // is too short, "x.kozz" too long, and in "koz\file" the word is a directory.
    for (const char* n : {"a.rar.txt", "zip", "x.kozz", "koz\\file", "a.7z", "b.zi"})
        EXPECT_FALSE(is_archive_extension(n)) << n;
}

// Only the owner's write bit decides about read-only: 0466 lets group and others write but still
// gives ATTR_READONLY. A directory gets neither that nor the archive bit.
TEST(Attributes, FromModeNeverHiddenOrSystem) {
    EXPECT_EQ(attributes_from_mode(S_IFREG | 0644), ATTR_ARCHIVE);
    EXPECT_EQ(attributes_from_mode(S_IFREG | 0444), ATTR_ARCHIVE | ATTR_READONLY);
    EXPECT_EQ(attributes_from_mode(S_IFREG | 0466), ATTR_ARCHIVE | ATTR_READONLY);
    EXPECT_EQ(attributes_from_mode(S_IFDIR | 0555), ATTR_DIRECTORY); // never read-only
}

// The first case is both a volume and locked, and expects the volume message, which fixes the
// order of those two checks. The version matters only together with has_av: 0x201 with it is
// refused, 0x205 without it passes, and 0x200 with it is still accepted.
TEST_F(AddTest, UnmodifiableArchivesAreRefused) {
    struct Case {
        bool multivolume, locked, av, av_broken;
        uint16_t created;
        const char* line1;
    } cases[] = {
        {true, true, false, false, 0x200, "Modify of volumes impossible."},
        {false, true, false, false, 0x200, "Modify of locked archives impossible."},
        {false, false, true, true, 0x200, "Authenticity verification-check error."},
        {false, false, true, false, 0x201, "Modify of archive requires higher version of KOZ."},
        {false, false, false, false, 0x205, nullptr},
        {false, false, true, false, 0x200, nullptr},
    };
    for (const Case& c : cases) {
        // Error code and recorded calls outlast an iteration; without clearing them, an accepted
        // case would still see the previous refusal.
        reset_process_state();
        rec.clear();
        ArchiveProperties p;
        p.multivolume = c.multivolume;
        p.locked = c.locked;
        p.has_av = c.av;
        p.av_broken = c.av_broken;
        p.version_created = c.created;
        bool ok = check_archive_modifiable(p);
        EXPECT_EQ(ok, c.line1 == nullptr);
        if (c.line1) {
            EXPECT_EQ(error_code(), ERR_INVALID);
            EXPECT_TRUE(rec.has("error_box", c.line1)) << c.line1;
        } else {
            EXPECT_FALSE(has_error());
        }
    }
}

} // namespace
