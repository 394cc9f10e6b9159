// Number formats (sizes, size columns, ratios) and fixed-width names.
#include "texts/numbers.h"

#include "texts/catalogue.h"

#include <gtest/gtest.h>

namespace {

// The built-in catalogue gives the directory texts of the size column.
class NumbersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        load_catalogue("/nonexistent-koz-dir/", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE,
                       DEKOZ_END_MARKER);
    }
};

} // namespace

TEST_F(NumbersTest, SizeForm) {
    struct {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.000"},
        {123456, "123.456"},
        {1048576, "1.048.576"},
        {1048577, "1.024K"},
        {uint64_t(3) << 30, "3.072M"},
        {uint64_t(5) << 40, "5.120G"},
        {~uint64_t(0), "16.383P"}, // beyond G no file reaches; the text stays honest
    };
    for (auto& c : cases) EXPECT_EQ(format_size(c.value), c.text) << c.value;
}

TEST_F(NumbersTest, SizeColumn) {
    struct {
        uint64_t value;
        uint32_t attributes;
        const char* text;
    } cases[] = {
        {0, 0, "        0"},
        {999999999, 0, "999999999"},
        {1000000000, 0, "  976562K"},
        {5000000000ull, 0, " 4882812K"},
        {uint64_t(200) << 30, 0, "  204800M"},
        {uint64_t(1) << 50, 0, " 1048576G"},
        {12345, 0x10, "\x10SUB-DIR\x11"},
        {0, 0x110, "\x10UP--DIR\x11"},
    };
    for (auto& c : cases) {
        std::string s = format_size_column(c.value, c.attributes);
        EXPECT_EQ(s, c.text) << c.value;
        EXPECT_EQ(s.size(), 9u) << c.value;
    }
}

TEST_F(NumbersTest, Ratio) {
    struct {
        uint64_t packed, unpacked;
        int permille;
        const char* text;
    } cases[] = {
        {0, 0, 0, "0.0%"},
        {5, 0, 0, "0.0%"}, // no division by zero
        {100, 100, 1000, "100.0%"},
        {1, 3, 333, "33.3%"},
        {2, 3, 667, "66.7%"},
        {150, 100, 1500, "150.0%"},
        // Halving: packed 4 MiB, unpacked 8 MiB -> 2 MiB / 4 MiB -> 1 MiB / 2 MiB.
        {uint64_t(4) << 20, uint64_t(8) << 20, 500, "50.0%"},
        // A packed size far above an unpacked size of 1 never halves it to zero.
        {uint64_t(1) << 40, 1, 2147483647, "214748364.7%"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(ratio_permille(c.packed, c.unpacked), c.permille)
            << c.packed << "/" << c.unpacked;
        EXPECT_EQ(format_ratio(c.packed, c.unpacked), c.text);
    }
}

TEST_F(NumbersTest, ShortenName) {
    EXPECT_EQ(shorten_name("short", 10), "short");
    EXPECT_EQ(shorten_name("exactly10!", 10), "exactly10!");
    EXPECT_EQ(shorten_name("abcdefghijklmnop", 10), "/..klmnop");
    EXPECT_EQ(shorten_name("abcdefghijklmnop", 10).size(), 9u);
    EXPECT_EQ(shorten_name("abcdef", 3), "/..");
}

TEST_F(NumbersTest, VisibleName) {
    EXPECT_EQ(visible_name(std::string("a\0b\x01\x1b[1m\x7f", 9)), "a?b??[1m?");
    EXPECT_EQ(visible_name("dir\\sub\\f"), "dir/sub/f");
    EXPECT_EQ(visible_name("dir\\f", false), "dir\\f");
    EXPECT_EQ(visible_name("\x84\x94"), "\x84\x94"); // code page 437 letters stay
}
