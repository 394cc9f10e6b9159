// The shell's pure parts: the difference renderer of the cell buffer, the list line layout,
// archive recognition by extension, the mount table parser, directory identity and the
// private temporary directories.
#include "fixtures/blackbox.h"
#include "shell/mounts.h"
#include "shell/panel.h"
#include "shell/private_dir.h"
#include "shell/screen.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The output with the renderer's own escape sequences (ESC [ ... final) removed.
std::string without_sequences(const std::string& out) {
    std::string rest;
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            // Skips past "ESC [" to the final byte, 0x40 to 0x7E; the loop's own i++ then steps
            // over that byte, so "ESC [93;44m" leaves nothing.
            i += 2;
            while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) i++;
            continue;
        }
        rest += out[i];
    }
    return rest;
}

TEST(ScreenDiff, UnchangedFrameWritesNothing) {
    ScreenBuffer shown(80, 25), next(80, 25);
    // pen carries the colours in force from call to call; -1 stands for no known colours, so the
    // first output has to set them.
    int pen = -1;
    std::string out;
    render_diff(shown, next, true, pen, out);
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u); // a full frame clears first
    out.clear();
    render_diff(shown, next, false, pen, out);
    EXPECT_EQ(out, "");
}

TEST(ScreenDiff, ChangedCellsOnlyWithOneMovePerRunAndColourOnce) {
    ScreenBuffer shown(80, 25), next(80, 25);
    int pen = -1;
    std::string out;
    render_diff(shown, next, true, pen, out);
    // A cursor bar moves down one row: two rows of 38 cells change colour.
    for (int x = 1; x < 39; x++) {
        next.at(x, 5).attr = make_attr(11, 1);
        next.at(x, 6).attr = 0x17;
    }
    out.clear();
    render_diff(shown, next, false, pen, out);
    // No letter was put in a cell, so an "H" or "m" in the output is the end of a sequence.
    EXPECT_EQ(blackbox::count_of(out, "H"), 2u); // one cursor move per changed run
    EXPECT_EQ(blackbox::count_of(out, "m"), 2u); // one colour change per run
    // 76 cells at one byte, two moves of 6 and two colour codes under 10 come to about 105; a code
    // per cell would go far beyond the limit.
    EXPECT_LT(out.size(), 120u);
    EXPECT_NE(out.find("\x1b[6;2H"), std::string::npos); // row 5, column 1, 1-based
    EXPECT_TRUE(shown.cells() == next.cells());
    // One cell.
    next.at(79, 24) = Cell{'x', 0x17}; // in the colours the last run left set
    out.clear();
    render_diff(shown, next, false, pen, out);
    EXPECT_EQ(out, "\x1b[25;80Hx"); // the colours in force are kept across frames
}

TEST(ScreenDiff, ColoursUseSixteenCodesWithBrightBackgrounds) {
    std::string out;
    append_sgr(out, make_attr(1, 14)); // blue background, yellow text
    // The background is make_attr's first argument. The PC colour order has blue as 1 where the
    // escape codes have 4, hence 44; 14 is bright (8) plus 6, which maps to 3, hence 90 + 3 = 93.
    EXPECT_EQ(out, "\x1b[93;44m");
    out.clear();
    append_sgr(out, make_attr(15, 0)); // bright white background
    EXPECT_EQ(out, "\x1b[30;107m");
}

TEST(ScreenDiff, EveryCodeIsAGlyphNeverAControlByte) {
    ScreenBuffer shown(80, 25), next(80, 25);
    int pen = -1;
    std::string out;
    render_diff(shown, next, true, pen, out);
    for (int c = 0; c < 256; c++) next.at(c % 80, c / 80).ch = uint8_t(c);
    out.clear();
    render_diff(shown, next, false, pen, out);
    std::string text = without_sequences(out);
    // unsigned char matters: UTF-8 bytes from 0x80 up would be negative in a signed char and fail
    // the lower bound.
    for (unsigned char b : text) {
        EXPECT_GE(b, 0x20) << "control byte " << int(b);
        EXPECT_NE(b, 0x7F);
    }
    EXPECT_NE(text.find("\xe2\x86\x90"), std::string::npos); // 0x1B is "←"
    EXPECT_NE(text.find("\xe2\x95\x94"), std::string::npos); // 0xC9 is "╔"
}

TEST(ListLine, NameColumnsAndMarks) {
    Entry e;
    e.name = e.shown = "readme.txt";
    e.info.unpacked_size = 1234;
    e.info.time = (uint32_t(19) << 25) | (3u << 21) | (5u << 16) | (9u << 11) | (7u << 5);
    // The name column is a blank plus 12: eight for the base, a blank, three for the extension.
    // The literal is split before "09" because the hex escape would otherwise take those digits
    // in.
    EXPECT_EQ(list_line(e, false, 12), " readme   txt\xB3     1234\xB3 5.03.99\xB3"
                                       "09:07");
    e.name = e.shown = "a-very-long-file-name.c";
    // The base keeps seven characters, "a-very-", and the eighth is the mark 0x60; the extension
    // stays in its own columns.
    EXPECT_EQ(list_line(e, false, 12).substr(0, 13), " a-very-\x60 c  ");
    e.name = e.shown = "no_extension_but_long";
    EXPECT_EQ(list_line(e, false, 12).substr(0, 13), " no_extensi\x60 ");
    e.attr = 0x10;
    e.name = e.shown = "docs";
    // SUB-DIR between its two marks fills the nine columns of the size, though 1234 is still set
    // in the entry.
    EXPECT_EQ(list_line(e, true, 12).substr(13, 23), "\xB3\x10SUB-DIR\x11\xB3           \xB3");
}

TEST(ArchiveNames, ByExtension) {
    for (const char* yes :
         {"a.koz", "B.ZIP", "x.rar", "y.arj", "DATA.C07", "BACKUP.R12", "v.a00", "long.kozx"})
        EXPECT_TRUE(archive_extension(yes)) << yes;
    // The numbered form takes a letter and two digits: "CXX" has no digits, "c0" has one, and "k"
    // is not among the letters accepted.
    for (const char* no : {"NOTES.CXX", "a.txt", "koz", "x.c0", "y.k00"})
        EXPECT_FALSE(archive_extension(no)) << no;
}

TEST(Mounts, PseudoFileSystemsAndSystemTreesLeftOut) {
    std::string table = "/dev/sda1 / ext4 rw 0 0\n"
                        "proc /proc proc rw 0 0\n"
                        "sysfs /sys sysfs rw 0 0\n"
                        "tmpfs /run tmpfs rw 0 0\n"
                        "tmpfs /dev/shm tmpfs rw 0 0\n"
                        "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
                        "tmpfs /tmp tmpfs rw 0 0\n"
                        "/dev/sda1 / ext4 rw 0 0\n"
                        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                        "broken-line\n";
    // "\040" is the table's octal for a blank, and "/" is listed once though it appears twice. Of
    // the tmpfs lines /tmp stays while /run and /dev/shm go, so the type alone does not decide.
    std::vector<std::string> want{"/", "/media/My Disk", "/tmp"};
    EXPECT_EQ(parse_mount_points(table), want);
}

TEST(Directories, SameByDeviceAndInode) {
    blackbox::ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "b").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(same_directory(dir / "a", dir / "link"));
    EXPECT_TRUE(same_directory(dir / "a", dir / "b/../a"));
    EXPECT_TRUE(same_directory(dir / "a", dir / "a/"));
    EXPECT_FALSE(same_directory(dir / "a", dir / "b"));
    EXPECT_FALSE(same_directory(dir / "a", dir / "missing"));
}

TEST(PrivateTempDirs, FreshPrivateAndRemovedWithoutFollowingLinks) {
    blackbox::ScratchDir dir;
    ASSERT_TRUE(blackbox::write_file(dir / "outside/keep.txt", "keep"));
    std::string first;
    {
        PrivateTempDir a(dir.path()), b(dir.path());
        ASSERT_TRUE(a.valid());
        ASSERT_TRUE(b.valid());
        EXPECT_NE(a.path(), b.path());
        struct stat st {};
        ASSERT_EQ(stat(a.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Copied because a is gone after the block, whose end removes the directory with its
        // contents.
        first = a.path();
        ASSERT_TRUE(blackbox::write_file(a.path() + "/sub/stale.txt", "old"));
        ASSERT_EQ(symlink((dir / "outside").c_str(), (a.path() + "/sub/link").c_str()), 0);
    }
    EXPECT_FALSE(blackbox::file_exists(first));
    // Removal takes away the link itself and does not go through it, so the target's file is still
    // there.
    EXPECT_EQ(blackbox::read_file(dir / "outside/keep.txt").value_or(""), "keep");
    PrivateTempDir again(dir.path());
    EXPECT_FALSE(blackbox::file_exists(again.path() + "/sub/stale.txt"));
}

} // namespace
