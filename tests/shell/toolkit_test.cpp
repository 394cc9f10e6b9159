// The dialog toolkit on an offscreen console, driven by key bytes and SGR mouse reports from a
// pipe: menu hot keys and wrap-around, the message box's click area, the Yes/No question's
// defaults, the input line's first-key rule, the four-way query's hot keys, the form's
// navigation, Space and Esc, and the screen under every dialog restored exactly.
#include "platform/keys.h"
#include "platform/process_state.h"
#include "shell/console.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "texts/catalogue_koz.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class Toolkit : public ::testing::Test {
  protected:
    void SetUp() override {
        load_koz_catalogue("/nonexistent/");
        reset_process_state();
        ASSERT_EQ(::pipe(keys_), 0);
        null_ = ::open("/dev/null", O_WRONLY);
        ASSERT_EQ(con_open_offscreen(80, 25, false, null_, keys_[0]), CONSOLE_OK);
        con_fill(0, 0, 79, 24, 1, 11, '.');
        con_write(3, 3, "under the dialogs");
        before_ = con_screen().cells();
    }
    void TearDown() override {
        con_close();
        ::close(keys_[0]);
        ::close(keys_[1]);
        ::close(null_);
    }
    // Bytes the "terminal" sends next.
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(keys_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    static std::string click(int col, int row, int button = 0) {
        std::string at =
            std::to_string(button) + ";" + std::to_string(col + 1) + ";" + std::to_string(row + 1);
        return "\x1b[<" + at + "M\x1b[<" + at + "m";
    }
    void expect_restored() { EXPECT_TRUE(con_screen().cells() == before_); }

    int keys_[2] = {-1, -1};
    int null_ = -1;
    std::vector<Cell> before_;
};

std::vector<std::string> dictionaries() {
    return {"32K", "64K", "128K", "256K", "512K", "1024K", "2048K", "4096K"};
}

TEST_F(Toolkit, MenuHotKeysWrapAroundAndEscape) {
    std::vector<int> hot(8, 0);
    struct Case {
        std::string keys;
        int current, chosen, last;
    } cases[] = {
        {"1", 0, 2, KEY_ENTER},             // the first item starting with "1": 128K
        {"2", 0, 3, KEY_ENTER},             // 256K
        {"\x1b[A\r", 0, 7, KEY_ENTER},      // Up on the first goes to the last
        {"\x1b[B\r", 7, 0, KEY_ENTER},      // Down on the last goes to the first
        {"\x1b[B\x1b[B ", 1, 3, KEY_ENTER}, // Space chooses too
        {"\x1b[B\x1b", 4, 4, KEY_ESCAPE},   // Esc keeps the given current item
        {"\x1b[21~", 5, 5, KEY_F1 + 0x900}, // F10 too
    };
    for (const Case& c : cases) {
        type(c.keys);
        EXPECT_EQ(menu("Select dictionary size", c.current, dictionaries(), hot), c.chosen)
            << c.keys;
        EXPECT_EQ(last_key, c.last) << c.keys;
        expect_restored();
    }
    // A click on an item chooses it; a click outside the window is Esc.
    int h = 2 * 8 + 2, y1 = (25 - h) / 2;
    type(click(40, y1 + 2 + 2 * 6));
    EXPECT_EQ(menu("Select dictionary size", 0, dictionaries(), hot), 6);
    type(click(1, 1));
    EXPECT_EQ(menu("Select dictionary size", 3, dictionaries(), hot), 3);
    EXPECT_EQ(last_key, KEY_ESCAPE);
    expect_restored();
}

TEST_F(Toolkit, MessageBoxClosesOnItsButtonOnly) {
    int m = 25 / 2;
    type(click(36, m) + click(37, m)); // column 36 is outside the button's click area
    message_box("Title", "first line", "second line", false);
    // The second press closed it: only its release report is left.
    int left = 0;
    while (con_key_pending())
        if (con_read_key(0) == KEY_MOUSE_EVENT) left++;
    EXPECT_EQ(left, 1);
    expect_restored();
    type("\r");
    message_box("Title", "x", "y", true);
    EXPECT_EQ(last_key, 0); // the Enter that closed it is consumed
    expect_restored();
}

TEST_F(Toolkit, YesNoStartsOnYes) {
    struct Case {
        std::string keys;
        bool answer;
    } cases[] = {{"\r", true}, {"\x1b", false},     {"n", false},
                 {"Y", true},  {"\x1b[C\r", false}, {" \x1b[D\r", true}};
    for (const Case& c : cases) {
        type(c.keys);
        EXPECT_EQ(ask_yes_no("Question", "Are you sure?"), c.answer) << c.keys;
        expect_restored();
    }
}

TEST_F(Toolkit, InputLineFirstKeyReplacesTheText) {
    struct Case {
        std::string keys;
        bool cont;
        bool ok;
        std::string result;
    } cases[] = {
        {"a\r", false, true, "a"},                     // the first character replaces the text
        {"\x1b[Ca\r", false, true, "Ca:\\TEMP"},       // after Right it is inserted
        {"a\r", true, true, "C:\\TEMPa"},              // continue_text appends
        {"\x1b[F\b\b\r", false, true, "C:\\TE"},       // End, two Backspaces
        {"\x1b[H\x1b[3~\r", false, true, ":\\TEMP"},   // Home, Del
        {"xyz\x1b", false, false, "C:\\TEMP"},         // Esc leaves the text as it was
        {"\x1b[2~\x1b[Cq\r", false, true, "Cq\\TEMP"}, // Ins: overwrite
    };
    for (const Case& c : cases) {
        std::string text = "C:\\TEMP";
        type(c.keys);
        EXPECT_EQ(input_line(text, 20, "Title", "Prompt", false, c.cont), c.ok) << c.keys;
        EXPECT_EQ(text, c.result) << c.keys;
        expect_restored();
    }
    std::string secret;
    type("hunter2\r");
    EXPECT_TRUE(input_line(secret, 20, "Password", "Enter password.", true));
    EXPECT_EQ(secret, "hunter2");
}

TEST_F(Toolkit, InputLineWithCheckBox) {
    struct Case {
        std::string keys;
        bool ok;
        std::string text;
        bool check;
    } cases[] = {
        {"\t \r", true, "log.txt", true},              // Tab to the box, Space toggles
        {"x\x1b[B \x1b[A\x1b[Fy\r", true, "xy", true}, // Down and Up move the focus
        {"\t \x1b", false, "log.txt", false},          // Esc keeps both as they were
    };
    for (const Case& c : cases) {
        std::string text = "log.txt";
        bool check = false;
        type(c.keys);
        EXPECT_EQ(input_line_check(text, 40, "Log", "Enter file.", "Command line log file", check),
                  c.ok)
            << c.keys;
        EXPECT_EQ(text, c.text) << c.keys;
        EXPECT_EQ(check, c.check) << c.keys;
        expect_restored();
    }
    // A click on the box toggles it.
    int m = 25 / 2, x1 = (80 - 40) / 2;
    bool check = true;
    std::string text = "a";
    type(click(x1 + 1, m + 2) + "\r");
    EXPECT_TRUE(input_line_check(text, 40, "Log", "Enter file.", "Log", check));
    EXPECT_FALSE(check);
}

TEST_F(Toolkit, QueryHotKeysFocusAndCancel) {
    struct Case {
        std::string keys;
        int answer;
    } cases[] = {{"\r", 0},       {"a", 1},    {"N", 2},        {"c", 3},       {"\x1b", 3},
                 {"\x1b[C\r", 1}, {"  \r", 2}, {"\x1b[D\r", 3}, {"\x1b[21~", 3}};
    for (const Case& c : cases) {
        type(c.keys);
        EXPECT_EQ(query_box("Overwrite", "File exists:", "x.txt"), c.answer) << c.keys;
        expect_restored();
    }
    int m = 25 / 2;
    type(click(30, m)); // "Always" (columns 29..38)
    EXPECT_EQ(query_box("Overwrite", "File exists:", "x.txt"), 1);
    // A break (Ctrl+C, SIGTERM) while it waits answers Cancel.
    process().break_flag = 1;
    EXPECT_EQ(query_box("Overwrite", "File exists:", "x.txt"), 3);
    process().break_flag = 0;
}

TEST_F(Toolkit, FormNavigationSpaceAndEscape) {
    int level = 3;
    bool solid = false, sfx = true;
    Form f;
    f.title = "Form";
    f.x1 = 10, f.y1 = 5, f.x2 = 60, f.y2 = 15;
    f.lines = {"[ ] Solid      ( ) Store", "[ ] SFX        ( ) Best"};
    f.button_dy = 8;
    // 0 Solid, 1 SFX (check boxes), 2 Store, 3 Best (radio buttons of one group).
    f.fields = {{3, 1, nullptr, 0, &solid, 2, 4, 4, 1, 2},
                {3, 2, nullptr, 0, &sfx, 2, 0, 0, 4, 3},
                {18, 1, &level, 0, nullptr, 4, 0, 4, 3, 0},
                {18, 2, &level, 5, nullptr, 4, 0, 2, 4, 1}};
    // Space on Solid, Down to SFX and Space, Tab to the level group, Down to Best, Space, Enter.
    type(" \x1b[B \t\x1b[B \r");
    EXPECT_TRUE(run_form(f));
    EXPECT_TRUE(solid);
    EXPECT_FALSE(sfx);
    EXPECT_EQ(level, 5);
    expect_restored();
    // Changes, then Esc: every value as it was.
    type(" \t \x1b");
    EXPECT_FALSE(run_form(f));
    EXPECT_TRUE(solid);
    EXPECT_FALSE(sfx);
    EXPECT_EQ(level, 5);
    // End goes to the buttons; Right focuses Cancel, Space acts on it.
    type(" \x1b[F\x1b[C ");
    EXPECT_FALSE(run_form(f));
    EXPECT_TRUE(solid);
    // A click left of a marker focuses that field and acts as Space; "O" is Ok.
    type(click(10 + 18 - 2, 5 + 1) + "o");
    EXPECT_TRUE(run_form(f));
    EXPECT_EQ(level, 0);
    expect_restored();
}

TEST_F(Toolkit, DialogsStackAndRestoreInnermostFirst) {
    int outer = con_save_screen();
    draw_dialog(5, 5, 60, 15, "Outer");
    std::vector<Cell> with_outer = con_screen().cells();
    type("\r");
    message_box("Inner", "on top of the outer window", "", false);
    EXPECT_TRUE(con_screen().cells() == with_outer);
    con_restore_screen(outer);
    expect_restored();
}

} // namespace
