// Tests of the archiver's built-in catalogue (lines 0 to 717) and of loading "KOZ.MSG" for the
// archiver: one file serves both programs, an extractor-only file is not enough for the archiver.
#include "texts/catalogue_koz.h"
#include "texts/message_ids_koz.h"

#include "common/crc.h"
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The text is taken from CATALOGUE_HEADER_SIZE on, not from the size field inside the header, so
// this suits images with the standard header. The image must be at least that long, because the
// difference of the two sizes is the length copied.
std::string image_text(CatalogueImage image) {
    return std::string(reinterpret_cast<const char*>(image.data) + CATALOGUE_HEADER_SIZE,
                       image.size - CATALOGUE_HEADER_SIZE);
}

// The position in the result is the message number, so empty lines are kept: "a\n\nb\n" gives "a",
// "" and "b". A final line feed ends the last line and does not start another, empty one.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        // A last line without a line feed runs to the end of the text.
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

// Undoes split_lines: each line gets its line feed back, empty ones too, so a changed line keeps
// its message number in the new file.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

std::string file_bytes(const std::string& text, uint8_t part) {
    std::vector<unsigned char> image = make_catalogue_image(text, part);
    return std::string(image.begin(), image.end());
}

// The tests copy koz_lines_, change some lines, write the result as KOZ.MSG into the scratch
// directory and then load it as one program or the other. Each load replaces the message table, so
// message() answers for the latest load only.
class KozCatalogueFile : public ::testing::Test {
  protected:
    // The message table outlives the fixture. Without this, tests that run later in the same
    // process would see the last file's texts.
    void TearDown() override {
        load_catalogue("", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE, DEKOZ_END_MARKER);
    }
    void load_koz() {
        load_catalogue(dir_.path(), builtin_koz_catalogue(), KOZ_LAST_MESSAGE, KOZ_END_MARKER);
    }
    void load_dekoz() {
        load_catalogue(dir_.path(), builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE,
                       DEKOZ_END_MARKER);
    }
    void write(const std::string& bytes) {
        ASSERT_TRUE(blackbox::write_file(dir_ / "KOZ.MSG", bytes));
    }

    blackbox::ScratchDir dir_;
    // Indexed by message number, so a test translates a text by assigning to the element of its
    // MSG_ constant.
    std::vector<std::string> koz_lines_ = split_lines(image_text(builtin_koz_catalogue()));
};

} // namespace

TEST(KozCatalogue, ImageHoldsAllLinesWithBothMarkers) {
    CatalogueImage image = builtin_koz_catalogue();
    const unsigned char* h = image.data;
    EXPECT_EQ(h[0] | (h[1] << 8), 98);
    EXPECT_EQ(std::memcmp(h + 2, "MSGF", 4), 0);
    EXPECT_EQ(h[10], 1);
    EXPECT_EQ(h[11], 20);
    // The top byte is widened to an unsigned type before the shift. As a promoted int, a value of
    // 0x80 or more would be shifted into the sign bit.
    uint32_t crc = h[14] | (h[15] << 8) | (h[16] << 16) | (static_cast<uint32_t>(h[17]) << 24);
    EXPECT_EQ(crc, crc_of(h + 98, image.size - 98));
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 24), "English");

    std::vector<std::string> lines = split_lines(image_text(image));
    ASSERT_EQ(lines.size(), 718u);
    EXPECT_EQ(lines[127], "END OF DEKOZ PART");
    EXPECT_EQ(lines[717], "END OF KOZ PART");
    // The extractor's part is the extractor's own catalogue, so one file serves both programs.
    std::vector<std::string> dekoz = split_lines(image_text(builtin_dekoz_catalogue()));
    // This form of std::equal compares as many lines as the extractor has and reads just as many
    // from the archiver's list. The size assertion above makes sure that list is long enough.
    EXPECT_TRUE(std::equal(dekoz.begin(), dekoz.end(), lines.begin()));
    // Reserved lines exist and are empty.
    std::vector<int> reserved = {166, 194, 195, 451, 452, 600, 657, 658};
    for (int i = 626; i <= 647; ++i) reserved.push_back(i);
    for (int i = 705; i <= 711; ++i) reserved.push_back(i);
    for (int i : reserved) EXPECT_EQ(lines[static_cast<size_t>(i)], "") << i;
    // No line of the built-in texts contains a line break or a zero byte.
    for (const std::string& l : lines) EXPECT_EQ(l.find('\0'), std::string::npos);
}

TEST(KozCatalogue, KnownTextsStandAtTheirNames) {
    // load_catalogue leaves the "&" marks of menu and button texts in place, which is why
    // "F&astest" is expected here with its mark. load_koz_catalogue is the call that removes them.
    load_catalogue("", builtin_koz_catalogue(), KOZ_LAST_MESSAGE, KOZ_END_MARKER);
    EXPECT_STREQ(message(MSG_OK), "Ok");
    EXPECT_STREQ(message(MSG_LEVEL_STORE), "Store");
    EXPECT_STREQ(message(MSG_LEVEL_FASTEST), "F&astest");
    EXPECT_STREQ(message(MSG_NAME), "Name");
    EXPECT_STREQ(
        message(MSG_KOZ_USAGE_FIRST),
        "Usage: KOZ <command> [-<sw1> ...] <archive> [<base_dir>\\] [<files>/@<filelist>]");
    EXPECT_STRNE(message(MSG_KOZ_USAGE_LAST), "");
    EXPECT_STREQ(message(MSG_HELP_FIRST), "#                     On-line-Help of the KOZ-archiver");
    EXPECT_STREQ(message(MSG_ARCHIVE_OPERATIONS), "Archive operations");
    EXPECT_STREQ(message(MSG_SETUP_SAVED), "Succesfully saved setup in");
    EXPECT_STREQ(message(MSG_END_OF_KOZ_PART), "END OF KOZ PART");
    // The last index is 717; a number past it gives an empty string, not a null pointer.
    EXPECT_STREQ(message(718), "");
    EXPECT_EQ(answer_hot_key(3), 'C');
}

TEST(KozCatalogue, UsageAndHelpFitTheScreen) {
    for (int i = MSG_KOZ_USAGE_FIRST; i <= MSG_KOZ_USAGE_LAST; ++i)
        EXPECT_LE(std::strlen(message(i)), 79u) << i;
    // The upper bound is exclusive here, unlike in the loop above: it is the first line after the
    // page that starts at MSG_HELP_VIEWER_1.
    for (int i = MSG_HELP_FIRST; i < MSG_HELP_VIEWER_1 + HELP_PAGE_LINES; ++i)
        EXPECT_LE(std::strlen(message(i)), 73u) << i;
}

TEST_F(KozCatalogueFile, ExtractorOnlyFileServesOnlyTheExtractor) {
    std::vector<std::string> dekoz(koz_lines_.begin(), koz_lines_.begin() + 128);
    dekoz[MSG_YES] = "&Ja";
    write(file_bytes(join(dekoz), CATALOGUE_PART_DEKOZ));

    load_dekoz();
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_YES), "Ja");

    // The same file is refused as a whole: "Yes" is back instead of "Ja", so a refused file leaves
    // no mixture of its own and built-in texts.
    load_koz();
    EXPECT_FALSE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_YES), "Yes");
    EXPECT_STREQ(message(MSG_OK), "Ok");
    EXPECT_STREQ(message(MSG_END_OF_KOZ_PART), "END OF KOZ PART");
}

TEST_F(KozCatalogueFile, FullFileServesBothPrograms) {
    std::vector<std::string> lines = koz_lines_;
    lines[MSG_YES] = "&Oui";
    lines[MSG_OK] = "D'accord";
    lines[MSG_EXTERNAL_EDITOR_TITLE] = "Programmes externes (touche %s)";
    write(file_bytes(join(lines), CATALOGUE_PART_KOZ));

    load_koz();
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_YES), "Oui");
    EXPECT_EQ(answer_hot_key(0), 'O');
    EXPECT_STREQ(message(MSG_OK), "D'accord");
    EXPECT_STREQ(message(MSG_EXTERNAL_EDITOR_TITLE), "Programmes externes (touche %s)");

    load_dekoz();
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_YES), "Oui");
    EXPECT_STREQ(message(MSG_OK), ""); // beyond the extractor's last line
}

TEST_F(KozCatalogueFile, ArchiverFormatLineWithOtherConversionsIsReplaced) {
    std::vector<std::string> lines = koz_lines_;
    lines[MSG_EXTERNAL_EDITOR_TITLE] = "Programs for %d";
    // Five %s stand against the built-in %s, %d, %s, %s. Both the number and the types of the
    // arguments would differ from what a caller passes to printf.
    lines[MSG_SUMMARY_FORMAT] = "%s %s %s %s %s";
    write(file_bytes(join(lines), CATALOGUE_PART_KOZ));
    load_koz();
    // The check works line by line: the two unfit lines get their built-in texts, while the file
    // itself still counts as loaded.
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_EXTERNAL_EDITOR_TITLE), "External programs called pressing %s");
    EXPECT_STREQ(message(MSG_SUMMARY_FORMAT), "%s: %d files, totaling %s bytes (compressed %s)");
}

TEST_F(KozCatalogueFile, MenuAndButtonMarksAreRemovedAtStartUp) {
    std::vector<std::string> lines = koz_lines_;
    lines[MSG_OPTIONS_SAVE_SETUP] = "Einstellungen &sichern";
    write(file_bytes(join(lines), CATALOGUE_PART_KOZ));
    load_koz_catalogue(dir_.path());
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_OPTIONS_SAVE_SETUP), "Einstellungen sichern");
    // Positions count from 0 in the text without its mark: "Einstellungen" has 13 letters and the
    // space is number 13, so the "s" is at 14.
    EXPECT_EQ(hot_key_position(MSG_OPTIONS_SAVE_SETUP), 14);
    EXPECT_STREQ(message(MSG_LEVEL_FASTEST), "Fastest");
    EXPECT_EQ(hot_key_position(MSG_LEVEL_FASTEST), 1);
    EXPECT_STREQ(message(MSG_ARCOP_RECREATE), "Recreate");
    EXPECT_EQ(hot_key_position(MSG_ARCOP_RECREATE), 0);
    EXPECT_STREQ(message(MSG_EXTERNAL_ENTER), "Programs called at Enter");
    EXPECT_EQ(hot_key_position(MSG_EXTERNAL_ENTER), 19);

    // Without the file the built-in lines are prepared the same way; a new load forgets the
    // positions of the old one.
    load_koz_catalogue(dir_ / "elsewhere");
    EXPECT_STREQ(message(MSG_OPTIONS_SAVE_SETUP), "Save Setup");
    EXPECT_EQ(hot_key_position(MSG_OPTIONS_SAVE_SETUP), 5);
    // A plain load keeps the mark in the text and records no position. The 0 expected below is
    // therefore the reset value, not a mark on the first letter as for "Recreate" above.
    load_catalogue("", builtin_koz_catalogue(), KOZ_LAST_MESSAGE, KOZ_END_MARKER);
    EXPECT_EQ(hot_key_position(MSG_OPTIONS_SAVE_SETUP), 0);
    EXPECT_STREQ(message(MSG_OPTIONS_SAVE_SETUP), "Save &Setup");
}

TEST_F(KozCatalogueFile, InstalledCatalogueFileIsTheBuiltInTextAndServesBothPrograms) {
    // share/KOZ.MSG of the build tree, written by koz_write_catalogue for `make install`.
    std::optional<std::string> file = blackbox::read_file(KOZ_BINARY_DIR "/share/KOZ.MSG");
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(file.has_value());
    std::string installed = *file;
    CatalogueImage image = builtin_koz_catalogue();
    // Compares header and text byte for byte, so a stale file in the build tree fails too, not
    // just one with other wording.
    ASSERT_EQ(installed, std::string(reinterpret_cast<const char*>(image.data), image.size));
    write(installed);
    load_koz();
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_CANNOT_OPEN_FOR_UPDATE),
                 "Could not open archive for update (probably read only!):");
    load_dekoz();
    EXPECT_TRUE(catalogue_info().from_file);
}
