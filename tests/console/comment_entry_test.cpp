// The console's comment entry: Ctrl+Z or the end of input ends the text, Escape cancels,
// Enter is stored as a line feed, Backspace stops at the start of an 80-column line.
#include "console_harness.h"

#include <gtest/gtest.h>

namespace {

using koz_test::ConsoleHarness;

struct EntryCase {
    const char* keys;
    bool close_input;
    bool ok;
    const char* text;
};

class CommentEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(CommentEntry, KeysGiveTheText) {
    const EntryCase& c = GetParam();
    ConsoleHarness h(c.keys, c.close_input);
    std::string text = "old";
    EXPECT_EQ(h.console().enter_comment("Main comment", " (hint)", text, 32767), c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_NE(h.out().find("Main comment (hint)"), std::string::npos) << h.out();
    EXPECT_EQ(error_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CommentEntry,
    ::testing::Values(EntryCase{"ab\bc\nline 2\x1a"
                                "after",
                                true, true, "ac\nline 2"}, // Ctrl+Z ends, the rest is left
                      EntryCase{"piped\ntext\n", true, true, "piped\ntext\n"}, // end of input
                      EntryCase{"\bx\n\by", true, true, "x\ny"}, // no Backspace over a line start
                      EntryCase{"typed\x1b", false, false, ""},  // Escape cancels
                      EntryCase{"", true, true, ""}));

TEST(CommentEntryLimit, StopsAtTheMaximum) {
    ConsoleHarness h("abcdef\x1a");
    std::string text;
    EXPECT_TRUE(h.console().enter_comment("File comment", "", text, 4));
    EXPECT_EQ(text, "abcd");
}

} // namespace
