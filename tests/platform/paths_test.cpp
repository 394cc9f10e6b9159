// Path conversions, absolute prefixes, splitting, full paths and the program's places.
#include "platform/paths.h"

#include "fixtures/archive_builder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Paths, SeparatorConversion) {
    EXPECT_EQ(to_internal_path("a/b\\c/"), "a\\b\\c\\");
    EXPECT_EQ(to_system_path("a\\b/c\\"), "a/b/c/");
}

TEST(Paths, AbsolutePrefixLength) {
    // A share's prefix takes in server, share and the separator after them: "\\srv\share\x" gives
    // 2+3+1+5+1 = 12, and 11 when nothing follows the share. "c:x" counts the drive alone, and
    // "1:" is no drive because a digit is not a letter.
    struct {
        const char* path;
        size_t length;
    } cases[] = {
        {"", 0},
        {"a\\b", 0},
        {"\\a", 1},
        {"/a", 1},
        {"C:", 2},
        {"c:x", 2},
        {"C:\\x", 3},
        {"1:\\x", 0},
        {"\\\\srv\\share\\x", 12},
        {"//srv/sh/", 9},
        {"\\\\srv\\share", 11},
        {"\\\\srv", 5},
    };
    for (auto& c : cases) EXPECT_EQ(absolute_prefix_length(c.path), c.length) << c.path;
}

TEST(Paths, SplitAndJoin) {
    // The last separator of either kind splits the path and stays with the directory, so directory
    // plus name gives the path back.
    SplitPath s = split_path("dir/sub\\name.txt");
    EXPECT_EQ(s.directory, "dir/sub\\");
    EXPECT_EQ(s.name, "name.txt");
    s = split_path("plain");
    EXPECT_EQ(s.directory, "");
    EXPECT_EQ(s.name, "plain");
    s = split_path("/");
    EXPECT_EQ(s.directory, "/");
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(join_path("a", "b"), "a/b");
    EXPECT_EQ(join_path("a/", "b"), "a/b");
    EXPECT_EQ(join_path("", "b"), "b");
}

TEST(Paths, FullPath) {
    koz_test::TempDir dir;
    std::string old = current_directory();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // Read back after chdir, since the system may report the directory with symbolic links
    // resolved and so differ from dir.path().
    std::string cwd = current_directory();
    EXPECT_EQ(full_path("x.koz"), cwd + "/x.koz");
    EXPECT_EQ(full_path("a\\b/./c"), cwd + "/a/b/c");
    // "sub" does not exist here, so ".." has to be worked out from the text alone.
    EXPECT_EQ(full_path("sub/../y"), cwd + "/y");
    EXPECT_EQ(full_path("/usr//lib/../bin/"), "/usr/bin/");
    EXPECT_EQ(full_path("/../../x"), "/x");
    EXPECT_EQ(full_path("/"), "/");
    ASSERT_EQ(::chdir(old.c_str()), 0);
}

TEST(Paths, ProgramPlaces) {
    std::string exe = program_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], '/');
    std::string dir = program_directory();
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(exe.rfind(dir, 0), 0u);
    // No slash after the directory prefix means that it is the program's own directory and not one
    // further up.
    EXPECT_EQ(exe.find('/', dir.size()), std::string::npos);
}

TEST(Paths, TemporaryDirectoryAndCommandProcessor) {
    koz_test::TempDir dir;
    const char* keep[] = {"TMPDIR", "TEMP", "TMP", "COMSPEC", "SHELL"};
    // Values are copied because setenv and unsetenv may invalidate getenv's pointers. Variables
    // absent at the start are not in the list and stay unset at the end.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* k : keep) {
        const char* v = std::getenv(k);
        if (v) saved.emplace_back(k, v);
        ::unsetenv(k);
    }
    EXPECT_EQ(temp_directory(), "/tmp/");
    ::setenv("TMPDIR", (dir.path() + "/missing").c_str(), 1);
    ::setenv("TMP", dir.path().c_str(), 1);
    EXPECT_EQ(temp_directory(), dir.path() + "/"); // first that names an existing directory
    ::setenv("TEMP", (dir.path() + "/").c_str(), 1);
    EXPECT_EQ(temp_directory(), dir.path() + "/");

    EXPECT_EQ(command_processor(), "/bin/sh");
    ::setenv("SHELL", "/bin/bash", 1);
    EXPECT_EQ(command_processor(), "/bin/bash");
    ::setenv("COMSPEC", "/bin/dash", 1);
    // COMSPEC wins although SHELL is still set.
    EXPECT_EQ(command_processor(), "/bin/dash");

    for (const char* k : keep) ::unsetenv(k);
    for (auto& [k, v] : saved) ::setenv(k.c_str(), v.c_str(), 1);
}
