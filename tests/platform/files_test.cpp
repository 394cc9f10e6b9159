// File services: whole transfers, status, sorted listings, case-insensitive lookup.
#include "platform/files.h"

#include "fixtures/archive_builder.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
    ASSERT_TRUE(stat_path(dir.file("link"), info, false));
    EXPECT_TRUE(info.is_symlink);
    ASSERT_TRUE(stat_path(dir.file("link"), info, true));
    EXPECT_TRUE(info.is_regular);
    EXPECT_FALSE(stat_path(dir.file("none"), info));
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
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(list_directory(dir.path(), entries));
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"10", "9", "A.TXT", "a.txt", "B", "b", "c", "Dir", "_x"}));
    for (auto& e : entries) EXPECT_EQ(e.is_directory, e.name == "Dir");
    EXPECT_FALSE(list_directory(dir.file("missing"), entries));
    EXPECT_TRUE(entries.empty());
}

TEST(Files, CaseInsensitiveLookup) {
    TempDir dir;
    ASSERT_TRUE(koz_test::write_file(dir.file("Arc.C00"), {}));
    ASSERT_TRUE(koz_test::write_file(dir.file("exact.koz"), {}));
    std::string found;
    ASSERT_TRUE(lookup_case_insensitive(dir.file("arc.c00"), found));
    EXPECT_EQ(found, dir.file("Arc.C00"));
    ASSERT_TRUE(lookup_case_insensitive(dir.file("exact.koz"), found));
    EXPECT_EQ(found, dir.file("exact.koz"));
    EXPECT_FALSE(lookup_case_insensitive(dir.file("other"), found));
    EXPECT_FALSE(lookup_case_insensitive(dir.file("nodir/arc.c00"), found));
    EXPECT_EQ(resolve_case(dir.file("ARC.c00")), dir.file("Arc.C00"));
    EXPECT_EQ(resolve_case(dir.file("zzz")), dir.file("zzz"));
}
