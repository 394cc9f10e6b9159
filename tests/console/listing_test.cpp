// Listing output ("l" and "v"), comments on the console and the authenticity line, captured
// through a recording interaction.
#include "console/listing.h"

#include "format/authenticity.h"
#include "format/format_support.h"

using namespace koz_test;

namespace {

// Each test writes an archive into dir_, runs a listing over it and reads the result back from the
// calls that ui_ recorded.
class ListingTest : public FormatTest {
  protected:
    // The default name is the same each time, so two archives in one test need different names. A
    // failed write is noted but does not stop the test, and the path is still returned.
    std::string write(const ArchiveBuilder& b, const std::string& name = "x.koz") {
        std::string path = dir_.file(name);
        EXPECT_TRUE(b.write(path));
        return path;
    }
    // The listed file lines (everything after the four heading lines).
    std::vector<std::string> file_lines() const {
        std::vector<std::string> l = ui_.lines();
        // Guards the begin() + 4 below. A listing without rows, or one that printed nothing, gives
        // an empty vector instead of an iterator past the end.
        if (l.size() <= 4) return {};
        return std::vector<std::string>(l.begin() + 4, l.end());
    }
};

// The column separator is a single byte, so it moves offsets within a row by exactly one.
const std::string S = "\xB3";

// Builds one expected row. The caller puts S between date and time itself, and no separator stands
// between marks and packed: two mark characters and nine digits share the 11 columns under
// "Packed". With 8 + 1 + 5 + 1 characters before them, the marks start at offset 15, and the name
// follows 44 characters.
std::string line(const std::string& date_time, const std::string& marks, const std::string& packed,
                 const std::string& size, const std::string& ratio, char enc,
                 const std::string& name) {
    return date_time + S + marks + packed + S + size + S + ratio + S + enc + name;
}

// Each entry exercises one rule of the row format. The directory gives no row, and neither does
// "skip.me" when not_skip is the filter, so eight entries become six rows.
ArchiveBuilder sample() {
    ArchiveBuilder b;
    b.main_header();
    FileSpec a;
    // Stored with backslashes. The plain listing shows just "a.txt", the verbose one
    // "dir/sub/a.txt".
    a.name = "dir\\sub\\a.txt";
    a.data = to_bytes("hello");
    a.time = dos_time(2005, 3, 1, 7, 4, 0);
    b.file(a);
    FileSpec empty;
    empty.name = "empty";
    empty.time = dos_time(1999, 12, 31, 23, 59, 58);
    b.file(empty);
    b.directory("dir");
    FileSpec big;
    big.name = "big.iso";
    big.wide = true;
    big.data = Bytes(10, 0);
    // Too large for 32 bits and for the nine-character column, so it is shown in units of 1024:
    // 5000000000 / 1024 = 4882812.5, printed as " 4882812K". Ten packed bytes of that round down
    // to 0%.
    big.unpacked = 5000000000ull;
    // The row has two digits for the year, so 2100 appears as "00".
    big.time = dos_time(2100, 10, 11, 12, 13, 14);
    big.technique = 1;
    b.file(big);
    FileSpec grown;
    grown.name = "grown";
    grown.data = Bytes(150, 1);
    // Smaller than the 150 packed bytes, which takes the ratio above 100: 150 * 100 / 100 = 150%.
    grown.unpacked = 100;
    grown.time = dos_time(1980, 1, 1, 0, 0, 0);
    b.file(grown);
    FileSpec marked;
    marked.name = "marked";
    // Sets both continuation marks and the encryption star at once, so the row must carry
    // "\x11\x10" before the packed size and '*' before the name.
    marked.flags = FILE_CONT_PREV | FILE_CONT_NEXT | FILE_ENCRYPTED;
    marked.data = Bytes(8, 2);
    marked.time = dos_time(2010, 10, 10, 10, 10, 10);
    b.file(marked);
    FileSpec control;
    // The explicit length of 10 keeps the final NUL in the name. The three control characters
    // 0x01, 0x1B and 0x00 each come out as '?', giving "bad?na?me?".
    control.name = std::string("bad\x01na\x1bme\0", 10);
    control.data = to_bytes("x");
    control.time = dos_time(2010, 10, 10, 10, 10, 10);
    b.file(control);
    b.stored_file("skip.me", "nope");
    return b;
}

// Filter for list_archive: true lists the file. The tests that pass nullptr get their files listed
// without a filter.
bool not_skip(std::string_view name) {
    return name != "skip.me";
}

} // namespace

TEST_F(ListingTest, ListShowsEveryFormat) {
    ArchiveReader r;
    ListTotals totals;
    std::string path = write(sample());
    ASSERT_TRUE(list_archive(r, path, false, false, not_skip, totals));
    std::vector<std::string> l = ui_.lines();
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(l[0], "Contents of archive " + shorten_name(path, 35));
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "Date    " + S + "Time " + S + "Packed     " + S + "Size     " + S + "Ratio" +
                        S + "File");
    EXPECT_EQ(l[3], "");
    std::vector<std::string> expected = {
        line("01.03.05" + S + "07:04", "  ", "        5", "        5", " 100%", ' ', "a.txt"),
        line("31.12.99" + S + "23:59", "  ", "        0", "        0", "   0%", ' ', "empty"),
        line("11.10.00" + S + "12:13", "  ", "       10", " 4882812K", "   0%", ' ', "big.iso"),
        line("01.01.80" + S + "00:00", "  ", "      150", "      100", " 150%", ' ', "grown"),
        line("10.10.10" + S + "10:10", "\x11\x10", "        8", "        8", " 100%", '*',
             "marked"),
        line("10.10.10" + S + "10:10", "  ", "        1", "        1", " 100%", ' ', "bad?na?me?"),
    };
    EXPECT_EQ(file_lines(), expected);
    // The directory and the filtered file are left out of the count as well as out of the rows.
    EXPECT_EQ(totals.files, 6u);
    // The sums use exact byte counts, not the rounded K figure shown in the row for "big.iso".
    EXPECT_EQ(totals.unpacked, 5u + 0 + 5000000000ull + 100 + 8 + 1);
    EXPECT_EQ(totals.packed, 5u + 0 + 10 + 150 + 8 + 1);
    // list_archive closes the reader itself, so the caller has nothing to close after a successful
    // listing.
    EXPECT_FALSE(r.is_open());
    EXPECT_EQ(error_code(), 0);
}

TEST_F(ListingTest, VerboseShowsWholePathsAndTotalsAddUp) {
    ArchiveReader r;
    // Starts from non-zero totals to show that list_archive adds to them: 1 + 6 listed files = 7.
    ListTotals totals{1, 10, 20};
    ASSERT_TRUE(list_archive(r, write(sample()), true, false, not_skip, totals));
    std::vector<std::string> files = file_lines();
    ASSERT_FALSE(files.empty());
    // The blank after the separator is the encryption column, which belongs to the row and not to
    // the name.
    EXPECT_NE(files[0].find(S + " dir/sub/a.txt"), std::string::npos) << files[0];
    EXPECT_EQ(totals.files, 7u); // totals are kept across archives
}

TEST_F(ListingTest, LongNamesAreShortenedTo35) {
    ArchiveBuilder b;
    // 2 + 50 + 4 = 56 characters, well over the limit. A limit of 35 leaves 34 characters of text,
    // hence the size expected at the end.
    std::string name = "d\\" + std::string(50, 'n') + ".txt";
    b.main_header().stored_file(name, "z");
    ArchiveReader r;
    ListTotals totals;
    ASSERT_TRUE(list_archive(r, write(b), true, false, nullptr, totals));
    std::vector<std::string> files = file_lines();
    ASSERT_EQ(files.size(), 1u);
    // Skips the last separator and the one-character encryption column. This works because the
    // name itself contains no separator byte.
    std::string shown = files[0].substr(files[0].rfind(S) + S.size() + 1);
    EXPECT_EQ(shown, shorten_name("d/" + std::string(50, 'n') + ".txt", 35));
    EXPECT_EQ(shown.size(), 34u);
}

TEST_F(ListingTest, NamesAreCutOnlyToTheTerminalsWidth) {
    ArchiveBuilder b;
    std::string name = "d\\" + std::string(150, 'n') + ".txt";
    b.main_header().stored_file(name, "z");
    std::string path = write(b);
    const std::string whole = "d/" + std::string(150, 'n') + ".txt";
    struct Case {
        size_t columns;
        // The name gets the width less 46: 80 gives 34 and 120 gives 74. At 250 there is room for
        // 204, more than the 156 characters of the name, so it stays whole. A width of 30 would go
        // negative and falls back to 11. Zero columns means no cutting at all.
        size_t shown; // characters of the name
    } cases[] = {{0, whole.size()}, {80, 34}, {120, 74}, {250, whole.size()}, {30, 11}};
    for (const Case& c : cases) {
        ui_.clear();
        ui_.columns = c.columns;
        ArchiveReader r;
        ListTotals totals;
        ASSERT_TRUE(list_archive(r, path, true, false, nullptr, totals));
        std::vector<std::string> files = file_lines();
        ASSERT_EQ(files.size(), 1u);
        std::string shown = files[0].substr(files[0].rfind(S) + S.size() + 1);
        EXPECT_EQ(shown.size(), c.shown) << c.columns;
        // The limit given to shorten_name is one more than the characters it leaves, so 34 shown
        // characters correspond to a limit of 35.
        EXPECT_EQ(shown, shorten_name(whole, c.shown + 1)) << c.columns;
        // The heading's archive name follows the same rule.
        std::string heading = ui_.lines()[0];
        std::string archive = heading.substr(std::string("Contents of archive ").size());
        EXPECT_EQ(archive, c.columns == 0 ? path : shorten_name(path, c.shown + 1)) << c.columns;
    }
}

TEST_F(ListingTest, EmptyAndLockedArchive) {
    ArchiveBuilder b;
    // A directory alone produces no row, yet the four heading lines are still printed.
    b.main_header(main_spec(MAIN_LOCKED)).directory("only-a-dir");
    ArchiveReader r;
    ListTotals totals;
    std::string path = write(b);
    ASSERT_TRUE(list_archive(r, path, false, false, nullptr, totals));
    std::vector<std::string> l = ui_.lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "Contents of *LOCKED* archive " + shorten_name(path, 35));
    EXPECT_EQ(totals.files, 0u);
}

TEST_F(ListingTest, ListingStaysInTheNamedVolume) {
    std::vector<ArchiveBuilder> vols(2);
    FileSpec whole;
    whole.name = "split";
    whole.data = Bytes(100, 9);
    // The 100 bytes are divided into 60 for the first volume and 40 for the second, so "split" has
    // a header in both.
    auto parts = split_file(whole, {60, 40});
    vols[0].main_header(main_spec(MAIN_MULTIVOLUME)).stored_file("a", "1").file(parts[0]);
    vols[1].main_header(main_spec(MAIN_MULTIVOLUME, 1)).file(parts[1]);
    vols[1].stored_file("b", "2");
    std::string base = dir_.file("v");
    ASSERT_TRUE(write_volumes(base, vols));
    ArchiveReader r(ReaderOptions{.assume_yes = true});
    ListTotals totals;
    // Names the second volume directly. Its rows are the tail of "split" and then "b"; "a" from
    // the first volume must not appear.
    ASSERT_TRUE(list_archive(r, base + ".c00", false, false, nullptr, totals));
    std::vector<std::string> files = file_lines();
    ASSERT_EQ(files.size(), 2u);
    // Offset 15 is where the marks start. The blank in the second place shows that the file does
    // not continue any further.
    EXPECT_EQ(files[0].substr(15, 2), "\x11 "); // continued from the previous volume
    EXPECT_EQ(files[1].substr(files[1].size() - 1), "b");
    EXPECT_EQ(ui_.count("query"), 0u);
    EXPECT_FALSE(r.volume_switch_forbidden()); // back to normal for the next operation
}

TEST_F(ListingTest, UserBreakEndsTheListing) {
    int polls = 0;
    // The first two polls return 0 and the third reports the break, which leaves two rows. The int
    // cast gives both branches of the conditional the same type.
    ui_.on_poll = [&] { return ++polls > 2 ? int(ERR_USER_BREAK) : 0; };
    ArchiveReader r;
    ListTotals totals;
    list_archive(r, write(sample()), false, false, nullptr, totals);
    EXPECT_EQ(file_lines().size(), 2u);
}

TEST_F(ListingTest, OpenFailureStops) {
    ArchiveReader r;
    ListTotals totals;
    EXPECT_FALSE(list_archive(r, dir_.file("nothing.koz"), false, false, nullptr, totals));
    EXPECT_EQ(error_code(), ERR_OPEN);
    // The archive is opened before the heading is printed, so a failed open leaves no output
    // behind.
    EXPECT_TRUE(ui_.lines().empty());
}

TEST_F(ListingTest, CommentsShownOnRequest) {
    ArchiveBuilder b;
    MainSpec m;
    m.comment = {0, 0, 0, 0}; // the coded form of an empty text
    FileSpec f;
    f.name = "with-comment";
    f.comment = {0, 0, 0, 0};
    b.main_header(m).file(f);
    std::string path = write(b);
    ArchiveReader r;
    ListTotals totals;
    ASSERT_TRUE(list_archive(r, path, false, false, nullptr, totals));
    EXPECT_FALSE(ui_.printed("Main comment"));
    EXPECT_FALSE(ui_.printed("File comment"));
    // Drops the earlier recording, so that lines()[0] and the counts below describe one listing
    // alone.
    ui_.clear();
    ASSERT_TRUE(list_archive(r, path, false, true, nullptr, totals));
    EXPECT_TRUE(ui_.printed("Main comment"));
    EXPECT_FALSE(ui_.printed("File comment"));
    EXPECT_EQ(ui_.lines()[0], "Main comment"); // before the heading
    ui_.clear();
    ASSERT_TRUE(list_archive(r, path, true, false, nullptr, totals));
    EXPECT_TRUE(ui_.printed("File comment")); // "v" always shows file comments
    // Each comment shown pauses once. The main comment was not requested in this run, so the file
    // comment accounts for the single pause.
    EXPECT_EQ(ui_.count("pause"), 1u);
}

TEST_F(ListingTest, CommentTextKeepsOnlyColoursAndCursorMoves) {
    // Colour sequences pass through, and the clear-screen sequence disappears whole. For the title
    // sequence just the escape byte goes, so "]0;title" stays as harmless text, and the bytes 0x07
    // and 0x01 become '?'. A colour reset is added at the end so that colours do not leak into
    // later output; the uncoloured text below gets none.
    show_comment_text("line one\r\n\x1b[1;31mred\x1b[0m \x1b[2Jcleared\x1b]0;title\x07 bell\x01",
                      false);
    std::vector<std::string> l = ui_.lines();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "Main comment");
    EXPECT_EQ(l[1], "line one");
    EXPECT_EQ(l[2], "\x1b[1;31mred\x1b[0m cleared]0;title? bell?\x1b[0m");
    EXPECT_EQ(ui_.count("clear_progress"), 1u);
    EXPECT_EQ(ui_.count("pause"), 1u);

    ui_.clear();
    show_comment_text("plain", true);
    EXPECT_EQ(ui_.lines(), (std::vector<std::string>{"File comment", "plain"}));
}

TEST_F(ListingTest, AuthenticityLine) {
    ArchiveProperties p;
    p.has_av = true;
    p.creation_time = dos_time(2003, 4, 5, 6, 7, 8);
    // Packed from 20 and shown as "2.0". Day and month are printed without leading zeros.
    p.version_created = packed_version(20);
    p.av_text = "Registered to\x01 somebody";
    show_authenticity(p);
    EXPECT_EQ(ui_.lines(), (std::vector<std::string>{"created on 5.4.2003 with ver 2.0 by"}));
    auto st = ui_.of_kind("status");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].line1, "Registered to? somebody");
    auto d = ui_.of_kind("delay");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].number, 500);

    ui_.clear();
    // The other fields stay filled in, so this flag alone suppresses the text, the status line and
    // the delay.
    p.has_av = false;
    show_authenticity(p);
    EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(ListingTest, TheReaderShowsNothingOnOpenWithoutTheHook) {
    ArchiveBuilder b;
    MainSpec m;
    m.flags = MAIN_AV;
    m.av_text = "Maker";
    m.comment = {0, 0, 0, 0};
    b.main_header(m);
    std::string path = write(b);
    ArchiveReader r(ReaderOptions{.show_authenticity = true});
    ASSERT_TRUE(r.open_archive(path, true, true, false));
    EXPECT_TRUE(ui_.lines().empty());
    // The reader option is not enough by itself: the display code is reached through this hook,
    // which must be set before the open it should affect.
    r.set_open_hook(show_open_displays);
    ASSERT_TRUE(r.open_archive(path, true, true, false));
    EXPECT_EQ(ui_.lines()[0], "Main comment");
    EXPECT_TRUE(ui_.printed("created on"));
}

TEST_F(ListingTest, ReaderShowsAuthenticityOnOpenWhenAsked) {
    ArchiveBuilder b;
    MainSpec m;
    m.flags = MAIN_AV;
    m.av_text = "Maker";
    b.main_header(m);
    std::string path = write(b);
    ArchiveReader r(ReaderOptions{.show_authenticity = true});
    r.set_open_hook(show_open_displays);
    ASSERT_TRUE(r.open_archive(path, true, false, false));
    EXPECT_TRUE(ui_.printed("created on"));
    EXPECT_EQ(ui_.count("message_box"), 0u); // values written by the rule: no warning
}
