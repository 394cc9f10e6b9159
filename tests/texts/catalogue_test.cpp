// Tests of the message table and the catalogue loader: the extractor's built-in image, loading
// "KOZ.MSG" from a program directory, the fall-back to the built-in texts for every kind of bad
// file, hot keys and the check of printf conversions.
#include "texts/catalogue.h"

#include "common/crc.h"
#include "fixtures/blackbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Little-endian whatever the host's byte order: the bytes 0x62, 0x00 give 98.
uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Only the top byte needs the cast before its shift: as a promoted int, a value of 0x80 or more
// would reach the sign bit.
uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Skips the standard header size and ignores the size stored in the image, so it does not suit an
// image with an enlarged header.
std::string image_text(CatalogueImage image) {
    return std::string(reinterpret_cast<const char*>(image.data) + CATALOGUE_HEADER_SIZE,
                       image.size - CATALOGUE_HEADER_SIZE);
}

// Line numbers are message numbers, so empty lines must survive the split. A text that ends in a
// line feed gives no extra empty line after it.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) lf = text.size();
        lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

// The built-in extractor text with line i replaced.
std::string dekoz_text_with(int index, const std::string& line) {
    // The other lines keep their numbers as long as the new line holds no line feed; one inside it
    // would move all later messages, the end marker included. The index must lie within the
    // built-in text, as it is not checked. The result always ends in a line feed, so a caller can
    // append further lines directly.
    std::vector<std::string> lines = split_lines(image_text(builtin_dekoz_catalogue()));
    lines[static_cast<size_t>(index)] = line;
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Built from the iterator range, so the zero bytes in the header are kept.
std::string as_string(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A program directory in which each test puts its "KOZ.MSG"; the extractor's built-in texts
// are back in place after every test.
class CatalogueFile : public ::testing::Test {
  protected:
    // The message table is shared by the whole process, so a test's file must not stay loaded for
    // the next test.
    void TearDown() override { load_dekoz(""); }

    // The name can be given so that a test can store the catalogue under another spelling than the
    // one the loader looks for first.
    void write_catalogue(const std::string& bytes, const std::string& name = "KOZ.MSG") {
        ASSERT_TRUE(blackbox::write_file(dir_ / name, bytes));
    }
    // Gives the text a correct header, so whatever the loader then refuses or replaces is due to
    // the text itself.
    void write_text(const std::string& text) {
        write_catalogue(as_string(make_catalogue_image(text, CATALOGUE_PART_DEKOZ)));
    }
    // The last index and the marker belong to the extractor: a file has to carry DEKOZ_END_MARKER
    // at line DEKOZ_LAST_MESSAGE to be accepted.
    void load_dekoz(const std::string& dir) {
        load_catalogue(dir, builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE, DEKOZ_END_MARKER);
    }
    void load() { load_dekoz(dir_.path()); }

    blackbox::ScratchDir dir_;
};

} // namespace

TEST(CatalogueBuiltin, MessagesWorkWithoutLoading) {
    EXPECT_STREQ(message(MSG_YES), "Yes");
    EXPECT_STREQ(message(MSG_ERROR_TITLE), "Error");
    EXPECT_STREQ(message(MSG_NO_MEMORY), "Not enough memory to perform operation.");
    EXPECT_STREQ(message(MSG_SELECT_SMALLER_DICTIONARY),
                 "Select smaller dictionary size and try again.");
    EXPECT_STREQ(message(MSG_END_OF_DEKOZ_PART), "END OF DEKOZ PART");
    // Numbers on either side of the range 0 to 127 give an empty string, so callers can print the
    // result without checking it.
    EXPECT_STREQ(message(128), "");
    EXPECT_STREQ(message(-1), "");
    EXPECT_EQ(answer_hot_key(0), 'Y');
    // The answers are numbered 0 to 3 (Yes, Always, No, Cancel); a number past them has no key and
    // gives 0.
    EXPECT_EQ(answer_hot_key(4), 0);
}

TEST(CatalogueBuiltin, ImageHasTheFileLayout) {
    CatalogueImage image = builtin_dekoz_catalogue();
    ASSERT_GT(image.size, CATALOGUE_HEADER_SIZE);
    const unsigned char* h = image.data;
    EXPECT_EQ(get16(h), 98);
    EXPECT_EQ(std::memcmp(h + 2, "MSGF", 4), 0);
    EXPECT_EQ(get32(h + 6), 0u);
    EXPECT_EQ(h[10], 0);
    EXPECT_EQ(h[11], 20);
    EXPECT_EQ(get16(h + 12), 0);
    // The stored text size leaves out the header, and the checksum before it covers just the same
    // bytes. Changing a header field therefore does not make the checksum wrong.
    EXPECT_EQ(get32(h + 18), image.size - CATALOGUE_HEADER_SIZE);
    EXPECT_EQ(get32(h + 14), crc_of(h + 98, image.size - 98));
    EXPECT_EQ(get16(h + 22), 74);
    // The names are zero-terminated inside fields at fixed offsets, so they can be compared as C
    // strings in place.
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 24), "English");
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 32), "English language");
    EXPECT_STREQ(reinterpret_cast<const char*>(h + 54), "English language");

    std::string text = image_text(image);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_EQ(lines[127], "END OF DEKOZ PART");
    EXPECT_EQ(lines[76], "");
    EXPECT_EQ(lines[77], "");
    EXPECT_FALSE(lines[5].empty());
    // The list heading is stored in code page 437: 0xB3 separates the columns.
    EXPECT_EQ(lines[102], "Date    \xB3Time \xB3Packed     \xB3Size     \xB3Ratio\xB3"
                          "File");
    EXPECT_EQ(lines[117], "%s: %d files, totaling %s bytes (compressed %s)");
}

TEST(CatalogueBuiltin, HeaderIsReadBack) {
    blackbox::ScratchDir dir;
    CatalogueImage image = builtin_dekoz_catalogue();
    ASSERT_TRUE(blackbox::write_file(
        dir / "x.msg", std::string(reinterpret_cast<const char*>(image.data), image.size)));
    std::optional<CatalogueHeader> h = read_catalogue_header(dir / "x.msg");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->header_size, 98);
    EXPECT_EQ(h->version, 20);
    EXPECT_EQ(h->text_size, image.size - 98);
    EXPECT_EQ(h->short_name, "English");
    EXPECT_EQ(h->description, "English language");
    EXPECT_EQ(h->description2, "English language");
    EXPECT_FALSE(read_catalogue_header(dir / "missing.msg").has_value());
    // 98 bytes are enough for a whole header, so this file is refused for its contents and not for
    // its length.
    ASSERT_TRUE(blackbox::write_file(dir / "bad.msg", std::string(98, 'x')));
    EXPECT_FALSE(read_catalogue_header(dir / "bad.msg").has_value());
}

TEST_F(CatalogueFile, ValidFileReplacesTexts) {
    std::string text = dekoz_text_with(MSG_YES, "Ja");
    std::vector<unsigned char> image = make_catalogue_image(text, CATALOGUE_PART_DEKOZ, "Deutsch",
                                                            "German language", "Deutsche Texte");
    image[12] = 7; // the value handed to the shell's file dialogs
    write_catalogue(as_string(image));
    load();
    EXPECT_STREQ(message(MSG_YES), "Ja");
    EXPECT_STREQ(message(MSG_NO), "No");
    // The line "Ja" has no mark, so its first letter becomes the key.
    EXPECT_EQ(answer_hot_key(0), 'J');
    EXPECT_TRUE(catalogue_info().from_file);
    // The field at offset 12 has two bytes, low byte first. Only the low one was set, so it reads
    // as 7.
    EXPECT_EQ(catalogue_info().dialog_value, 7);
    EXPECT_EQ(catalogue_info().short_name, "Deutsch");
}

TEST_F(CatalogueFile, NameIsFoundWithoutRegardToCase) {
    // Only the lower-case name exists in the directory, so an exact lookup of KOZ.MSG alone would
    // leave the built-in "No".
    write_catalogue(as_string(make_catalogue_image(dekoz_text_with(MSG_NO, "Nein"), 0)), "koz.msg");
    load();
    EXPECT_STREQ(message(MSG_NO), "Nein");
    EXPECT_EQ(answer_hot_key(2), 'N');
}

TEST_F(CatalogueFile, ExactNameWinsOverOtherSpellings) {
    // The other spelling is written first and both files are valid, so only the loader's
    // preference for the exact name can give "Exact". The two can stand side by side only on a
    // case-sensitive file system.
    write_catalogue(as_string(make_catalogue_image(dekoz_text_with(MSG_NO, "Other"), 0)),
                    "Koz.Msg");
    write_catalogue(as_string(make_catalogue_image(dekoz_text_with(MSG_NO, "Exact"), 0)));
    load();
    EXPECT_STREQ(message(MSG_NO), "Exact");
}

TEST_F(CatalogueFile, MissingDirectoryOrFileKeepsBuiltinTexts) {
    load();
    EXPECT_FALSE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_CANCEL), "Cancel");
    load_dekoz(dir_ / "no-such-directory");
    EXPECT_STREQ(message(MSG_CANCEL), "Cancel");
}

TEST_F(CatalogueFile, HotKeyMarksAreRemoved) {
    struct Case {
        const char* line;
        const char* shown;
        char key;
    };
    // The key is the letter after the mark in upper case: "Imm&er" gives E. With no mark, or a
    // mark with nothing after it, the first letter is used. The last case does the same in code
    // page 437, where 0x84 is a small a with diaeresis and 0x8E its capital.
    const Case cases[] = {
        {"&Ja", "Ja", 'J'},
        {"Imm&er", "Immer", 'E'},
        {"nein", "nein", 'N'},
        {"Abbrechen&", "Abbrechen", 'A'},
        {"\x84nd&\x84rn", "\x84nd\x84rn", '\x8E'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        write_text(dekoz_text_with(MSG_ALWAYS, c.line));
        load();
        EXPECT_STREQ(message(MSG_ALWAYS), c.shown);
        EXPECT_EQ(answer_hot_key(1), c.key);
    }
}

TEST_F(CatalogueFile, EmptyAnswerKeepsTheBuiltinKey) {
    write_text(dekoz_text_with(MSG_CANCEL, ""));
    load();
    EXPECT_STREQ(message(MSG_CANCEL), "");
    // An empty line has no letter to take a key from, so the C of the built-in "Cancel" stays and
    // the answer can still be chosen.
    EXPECT_EQ(answer_hot_key(3), 'C');
}

TEST_F(CatalogueFile, LastLineWithOrWithoutLineFeed) {
    std::string text = dekoz_text_with(MSG_NO, "Nee");
    // The second text lacks the final line feed, so the end marker, being the last line, is not
    // terminated and must still be recognised.
    for (const std::string& t : {text, text.substr(0, text.size() - 1)}) {
        write_text(t);
        load();
        EXPECT_TRUE(catalogue_info().from_file);
        EXPECT_STREQ(message(MSG_NO), "Nee");
        EXPECT_STREQ(message(MSG_END_OF_DEKOZ_PART), "END OF DEKOZ PART");
    }
}

TEST_F(CatalogueFile, CarriageReturnsStayInTheTexts) {
    std::string text;
    for (const std::string& line : split_lines(image_text(builtin_dekoz_catalogue())))
        text += line + "\r\n";
    // Only the line feed separates lines. The end marker is still accepted with a CR behind it,
    // because the comparison stops at the marker's own length.
    write_text(text);
    load();
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_WARNING_TITLE), "Warning\r");
    EXPECT_STREQ(message(MSG_END_OF_DEKOZ_PART), "END OF DEKOZ PART\r");
    // The answers keep their CR too; the hot key is still the first letter.
    EXPECT_STREQ(message(MSG_YES), "Yes\r");
    EXPECT_EQ(answer_hot_key(0), 'Y');
}

TEST_F(CatalogueFile, EndMarkerComparedWithoutCaseOverItsLength) {
    write_text(dekoz_text_with(MSG_END_OF_DEKOZ_PART, "end of Dekoz part (deutsch)") + "extra\n");
    load();
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(128), ""); // lines beyond the last index are ignored

    // This line is shorter than the marker, so it cannot match over the marker's full length and
    // the file is refused.
    write_text(dekoz_text_with(MSG_END_OF_DEKOZ_PART, "END OF DEKOZ"));
    load();
    EXPECT_FALSE(catalogue_info().from_file);
}

TEST_F(CatalogueFile, BadFilesFallBackToBuiltinTexts) {
    // The good file says "Nej" where the built-in text says "No". If a damaged copy were taken
    // over even in part, the check of MSG_NO in the loop would show it.
    std::string good = as_string(make_catalogue_image(dekoz_text_with(MSG_NO, "Nej"), 0));
    std::vector<unsigned char> huge_text = make_catalogue_image(dekoz_text_with(MSG_NO, "Nej"), 0);
    // The stored text size becomes the largest 32-bit value. Added to the header size in 32 bits
    // it would wrap round (98 + 0xFFFFFFFF gives 97) and look small enough for the file, so the
    // loader's bounds check has to withstand that.
    huge_text[18] = huge_text[19] = huge_text[20] = huge_text[21] = 0xFF;
    std::vector<unsigned char> tiny_header =
        make_catalogue_image(dekoz_text_with(MSG_NO, "Nej"), 0);
    // A header of 10 bytes would end before the text size at offset 18, so the fields would
    // overlap the text.
    tiny_header[0] = 10;
    tiny_header[1] = 0;
    std::vector<unsigned char> huge_header =
        make_catalogue_image(dekoz_text_with(MSG_NO, "Nej"), 0);
    // The two bytes read as 65535, which places the start of the text behind the end of the file.
    huge_header[0] = huge_header[1] = 0xFF;
    std::string missing_lines;
    for (int i = 0; i < 100; ++i) missing_lines += "x\n";

    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"only the size field", good.substr(0, 2)},
        {"short header", good.substr(0, 20)},
        {"wrong magic", good.substr(0, 2) + "MSGX" + good.substr(6)},
        {"truncated text", good.substr(0, good.size() - 10)},
        {"text size beyond the file", as_string(huge_text)},
        {"header smaller than its fields", as_string(tiny_header)},
        {"header beyond the file", as_string(huge_header)},
        {"too few lines", as_string(make_catalogue_image(missing_lines, 0))},
        {"no end marker", as_string(make_catalogue_image(dekoz_text_with(127, "THE END"), 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the file of the one before, so every load sees just one kind of
        // damage.
        write_catalogue(c.bytes);
        load();
        EXPECT_FALSE(catalogue_info().from_file);
        EXPECT_STREQ(message(MSG_NO), "No");
        EXPECT_STREQ(message(MSG_END_OF_DEKOZ_PART), "END OF DEKOZ PART");
        EXPECT_EQ(answer_hot_key(2), 'N');
    }
}

TEST_F(CatalogueFile, LargerHeaderMovesTheText) {
    std::string text = dekoz_text_with(MSG_NO, "Nei");
    std::string bytes = as_string(make_catalogue_image(text, 0));
    // The 30 zero bytes go in between the known fields and the text, and the size field is raised
    // to 98 + 30 = 128 to match. Text size and checksum stay right, since both concern the text
    // alone. The loader must find the text through the size field; from the fixed offset 98 it
    // would read the zero bytes first.
    bytes.insert(98, std::string(30, '\0'));
    bytes[0] = static_cast<char>(128);
    write_catalogue(bytes);
    load();
    EXPECT_TRUE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_NO), "Nei");
}

TEST_F(CatalogueFile, NonRegularFilesAreNotRead) {
    // Opening a FIFO for reading normally blocks until some process opens it for writing. Nobody
    // does so here, so a loader that simply opened the file would hang the test.
    ASSERT_EQ(::mkfifo((dir_ / "KOZ.MSG").c_str(), 0600), 0);
    load(); // must not wait for a writer
    EXPECT_FALSE(catalogue_info().from_file);
    EXPECT_STREQ(message(MSG_YES), "Yes");
}

TEST_F(CatalogueFile, LineWithOtherConversionsIsReplaced) {
    struct Case {
        int index;
        const char* line;
        bool kept;
    };
    // A line is kept only if its conversions equal the built-in ones in number, order and
    // spelling. Exchanged %s and %d, a missing one, an added %n and even %-5d for %d are refused.
    // "%%" prints a percent sign and takes no argument, so it does not count, whereas the single
    // "%" at the end of "100%" does.
    const Case cases[] = {
        {MSG_SUMMARY_FORMAT, "%s: %d Dateien, zusammen %s Bytes (gepackt %s)", true},
        {MSG_SUMMARY_FORMAT, "%s: %s files, totaling %d bytes (compressed %s)", false},
        {MSG_SUMMARY_FORMAT, "%s: %d files, totaling %s bytes", false},
        {MSG_SUMMARY_FORMAT, "%s: %d files, %s bytes (%s) %n", false},
        {MSG_SUMMARY_FORMAT, "%s: %d files = 100%% of %s bytes (compressed %s)", true},
        {MSG_CRC_ERRORS_FORMAT, "CRC-Fehler bei %d %s.", true},
        {MSG_CRC_ERRORS_FORMAT, "CRC-Fehler bei %-5d %s.", false},
        {MSG_WARNING_TITLE, "Warnung", true},
        {MSG_WARNING_TITLE, "Warnung %s", false},
        {MSG_WARNING_TITLE, "100%", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        write_text(dekoz_text_with(c.index, c.line));
        load();
        // An unfit line costs only itself: the file stays loaded in every case, including those
        // where the line is replaced.
        ASSERT_TRUE(catalogue_info().from_file);
        CatalogueImage builtin = builtin_dekoz_catalogue();
        std::string expected = c.kept
                                   ? std::string(c.line)
                                   : split_lines(image_text(builtin))[static_cast<size_t>(c.index)];
        EXPECT_EQ(message(c.index), expected);
    }
}

TEST(CatalogueConversions, SpecifiersAreListedInOrder) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(format_conversions("%s: %d files"), (V{"%s", "%d"}));
    // Flags and width are part of the listed specifier, which is why "%s" and "%-8s" count as
    // different further down.
    EXPECT_EQ(format_conversions("%-8s|%2d|%c|%6s"), (V{"%-8s", "%2d", "%c", "%6s"}));
    EXPECT_EQ(format_conversions("100%% done"), V{});
    // A "%" with nothing after it is listed by itself, so a line that ends in one never matches a
    // line without it.
    EXPECT_EQ(format_conversions("%*d %.3s %lld %"), (V{"%*d", "%.3s", "%lld", "%"}));
    EXPECT_TRUE(same_conversions("%s und %d", "%s and %d"));
    EXPECT_FALSE(same_conversions("%s %d", "%d %s"));
    EXPECT_FALSE(same_conversions("%s", "%-8s"));
}

TEST(CatalogueMessages, SetMessageReplacesALine) {
    set_message(MSG_BANNER_LINE, "DEKOZ banner");
    EXPECT_STREQ(message(MSG_BANNER_LINE), "DEKOZ banner");
    // An index outside the table is ignored and must not write in front of it.
    set_message(-3, "ignored");
    // Loading rebuilds the table from the built-in image, where the banner line is empty, so texts
    // put in by set_message have to be set again after each load.
    load_catalogue("", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE, DEKOZ_END_MARKER);
    EXPECT_STREQ(message(MSG_BANNER_LINE), "");
}

TEST(CatalogueHotKeys, StripHotKey) {
    std::string s = "Save &Setup";
    // The string is changed in place and the key comes back in upper case, as "F&astest" with its
    // A shows. An empty string has no key and gives 0.
    EXPECT_EQ(strip_hot_key(s), 'S');
    EXPECT_EQ(s, "Save Setup");
    s = "F&astest";
    EXPECT_EQ(strip_hot_key(s), 'A');
    EXPECT_EQ(s, "Fastest");
    s = "";
    EXPECT_EQ(strip_hot_key(s), 0);
}
