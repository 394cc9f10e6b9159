// Collecting the files of an add operation from the masks: directories before their
// contents, recursion only with -r, "*.*" trees versus other wildcards, masks naming a
// directory, exclusions, masks above the current directory, and the Linux rules (regular
// files and directories only, links to files stored, links to directories not descended,
// the archive itself never added, names holding "\" refused).
#include "add_test_support.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using add_test::AddTest;

class CollectTest : public AddTest {
  protected:
    void SetUp() override {
        AddTest::SetUp();
        file("b.txt", "bb");
        file("a.c", "a");
        file("docs/readme.txt", "read me");
        file("docs/deep/inner.txt", "inner");
        file("docs/deep/x.c", "x");
        file("zz/z.txt", "z");
    }

    std::vector<std::string> collect(std::vector<std::string> masks, bool recurse,
                                     CollectOptions extra = {}) {
        Selection sel;
        for (const std::string& m : masks) sel.masks.add(m);
        for (const std::string& x : exclusions) sel.exclusions.add(x);
        extra.recurse = recurse;
        AddList list;
        last_ok = collect_files(sel, extra, list);
        last = list;
        std::vector<std::string> out;
        for (const AddItem& i : list.items)
            out.push_back(std::string(i.path()) + (i.directory ? "/" : ""));
        return out;
    }

    AddList last;
    bool last_ok = false;
};

using Paths = std::vector<std::string>;

TEST_F(CollectTest, MasksAndRecursion) {
    // Without -r only the files of the directory itself.
    EXPECT_EQ(collect({"*"}, false), (Paths{"a.c", "b.txt"}));
    EXPECT_EQ(collect({"*.*"}, false), (Paths{"a.c", "b.txt"}));
    EXPECT_EQ(collect({}, false), (Paths{"a.c", "b.txt"}));
    // "*.*" with -r: every tree, each directory before its contents, in name order.
    EXPECT_EQ(collect({"*.*"}, true),
              (Paths{"a.c", "b.txt", "docs/", "docs\\deep/", "docs\\deep\\inner.txt",
                     "docs\\deep\\x.c", "docs\\readme.txt", "zz/", "zz\\z.txt"}));
    // Other wildcards: the same pattern in every subdirectory, no directory entries.
    EXPECT_EQ(collect({"*.txt"}, true),
              (Paths{"b.txt", "docs\\readme.txt", "docs\\deep\\inner.txt", "zz\\z.txt"}));
    EXPECT_EQ(collect({"*.txt"}, false), (Paths{"b.txt"}));
    EXPECT_TRUE(last_ok);
}

TEST_F(CollectTest, MaskNamingADirectory) {
    // Its own entry, then its files; subdirectories only with -r.
    EXPECT_EQ(collect({"docs"}, false), (Paths{"docs/", "docs\\readme.txt"}));
    EXPECT_EQ(collect({"docs/"}, false), (Paths{"docs/", "docs\\readme.txt"}));
    EXPECT_EQ(collect({"docs"}, true), (Paths{"docs/", "docs\\deep/", "docs\\deep\\inner.txt",
                                              "docs\\deep\\x.c", "docs\\readme.txt"}));
    CollectOptions after;
    after.directories_first = false;
    EXPECT_EQ(collect({"docs\\deep"}, false, after),
              (Paths{"docs\\deep\\inner.txt", "docs\\deep\\x.c", "docs\\deep/"}));
    // Masks with a directory part, ".", "x\.." and duplicates across masks.
    EXPECT_EQ(collect({"docs\\*.txt", "docs/readme.txt", "./b.txt", "zz\\..\\a.c"}, false),
              (Paths{"docs\\readme.txt", "b.txt", "a.c"}));
    EXPECT_EQ(collect({"nothing*", "missing.txt"}, true), (Paths{}));
    EXPECT_TRUE(last_ok);
}

TEST_F(CollectTest, MasksAboveTheCurrentDirectory) {
    ASSERT_EQ(chdir((src + "/docs").c_str()), 0);
    EXPECT_EQ(collect({"..\\zz\\*"}, false), (Paths{"..\\zz\\z.txt"}));
    EXPECT_EQ(collect({"..\\*.c"}, false), (Paths{"..\\a.c"}));
    // The stored name never climbs.
    assign_stored_names(last, {}, "");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last.items[0].stored(), "a.c");
}

TEST_F(CollectTest, ExclusionsPruneTrees) {
    exclusions = {"deep"};
    EXPECT_EQ(collect({"*"}, true),
              (Paths{"a.c", "b.txt", "docs/", "docs\\readme.txt", "zz/", "zz\\z.txt"}));
    exclusions = {"*.txt"};
    EXPECT_EQ(collect({"*"}, true),
              (Paths{"a.c", "docs/", "docs\\deep/", "docs\\deep\\x.c", "zz/"}));
    exclusions = {"docs"};
    EXPECT_EQ(collect({"docs"}, true), (Paths{}));
}

TEST_F(CollectTest, EntriesRecordTimeSizeAndAttributes) {
    writer_test::set_mtime(src + "/b.txt", 1300000000);
    ASSERT_EQ(chmod((src + "/a.c").c_str(), 0444), 0);
    collect({"*"}, true);
    ASSERT_GE(last.size(), 2u);
    const AddItem& a = last.items[0];
    const AddItem& b = last.items[1];
    EXPECT_EQ(a.entry.attributes, ATTR_ARCHIVE | ATTR_READONLY);
    EXPECT_EQ(b.entry.attributes, ATTR_ARCHIVE);
    EXPECT_EQ(b.entry.unpacked_size, 2u);
    EXPECT_EQ(b.entry.time, dos_time_from_unix(1300000000));
    const AddItem& docs = last.items[2];
    EXPECT_TRUE(docs.directory);
    EXPECT_EQ(docs.entry.attributes, ATTR_DIRECTORY);
    EXPECT_EQ(docs.entry.unpacked_size, 0u);
    EXPECT_EQ(last.total_size, 2u + 1u + 7u + 5u + 1u + 1u);
}

TEST_F(CollectTest, OnlyRegularFilesAndDirectories) {
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("b.txt", (src + "/link_to_file").c_str()), 0);
    ASSERT_EQ(symlink("docs", (src + "/link_to_dir").c_str()), 0);
    ASSERT_EQ(symlink("missing", (src + "/dangling").c_str()), 0);
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = src + "/sock";
    if (sock.size() < sizeof addr.sun_path) {
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    EXPECT_EQ(collect({"*"}, true),
              (Paths{"a.c", "b.txt", "docs/", "docs\\deep/", "docs\\deep\\inner.txt",
                     "docs\\deep\\x.c", "docs\\readme.txt", "link_to_file", "zz/", "zz\\z.txt"}));
    close(s);
    // The link counts as its file: the target's size.
    for (const AddItem& i : last.items) {
        if (i.path() == "link_to_file") {
            EXPECT_EQ(i.entry.unpacked_size, 2u);
        }
    }
    // Named directly, a link to a directory is not descended either.
    EXPECT_EQ(collect({"link_to_dir"}, true), (Paths{}));
    EXPECT_FALSE(last.refused);
}

TEST_F(CollectTest, TheArchiveItselfIsNeverAdded) {
    file("arc.koz", "not yet an archive");
    ASSERT_EQ(link((src + "/arc.koz").c_str(), (src + "/other_name").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat((src + "/arc.koz").c_str(), &st), 0);
    CollectOptions o;
    o.never_add.emplace_back(st.st_dev, st.st_ino);
    // Not by its name, not by another name for the same file.
    EXPECT_EQ(collect({"*"}, false, o), (Paths{"a.c", "b.txt"}));
    EXPECT_EQ(collect({"arc.koz", "other_name"}, false, o), (Paths{}));
}

TEST_F(CollectTest, NamesWithBackslashAreRefused) {
    file("bad\\name.txt", "x");
    file("docs/also\\bad", "y");
    EXPECT_EQ(collect({"*"}, true),
              (Paths{"a.c", "b.txt", "docs/", "docs\\deep/", "docs\\deep\\inner.txt",
                     "docs\\deep\\x.c", "docs\\readme.txt", "zz/", "zz\\z.txt"}));
    EXPECT_TRUE(last.refused);
    EXPECT_EQ(rec.count("error_box"), 2u);
    EXPECT_TRUE(rec.has("error_box", "cannot be stored"));
    EXPECT_TRUE(last_ok);
    EXPECT_TRUE(rec.has("notice", "Creating listfile. Please wait."));
}

TEST_F(CollectTest, UserBreakEndsCollecting) {
    for (int i = 0; i < 200; i++) file("many/f" + std::to_string(i), "x");
    int polls = 0;
    rec.on_poll = [&polls]() { return ++polls >= 2 ? ERR_USER_BREAK : 0; };
    collect({"*"}, true);
    EXPECT_FALSE(last_ok);
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_LT(last.size(), 200u);
}

} // namespace
