// Key decoding from a byte stream (escape sequences, UTF-8, line ends, end of input) and the
// code page 437 conversions and terminal filters.
#include "platform/cp437.h"
#include "platform/keys.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// All keys a byte string gives, up to end of input.
std::vector<int> keys_of(const std::string& bytes) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    EXPECT_EQ(::write(p[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(p[1]);
    KeyReader r(p[0]);
    std::vector<int> out;
    for (int guard = 0; guard < 1000; guard++) {
        int k = r.read_key(100);
        if (k == KEY_EOF) break;
        if (k != KEY_NONE) out.push_back(k);
    }
    EXPECT_TRUE(r.at_end());
    ::close(p[0]);
    return out;
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
};

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoding, Bytes) {
    EXPECT_EQ(keys_of(GetParam().bytes), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoding,
    ::testing::Values(
        KeyCase{"Plain", "aZ 9", {'a', 'Z', ' ', '9'}},
        KeyCase{"LineEnds", "a\rb\nc\r\nd", {'a', 13, 'b', 13, 'c', 13, 'd'}},
        KeyCase{"Backspaces", "\b\x7f", {8, 8}}, KeyCase{"LoneEscapeAtEnd", "\x1b", {27}},
        KeyCase{"EscapeThenControl", std::string("\x1b\x01", 2), {27, 1}},
        KeyCase{"TwoEscapes", "\x1b\x1b", {27, 27}},
        KeyCase{"Arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT}},
        KeyCase{"Ss3", "\x1bOA\x1bOP\x1bOH\x1bOM", {KEY_UP, KEY_F1, KEY_HOME, KEY_ENTER}},
        KeyCase{"Tilde",
                "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~",
                {KEY_INS, KEY_DEL, KEY_PGUP, KEY_PGDN, KEY_HOME, KEY_END}},
        KeyCase{"FunctionKeys",
                "\x1b[15~\x1b[21~\x1b[[A\x1b[1;2P\x1b[15;5~",
                {0x3F00, 0x4400, KEY_F1, KEY_SHIFT_F1, 0x6200}},
        KeyCase{"CtrlCursor",
                "\x1b[1;5C\x1b[1;5D\x1b[1;5H\x1b[5;5~",
                {KEY_CTRL_RIGHT, KEY_CTRL_LEFT, KEY_CTRL_HOME, KEY_CTRL_PGUP}},
        KeyCase{"ShiftTab", "\x1b[Z", {KEY_SHIFT_TAB}},
        // xterm's modifier form and Alt sent as an ESC prefix (screen, the Linux console).
        KeyCase{"AltFunctionKeys",
                "\x1b[1;3P\x1b[21;3~\x1b\x1bOP\x1b\x1b[21~\x1b\x1b[A",
                {KEY_ALT_F1, KEY_ALT_F1 + 0x900, KEY_ALT_F1, KEY_ALT_F1 + 0x900, KEY_UP}},
        KeyCase{"HomeEndForms",
                "\x1b[7~\x1b[8~\x1bOH\x1bOF\x1b[H\x1b[F",
                {KEY_HOME, KEY_END, KEY_HOME, KEY_END, KEY_HOME, KEY_END}},
        KeyCase{"Alt",
                "\x1b"
                "c\x1bT",
                {0x2E00, 0x1400}},
        // Unknown sequences and terminal reports vanish whole.
        KeyCase{"Swallowed", "\x1b[?1;2c\x1b[99~\x1b]11;rgb:0/0/0\x07x\x1b[200~y", {'x', 'y'}},
        KeyCase{"Mouse", "\x1b[<0;10;5M", {KEY_MOUSE}},
        // An unfinished sequence at end of input is swallowed too.
        KeyCase{"Unfinished", "q\x1b[12", {'q'}},
        // UTF-8 letters become code page 437; characters it lacks are no keys; a raw byte
        // that is no UTF-8 is taken as it is.
        KeyCase{"Utf8", "\xc3\xa4\xc3\x96\xc3\xbc\xe2\x82\xac\xc3\x9f", {0x84, 0x99, 0x81, 0xE1}},
        KeyCase{"RawHighBytes", "\x84\x94z\xc3", {0x84, 0x94, 'z', 0xC3}},
        KeyCase{"NulIgnored", std::string("a\0b", 3), {'a', 'b'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keys, MouseReportFields) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string s = "\x1b[<2;10;5m";
    ASSERT_EQ(::write(p[1], s.data(), s.size()), ssize_t(s.size()));
    KeyReader r(p[0]);
    EXPECT_EQ(r.read_key(100), KEY_MOUSE);
    EXPECT_EQ(r.mouse().button, 2);
    EXPECT_EQ(r.mouse().col, 9);
    EXPECT_EQ(r.mouse().row, 4);
    EXPECT_FALSE(r.mouse().pressed);
    // Nothing more and the pipe still open: no key, no end.
    EXPECT_EQ(r.read_key(10), KEY_NONE);
    EXPECT_FALSE(r.at_end());
    ::close(p[1]);
    EXPECT_EQ(r.read_key(10), KEY_EOF);
    ::close(p[0]);
}

TEST(Keys, LongSequenceIsDroppedWhole) {
    std::string s = "\x1b[" + std::string(600, '1') + "~k";
    EXPECT_EQ(keys_of(s), std::vector<int>{'k'});
}

TEST(Cp437, TableRoundTrip) {
    for (int i = 0x20; i < 0x100; i++) {
        if (i == 0x7F) continue;
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(uint8_t(i))), i) << i;
    }
    EXPECT_EQ(cp437_to_unicode(0xB3), U'\u2502');
    EXPECT_EQ(cp437_to_unicode(0x10), U'\u25BA');
    EXPECT_EQ(cp437_to_unicode(0xFA), U'\u00B7');
    EXPECT_EQ(cp437_to_unicode(0xFF), U'\u00A0');
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1); // no euro sign
    EXPECT_EQ(unicode_to_cp437(U'\x01'), -1);
}

TEST(Cp437, Utf8Conversion) {
    EXPECT_EQ(cp437_to_utf8("a\xb3\x84\n\x10"), "a\u2502\u00e4\n\u25ba");
    std::string s;
    append_utf8(s, U'\U0001F600');
    EXPECT_EQ(s, "\xf0\x9f\x98\x80");
}

struct FilterCase {
    const char* name;
    std::string in;
    std::string out;
};

class TerminalText : public ::testing::TestWithParam<FilterCase> {};
TEST_P(TerminalText, Filter) {
    EXPECT_EQ(terminal_text(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cp437, TerminalText,
    ::testing::Values(FilterCase{"Plain", "abc \n\r\t\b\a", "abc \n\r\t\b\a"},
                      FilterCase{"Cp437", "\xb3\xc4\xdb", "\u2502\u2500\u2588"},
                      // Bytes that already form UTF-8 (names made on Linux) pass.
                      FilterCase{"Utf8Passes", "\xc3\xa4\xe2\x82\xac", "\u00e4\u20ac"},
                      // C1 controls in UTF-8 form do not: each byte is shown as code page 437.
                      FilterCase{"C1", "\xc2\x9b", "\u252c\u00a2"},
                      FilterCase{"Overlong", "\xc0\xaf", "\u2514\u00bb"},
                      FilterCase{"Controls", std::string("\x01\x10\x7f\0", 4),
                                 "\u263a\u25ba\u2302 "},
                      FilterCase{"ColourKept", "\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
                      FilterCase{"CursorKept", "\x1b[2A\x1b[10;5H", "\x1b[2A\x1b[10;5H"},
                      FilterCase{"OtherEscapeShown", "\x1b]0;title\a", "\u2190]0;title\a"},
                      FilterCase{"PrivateShown", "\x1b[?25l", "\u2190[?25l"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cp437, SanitizeName) {
    EXPECT_EQ(sanitize_name(std::string("a\x1b[2Jb\n\x7f\0c", 10)), "a?[2Jb???c");
    EXPECT_EQ(sanitize_name("dir\\\xc3\xa4.txt"), "dir\\\xc3\xa4.txt");
}

TEST(Cp437, SanitizeCommentKeepsOnlyColourAndCursor) {
    std::string in = "Hi\x1b[1;33m there\x1b[0m\r\n\x1b[2J\x1b]0;pwn\a\x1b[3A\x1b"
                     "cX\x07\x01\x1b";
    EXPECT_EQ(sanitize_comment(in), "Hi\x1b[1;33m there\x1b[0m\r\n\x1b[3AX\u2022\u263a");
    // What sanitize_comment leaves passes the terminal filter unchanged.
    EXPECT_EQ(terminal_text(sanitize_comment(in)), sanitize_comment(in));
}

} // namespace
