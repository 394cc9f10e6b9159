// The console interaction driven through pipes: queries and their hot keys, time-outs (also
// at end of input), input lines (width, masking, Backspace, Escape), output lines with their
// padding, paging, progress area, error lines and message boxes.
#include "console_harness.h"

#include "platform/process_state.h"
#include "texts/catalogue.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using koz_test::ConsoleHarness;
using koz_test::padded;

namespace {

// One query run: the keys put into the pipe, the answer query must return and the value error_code
// must hold afterwards. The error matters because Cancel is returned both for a key press and for
// a time-out; only the latter comes with ERR_INVALID.
struct QueryCase {
    const char* keys;
    int answer;
    int error;
};

class QueryAnswers : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryAnswers, KeysGiveTheirAnswer) {
    const QueryCase& c = GetParam();
    // The pipe is closed after the keys, so a case without a hot key reaches the end of input at
    // once instead of waiting out the default 600 tenths of a second.
    ConsoleHarness h(c.keys);
    EXPECT_EQ(h.console().query("Copy", "File already exists: a.txt", "Overwrite?"), c.answer);
    EXPECT_EQ(error_code(), c.error);
}

// The answer is taken from the first hot key found. With "xyz" the x is skipped, y gives
// ANSWER_YES and z plays no part. With "qq" nothing matches, the pipe runs dry and the result is
// ANSWER_CANCEL with ERR_INVALID.
INSTANTIATE_TEST_SUITE_P(
    Console, QueryAnswers,
    ::testing::Values(QueryCase{"y", ANSWER_YES, 0}, QueryCase{"Y", ANSWER_YES, 0},
                      QueryCase{"a", ANSWER_ALWAYS, 0}, QueryCase{"n", ANSWER_NO, 0},
                      QueryCase{"c", ANSWER_CANCEL, 0},
                      // Escape is the Cancel hot key; other keys are ignored.
                      QueryCase{"\x1b", ANSWER_CANCEL, 0}, QueryCase{"xz1\rn", ANSWER_NO, 0},
                      // An arrow key's sequence is swallowed whole, not taken as Escape.
                      QueryCase{"\x1b[Ay", ANSWER_YES, 0}, QueryCase{"\x1b[1;5Dn", ANSWER_NO, 0},
                      // End of input while waiting is a time-out at once.
                      QueryCase{"", ANSWER_CANCEL, ERR_INVALID}, QueryCase{"xyz", ANSWER_YES, 0},
                      QueryCase{"qq", ANSWER_CANCEL, ERR_INVALID}));

TEST(Console, QueryPrintsQuestionAndAnswer) {
    ConsoleHarness h("n");
    h.console().query("Copy", "File already exists: a.txt", "Overwrite?");
    // The padding width is compared with the whole text, line feeds included. This question has 75
    // characters, so it gets no blanks, while the answer "No" gets 57 to reach 59.
    std::string q =
        "Copy:\n  File already exists: a.txt\n  Overwrite?\n  (Yes, Always, No, Cancel)";
    EXPECT_EQ(h.out(), "\n" + padded(q, 59) + "\n" + padded("No", 59));
    EXPECT_EQ(h.out_copy(), h.out());
}

TEST(Console, QueryTimesOutWhenNoKeyComes) {
    // The write end stays open, so no end of input can occur and only the limit of 0.2 seconds
    // ends the wait.
    ConsoleHarness h("", /*close_input=*/false, false, /*timeout_tenths=*/2);
    EXPECT_EQ(h.console().query("Copy", "x", "y"), ANSWER_CANCEL);
    EXPECT_EQ(error_code(), ERR_INVALID);
    EXPECT_EQ(h.err(), "\nTime-out error!");
    EXPECT_EQ(h.err_copy(), "\nTime-out error!");
}

TEST(Console, EndOfInputTimesOutEvenWithoutTimeOut) {
    // A limit of 0 means waiting without end. A closed pipe can never deliver a key, so the query
    // must give up by itself here or the test would hang.
    ConsoleHarness h("", true, false, /*timeout_tenths=*/0);
    EXPECT_EQ(h.console().query("Copy", "x", "y"), ANSWER_CANCEL);
    EXPECT_EQ(error_code(), ERR_INVALID);
}

TEST(Console, PendingBreakEndsQuery) {
    ConsoleHarness h("", false, false, 0);
    // The break is set after the harness is built, because its constructor calls
    // reset_process_state. With an open, empty pipe and no limit, the break is the one thing that
    // can end this query, and its error code must survive the call.
    process().break_flag = 1;
    set_error(ERR_USER_BREAK);
    EXPECT_EQ(h.console().query("Copy", "x", "y"), ANSWER_CANCEL);
    EXPECT_EQ(error_code(), ERR_USER_BREAK);
    EXPECT_EQ(h.err(), ""); // no time-out message
}

TEST(Console, LongQueryLinesAreShortened) {
    ConsoleHarness h("y");
    std::string longline(100, 'x');
    h.console().query("T", longline, "b");
    // The shortened line keeps its tail: 3 characters of mark plus the last 75 of the 100. With
    // the two blanks of indent that queries put before a line, this makes 80 columns.
    EXPECT_NE(h.out().find("/.." + std::string(75, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(h.out().find(std::string(80, 'x')), std::string::npos);
}

// One input_line run. The name becomes the suffix of the generated test, so it has to be unique
// and made of letters, digits or underscores.
struct InputCase {
    const char* name;
    std::string keys;
    size_t width;
    bool masked;
    bool result;
    std::string buffer; // after the call (prefilled with "pre")
    int error;
};

class InputLines : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputLines, Edit) {
    const InputCase& c = GetParam();
    ConsoleHarness h(c.keys);
    // The prefilled text shows two rules at once: typing continues after what is already in the
    // buffer, and a call that returns false hands the buffer back as it was, even if keys had been
    // accepted.
    std::string buffer = "pre";
    EXPECT_EQ(h.console().input_line(buffer, c.width, "Password", "Enter password.", c.masked),
              c.result);
    EXPECT_EQ(buffer, c.buffer);
    EXPECT_EQ(error_code(), c.error);
}

// Prefilled characters count towards the width: 3 for "pre" plus 50 typed make 53, so the ten b
// are dropped and Enter still ends the line. Both 0x08 and 0x7f delete backwards. The literal
// after \x7f is split because a and b are hex digits and would otherwise be read as part of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Console, InputLines,
    ::testing::Values(InputCase{"Enter", "x\r", 50, false, true, "prex", 0},
                      InputCase{"LfIsEnter", "x\n", 50, false, true, "prex", 0},
                      InputCase{"Backspace",
                                "\b\b\x7f"
                                "ab\r",
                                50, false, true, "ab", 0},
                      InputCase{"BackspaceOnEmpty", "\b\b\b\b\b\bz\r", 50, false, true, "z", 0},
                      // 60 characters into a width of 50 keep the first 50.
                      InputCase{"Width", std::string(50, 'a') + std::string(10, 'b') + "\r", 53,
                                false, true, "pre" + std::string(50, 'a'), 0},
                      InputCase{"EscapeKeepsBuffer", "abc\x1b", 50, false, false, "pre", 0},
                      InputCase{"EndOfInputIsTimeOut", "abc", 50, false, false, "pre", ERR_INVALID},
                      // Typed UTF-8 "ä" is code page 437 0x84 and accepted; "é" (0x82) is not.
                      InputCase{"Umlaut", "\xc3\xa4\xc3\xa9\r", 50, false, true, "pre\x84", 0},
                      InputCase{"RawCp437Byte", "\x94\r", 50, false, true, "pre\x94", 0},
                      InputCase{"ControlsRejected",
                                "\x01\x02\x1b[B"
                                "q\r",
                                50, false, true, "preq", 0},
                      InputCase{"Masked", "\b\b\bs3cret\r", 50, true, true, "s3cret", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Console, MaskedInputEchoesStars) {
    ConsoleHarness h("ab\bcd\r");
    std::string buffer;
    ASSERT_TRUE(h.console().input_line(buffer, 50, "Password", "Enter password.", true));
    EXPECT_EQ(buffer, "acd");
    std::string out = h.out();
    // The search starts behind the prompt, whose 15 characters are skipped, since the title
    // "Password:" itself contains an a. A hit after that point would mean a typed character was
    // echoed in clear.
    EXPECT_EQ(out.find('a', out.find("Enter password.") + 15), std::string::npos);
    // Two stars for a and b, then Backspace steps back, overwrites the star with a blank and steps
    // back again, then two stars for c and d.
    EXPECT_NE(out.find("\n  **\b \b**"), std::string::npos);
    EXPECT_EQ(out.substr(0, 1 + 59), "\n" + padded("Password:", 59));
}

TEST(Console, InputTimeOutOnlyUntilFirstKey) {
    {
        ConsoleHarness h("", false, false, 2);
        std::string buffer = "x";
        EXPECT_FALSE(h.console().input_line(buffer, 10, "T", "P", false));
        EXPECT_EQ(error_code(), ERR_INVALID);
        EXPECT_NE(h.err().find("Time-out error!"), std::string::npos);
    }
    {
        // After the first key the wait has no limit: Enter typed well after the time-out of
        // one tenth still ends the input normally.
        ConsoleHarness h("a", false, false, 1);
        // The pipe must stay open for this second write, which comes after 400 ms, four times the
        // limit of 100 ms.
        std::thread later([&h] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            h.write_keys("b\r");
        });
        std::string buffer;
        bool ok = h.console().input_line(buffer, 10, "T", "P", false);
        // The thread uses h by reference and must be finished before h is destroyed. Destroying a
        // std::thread that is still joinable would also terminate the whole test program.
        later.join();
        EXPECT_TRUE(ok);
        EXPECT_EQ(buffer, "ab");
        EXPECT_EQ(error_code(), 0);
    }
    {
        // A pending break ends the wait.
        ConsoleHarness h("", false, false, 0);
        std::string buffer = "keep";
        process().break_flag = 1;
        set_error(ERR_USER_BREAK);
        EXPECT_FALSE(h.console().input_line(buffer, 10, "T", "P", false));
        EXPECT_EQ(buffer, "keep");
    }
}

TEST(Console, LinesArePaddedTo59WhenRedirectedAnd74OnTerminal) {
    {
        ConsoleHarness h("", true, false);
        h.console().print_line("abc");
        h.console().print_line(std::string(80, 'z')); // a longer text is not cut
        // A line brings its line feed in front, not behind, so the output does not end with one.
        EXPECT_EQ(h.out(), "\n" + padded("abc", 59) + "\n" + std::string(80, 'z'));
        EXPECT_EQ(h.out_copy(), h.out());
    }
    {
        ConsoleHarness h("", true, true);
        h.console().print_line("abc");
        EXPECT_EQ(h.out(), "\n" + padded("abc", 74));
    }
}

TEST(Console, AlertBeepsOnlyOnATerminal) {
    {
        ConsoleHarness h("", true, false);
        h.console().alert(500); // redirected: no beep, no pause
        EXPECT_EQ(h.out(), "");
    }
    {
        ConsoleHarness h("", true, true);
        h.console().alert(1);
        EXPECT_EQ(h.out(), "\a");
    }
}

TEST(Console, NoPagingWhenNotTerminal) {
    ConsoleHarness h("", true, false);
    // 60 lines are well past the 24 that cause a prompt on a terminal, so a prompt would show up
    // here if redirected output were paged.
    for (int i = 0; i < 60; i++) h.console().print_line_paged("line");
    EXPECT_EQ(h.out().find("Press any key"), std::string::npos);
}

TEST(Console, PagingAfter24LinesOnTerminal) {
    ConsoleHarness h("  ", true, true);
    h.console().set_no_pause(false);
    for (int i = 0; i < 30; i++) h.console().print_line_paged("line " + std::to_string(i));
    std::string out = h.out();
    size_t prompt = out.find("<-Press any key to continue->");
    ASSERT_NE(prompt, std::string::npos);
    // The prompt follows the 24th line and is erased before the 25th.
    EXPECT_LT(out.find("line 23"), prompt);
    EXPECT_GT(out.find("line 24"), prompt);
    // The prompt line is wiped over the full terminal width of 74: back to its start, blanks over
    // it, and back again. The cursor is then already at the start of an empty row, so the next
    // line needs no line feed.
    std::string erase = std::string(74, '\b') + std::string(74, ' ') + std::string(74, '\b');
    size_t erased = out.find(erase, prompt);
    ASSERT_NE(erased, std::string::npos);
    // After the erase the next line starts without its own line feed.
    EXPECT_EQ(out.substr(erased + erase.size(), 7), "line 24");
    EXPECT_EQ(out.find("<-Press", prompt + 1), std::string::npos);
}

TEST(Console, QAndEscapeLeaveThePager) {
    struct Case {
        const char* keys;
        bool left;
    } cases[] = {{"q", true}, {"Q", true}, {"\x1b", true}, {" ", false}, {"x", false}};
    for (const Case& c : cases) {
        // Each case has a single key for the first prompt. Should a later prompt find the pipe at
        // its end, that ends the pause but must not count as leaving, so pager_left stays false
        // for the blank and x.
        ConsoleHarness h(c.keys, true, true);
        h.console().set_no_pause(false);
        for (int i = 0; i < 60; i++) h.console().print_line_paged("line " + std::to_string(i));
        std::string out = h.out();
        EXPECT_EQ(h.console().pager_left(), c.left) << c.keys;
        EXPECT_EQ(out.find("line 30") == std::string::npos, c.left) << c.keys;
        EXPECT_NE(out.find("line 23"), std::string::npos);
        if (c.left) {
            // Exactly one prompt; the output copy still has every line.
            EXPECT_EQ(out.find("<-Press any key", out.find("<-Press any key") + 1),
                      std::string::npos)
                << c.keys;
            EXPECT_NE(h.out_copy().find("line 59"), std::string::npos) << c.keys;
            // The next output that is not paged is shown, and paging works again.
            h.console().print_line("summary");
            EXPECT_FALSE(h.console().pager_left());
            // The output is read afresh because out was taken before the summary was printed.
            EXPECT_NE(h.out().find("summary"), std::string::npos);
        }
    }
}

TEST(Console, AssumeYesTurnsPagingOff) {
    ConsoleHarness h("", true, true);
    // The console counts as a terminal here and 30 lines exceed a page, so nothing but this
    // setting holds the prompt back.
    h.console().set_no_pause(true);
    for (int i = 0; i < 30; i++) h.console().print_line_paged("l");
    EXPECT_EQ(h.out().find("Press any key"), std::string::npos);
}

TEST(Console, ProgressAreaOnlyOnTerminal) {
    {
        ConsoleHarness h("", true, true);
        h.console().status("extracting", "dir\\a.txt", false);
        h.console().progress(500, 1000, 250, 1000, false);
        h.console().progress(500, 1000, 250, 1000, false); // unchanged: not rewritten
        h.console().progress(1000, 1000, 400, 1000, true);
        h.console().result_mark(true);
        // The progress area is the last 15 columns of the status line. Every repaint goes back 15
        // and writes exactly 15 characters, so the cursor ends where it began. The second pair of
        // numbers comes first: 250 of 1000 is 25.0%, and 500 of 1000 is the 50.0% in brackets. The
        // third call shows just 400 of 1000, padded to the same width.
        std::string bs(15, '\b');
        std::string expected = "\n" + padded("  extracting dir/a.txt", 74) + bs +
                               " 25.0% (50.0%) " + bs + " 40.0%         " + bs +
                               padded("CRC OK", 15);
        EXPECT_EQ(h.out(), expected);
        // A result stays; the next line begins after it.
        h.console().notice("Working", "x");
        EXPECT_EQ(h.out(), expected + "\n" + padded("Working: x", 74));
    }
    {
        ConsoleHarness h("", true, false);
        h.console().status("testing", "a.txt", false);
        h.console().progress(1, 2, 1, 2, false);
        h.console().result_mark(true);
        // Redirected output cannot be overwritten in place, so the status line is all that
        // remains, without percentages or result.
        EXPECT_EQ(h.out(), "\n" + padded("  testing a.txt", 59));
    }
}

TEST(Console, ProgressIsClearedBeforeErrorLine) {
    ConsoleHarness h("", true, true);
    // With true as last argument the status line has no indent; the calls with false begin with
    // two blanks.
    h.console().status("testing", "a", true);
    h.console().progress(1, 4, 1, 2, false);
    h.console().error_line("CRC-check error on a");
    std::string bs(15, '\b'), blank(15, ' ');
    // Clearing goes back 15 and writes 15 blanks without going back again, as the error line
    // starts with its own line feed. The two texts are compared separately because they go to
    // different descriptors.
    EXPECT_EQ(h.out(), "\n" + padded("testing a", 74) + bs + " 50.0% (25.0%) " + bs + blank);
    EXPECT_EQ(h.err(), "\nCRC-check error on a");
}

TEST(Console, StatusShortensAndSanitisesName) {
    ConsoleHarness h("");
    std::string name = std::string("evil\x1b]0;x\a") + std::string(60, 'n');
    // The tail of the name is kept, as its end tells files apart better than a long common start.
    // In the search text below, the mark in front and the blank behind fix the count at exactly 36
    // characters.
    h.console().status("extracting", name, false);
    std::string out = h.out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\a'), std::string::npos);
    // 50 - 10 characters for the name: "\.." and its last 36 characters.
    EXPECT_NE(out.find("  extracting /.." + std::string(36, 'n') + " "), std::string::npos);
}

TEST(Console, ErrorLinesAndCopies) {
    ConsoleHarness h("");
    h.console().error_line("bad");
    EXPECT_EQ(h.out(), "");
    EXPECT_EQ(h.err(), "\nbad");
    EXPECT_EQ(h.err_copy(), "\nbad");
    // An error line also goes to the output copy, although standard output itself stays empty.
    EXPECT_EQ(h.out_copy(), "\nbad");
    // This silences standard error alone; the error copy goes on receiving lines.
    h.console().set_standard_error_mode(false);
    h.console().error_line("again");
    EXPECT_EQ(h.err(), "\nbad");
    EXPECT_EQ(h.err_copy(), "\nbad\nagain");
}

TEST(Console, MessageBoxes) {
    ConsoleHarness h("");
    h.console().message_box("Delete", "Could not delete file or directory.", "Access denied.");
    // Used as the title when message_box is given an empty one, as in the next call. error_box
    // does not use it and puts "Error" in front.
    h.console().operation_title = "Extract";
    h.console().message_box("", "Found encrypted file.", "x");
    h.console().error_box("No such archive found:", "arc.koz");
    EXPECT_EQ(h.err(), "\nDelete: Could not delete file or directory.\n Access denied."
                       "\nExtract: Found encrypted file.\n x"
                       "\nError: No such archive found:\n arc.koz");
    // Lines are shortened to the box width (at most 74) less 6.
    ConsoleHarness g("");
    // This harness lives inside the scope of h and is destroyed first, so process().ui returns to
    // the console of h and then to the one before it.
    g.console().message_box("T", std::string(100, 'x'), "y");
    EXPECT_NE(g.err().find("T: /.." + std::string(64, 'x') + "\n"), std::string::npos);
}

TEST(Console, NoticeAndCodePage437Output) {
    ConsoleHarness h("");
    h.console().notice("Working", "Creating listfile. Please wait.");
    // Text is handed over in code page 437 and written as UTF-8: 0xb3 becomes the vertical line
    // U+2502, and 0x10 and 0x11, control codes in ASCII, become the two arrowheads.
    h.console().print_line("Date    \xb3Time \xb3\x10\x11");
    std::string out = h.out();
    EXPECT_NE(out.find("\nWorking: Creating listfile. Please wait."), std::string::npos);
    EXPECT_NE(out.find("Date    \u2502Time \u2502\u25ba\u25c4"), std::string::npos);
}

TEST(Console, PollLeavesPipedKeysForLaterQueries) {
    ConsoleHarness h("y");
    // poll returns the current error code and must not read from a pipe. If it took the y, the
    // query below would meet the end of input and answer Cancel.
    EXPECT_EQ(h.console().poll(), 0);
    EXPECT_EQ(h.console().poll(), 0);
    EXPECT_EQ(h.console().query("Copy", "a", "b"), ANSWER_YES);
    set_error(ERR_WRITE);
    EXPECT_EQ(h.console().poll(), ERR_WRITE);
}

TEST(Console, PauseWaitsForKeyAndErases) {
    ConsoleHarness h("k", true, true);
    h.console().set_no_pause(false);
    h.console().pause();
    EXPECT_EQ(h.console().last_key(), 'k');
    EXPECT_NE(h.out().find("<-Press any key to continue->"), std::string::npos);
    // End of input ends a pause too.
    h.console().pause();
    // A pause starts a new page, so the count of lines for paging is back at zero even when no key
    // arrived.
    EXPECT_EQ(h.console().line_count(), 0);
}

} // namespace
