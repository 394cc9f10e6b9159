// Dialog toolkit: input wait, windows, buttons, menu, message box, Yes/No question, input
// line, four-way query and notice (geometry after the 80-column layout of the shell; the
// vertical middle m is screen_rows / 2).
#include "shell/dialogs.h"

#include "platform/keys.h"
#include "platform/process_state.h"
#include "shell/console.h"
#include "texts/catalogue.h"
#include "texts/message_ids_koz.h"

#include <algorithm>

// Runs modal dialogs on top of the console's cell buffer. wait_event turns keys, mouse presses,
// breaks and quit requests into last_key; inside a box, 0 there means a mouse press whose details
// are in mouse. A box that waits saves the screen, draws itself, loops on wait_event until a
// choice or a cancel, and restores its slot before returning. Breaks and quit requests reach these
// loops as Escape, so nested boxes unwind without code of their own. notice_box differs: it draws,
// flushes and returns at once.
int last_key = 0;
bool double_click = false;
long last_event_time = 0;

namespace {

// Time of the last left press in tenths of a second. -1000 lies far enough back that the next
// press cannot count as a double click.
long g_last_left = -1000;
// Modifier state the key bar was last drawn for; -1 matches no real state and forces a redraw.
int g_last_shift = -1;

// Codes above 255, such as function keys, give 0, so they cannot be cut down to a char and
// mistaken for a letter.
char upper_key(int k) {
    if (k < 0 || k > 255) return 0;
    return upper_cp437(char(k));
}

// Takes the hot key from the message text, so it follows the catalogue. The unsigned cast keeps
// codes from 0x80 up positive, to compare equal with upper_key results cast the same way. An empty
// message gives 0.
int first_letter(int id) {
    const char* t = message(id);
    return t[0] ? (unsigned char)upper_cp437(t[0]) : 0;
}

bool is_function_key(int k) {
    return k >= KEY_F1 && k <= KEY_F1 + 9 * 0x100;
}

} // namespace

// One shared set of callbacks. Either may be left unset, and wait_event tests each before calling
// it.
WaitHooks& wait_hooks() {
    static WaitHooks hooks;
    return hooks;
}

// Waits until there is something for the caller to act on and leaves it in last_key. With the key
// bar (the shell's main loop) a redraw is reported as KEY_HANDLED and key-bar clicks and latched
// modifiers are translated. Without it (dialogs) those steps are skipped.
void wait_event(bool with_keybar, bool hide_mouse_after, bool with_idle) {
    (void)hide_mouse_after; // the terminal draws its own pointer
    WaitHooks& hooks = wait_hooks();
    for (;;) {
        if (con_quit_requested()) {
            // Checked on each round, so once a quit is requested every further wait returns at
            // once and open dialogs close one after another.
            last_key = with_keybar ? KEY_HANDLED : KEY_ESCAPE;
            return;
        }
        if (break_requested()) {
            if (with_keybar) {
                // Ctrl+C outside an operation means nothing to the shell.
                process().break_flag = 0;
                // Only the break's own code is cleared; an error from another cause stays.
                if (error_code() == ERR_USER_BREAK) clear_error();
            } else {
                // The flag is left set here, so the operation that opened the dialog can still see
                // the break.
                last_key = KEY_ESCAPE;
                return;
            }
        }
        if (with_keybar) {
            int shift = con_shift_state();
            if (shift != g_last_shift) {
                g_last_shift = shift;
                if (hooks.key_bar) hooks.key_bar(shift);
            }
        }
        // The wait is bounded, so the loop comes round to check the quit and break flags even
        // without input. The shorter one lets the idle hook run about ten times a second.
        int k = con_read_key(with_idle ? 100 : 250);
        if (con_take_redraw()) {
            if (with_keybar) {
                // The caller redraws the whole screen, so the key bar has to be drawn again as
                // well.
                g_last_shift = -1;
                last_key = KEY_HANDLED;
                return;
            }
            // A dialog stays open; the next con_read_key flushes the buffer, which still holds it.
            continue;
        }
        if (k == KEY_NONE) {
            if (with_idle && hooks.idle) hooks.idle();
            continue;
        }
        long now = time_tenths();
        if (k == KEY_MOUSE_EVENT) {
            // Moves the last click ten seconds into the past, so two presses on different cells,
            // or a drag between them, do not make a double click.
            if (mouse.moved) g_last_left -= 100;
            int pressed = mouse.pressed;
            // Releases and motion only update mouse; callers are woken by presses alone.
            if (!pressed) continue;
            last_event_time = now;
            double_click = false;
            if (pressed & 1) {
                // Less than 5 tenths apart is a double click. The time is then reset, so a third
                // quick press starts a new pair instead of counting as another double.
                if (now - g_last_left < 5) {
                    double_click = true;
                    g_last_left = -1000;
                } else {
                    g_last_left = now;
                }
            }
            last_key = 0;
            // A left press on the bottom layout row acts as a function key. Each field is 8
            // columns wide: column 17 gives field 2, so KEY_F1 + 0x200, which is F3. Columns from
            // 80 on count as the tenth field.
            if (with_keybar && (pressed & 1) && mouse.row == screen_rows - 1) {
                int s = con_shift_state();
                int base = (s & SHIFT_ALT) ? KEY_ALT_F1 : (s & SHIFT_CTRL) ? KEY_CTRL_F1 : KEY_F1;
                int field = std::min(mouse.col / 8, 9);
                last_key = base + field * 0x100;
                if (con_latched()) {
                    con_latch(0);
                    g_last_shift = con_shift_state();
                    if (hooks.key_bar) hooks.key_bar(g_last_shift); // before the key acts
                }
            }
            return;
        }
        if (with_keybar) {
            // Only the latch changes here; the check at the top of the loop notices the new state
            // and redraws the key bar.
            if (k == 1) { // Ctrl+A: normal -> Alt -> Ctrl -> normal
                int l = con_latched();
                con_latch(l == 0 ? SHIFT_ALT : l == SHIFT_ALT ? SHIFT_CTRL : 0);
                continue;
            }
            int l = con_latched();
            if (l) {
                // A latch serves one key. It is released first, so Escape merely cancels it and is
                // not passed on.
                con_latch(0);
                g_last_shift = con_shift_state();
                if (hooks.key_bar) hooks.key_bar(g_last_shift); // before the key acts
                if (k == KEY_ESCAPE) continue;
                // Function keys lie 0x100 apart in the same order in each group, so the distance
                // from F1 carries over: F3 under an Alt latch becomes KEY_ALT_F1 + 0x200. Under
                // Alt, characters with an Alt code are replaced; other keys pass unchanged.
                if (is_function_key(k))
                    k = (l == SHIFT_ALT ? KEY_ALT_F1 : KEY_CTRL_F1) + (k - KEY_F1);
                else if (l == SHIFT_ALT && k < 256 && alt_key_code(char(k)))
                    k = alt_key_code(char(k));
            }
        }
        last_key = k;
        last_event_time = now;
        double_click = false;
        return;
    }
}

// Cuts by bytes, which equals cells because screen texts are code page 437.
std::string fit_text(std::string_view text, size_t width) {
    if (text.size() <= width) return std::string(text);
    return std::string(text.substr(0, width));
}

void draw_frame(int x1, int y1, int x2, int y2, int bg, int fg) {
    con_fill(x1, y1, x2, y2, bg, fg, ' ');
    con_fill(x1, y1, x2, y1, bg, fg, 0xCD);
    con_fill(x1, y2, x2, y2, bg, fg, 0xCD);
    con_fill(x1, y1, x1, y2, bg, fg, 0xBA);
    con_fill(x2, y1, x2, y2, bg, fg, 0xBA);
    // The corners come last because the edge fills above also cover them.
    con_fill(x1, y1, x1, y1, bg, fg, 0xC9);
    con_fill(x2, y1, x2, y1, bg, fg, 0xBB);
    con_fill(x1, y2, x1, y2, bg, fg, 0xC8);
    con_fill(x2, y2, x2, y2, bg, fg, 0xBC);
}

void draw_window(int x1, int y1, int x2, int y2, std::string_view title, int bg) {
    // The shadow recolours cells without changing their characters, so text beneath stays
    // readable. It reaches two columns right of the frame and one row below, and is clipped at the
    // buffer's edge.
    con_fill_attr(x2 + 1, y1 + 1, x2 + 2, y2, col(6), col(7));
    con_fill_attr(x1 + 2, y2 + 1, x2 + 2, y2 + 1, col(6), col(7));
    draw_frame(x1, y1, x2, y2, bg, col(15));
    if (!title.empty()) {
        // The title is cut so that it fits between the corners with a space on each side. For x1
        // 10, x2 70 and five letters, t has 7 characters and covers columns 37 to 43, centred on
        // 40.
        std::string t = " " + fit_text(title, size_t(std::max(0, x2 - x1 - 4))) + " ";
        int x = x1 + ((x2 - x1) - int(t.size())) / 2;
        con_write_attr(x + 1, y1, bg, col(15), t);
    }
}

void draw_dialog(int x1, int y1, int x2, int y2, std::string_view title) {
    draw_window(x1, y1, x2, y2, title, col(10));
}

void draw_button(int x1, int x2, int y, std::string_view label, bool focused, int shadow_bg,
                 int hotkey) {
    int bg = focused ? col(5) : col(13), fg = focused ? col(11) : col(14);
    con_fill(x1, y, x2, y, bg, fg, ' ');
    // Centres the label in the inclusive range: five letters in columns 18 to 24 start at 19.
    int x = x1 + ((x2 + 1 - x1) - int(label.size())) / 2;
    con_write_attr(x, y, bg, fg, label);
    // A negative or too large index leaves the label without a marked letter.
    if (hotkey >= 0 && size_t(hotkey) < label.size())
        con_fill_attr(x + hotkey, y, x + hotkey, y, bg, 0);
    // The shadow takes column x2 + 1 and row y + 1, so callers have to keep both free. A button
    // one column wide gets none.
    if (x1 != x2) {
        con_fill(x2 + 1, y, x2 + 1, y, shadow_bg, col(6), 0xDC);
        con_fill(x1 + 1, y + 1, x2 + 1, y + 1, shadow_bg, col(6), 0xDF);
    }
}

void draw_dialog_button(int x1, int x2, int y, std::string_view label, bool focused) {
    draw_button(x1, x2, y, label, focused, col(10), 0);
}

int menu(std::string_view title, int current, const std::vector<std::string>& items,
         const std::vector<int>& hotkeys) {
    int count = int(items.size());
    // Returns before anything is drawn, and last_key keeps its former value.
    if (count == 0) return current;
    int w = 0;
    for (const std::string& s : items) w = std::max(w, int(s.size()));
    w += 20;
    if (w < int(title.size()) + 8) w = int(title.size()) + 16;
    // Two rows per item, one for the button and one for its shadow. Three items give h = 8:
    // buttons on y1 + 2, 4 and 6, the last shadow on y1 + 7 and the frame on y1 + 8.
    int h = 2 * count + 2;
    int x1 = (SCREEN_COLS - w) / 2, y1 = (screen_rows - h) / 2;
    int slot = con_save_screen_hide_cursor();
    int cur = std::clamp(current, 0, count - 1);
    // Stays as passed in, unclamped, so cancelling returns the caller's own value.
    int result = current;
    for (;;) {
        draw_dialog(x1, y1, x1 + w, y1 + h, title);
        for (int j = 0; j < count; j++)
            draw_button(x1 + 5, x1 + w - 5, y1 + 2 + 2 * j, items[size_t(j)], j == cur, col(10),
                        j < int(hotkeys.size()) ? hotkeys[size_t(j)] : 0);
        wait_event(false, true, false);
        int k = last_key;
        bool choose = false;
        // A press: the right button or a press outside the box cancels, with the side borders
        // counting as outside.
        if (k == 0) {
            if (mouse.buttons & 2)
                k = KEY_ESCAPE;
            else if (mouse.col <= x1 || mouse.col >= x1 + w || mouse.row < y1 || mouse.row > y1 + h)
                k = KEY_ESCAPE;
            else {
                // Even offsets are buttons and odd ones their shadows. The row alone decides, so a
                // press beside a button inside the box also picks it.
                int off = mouse.row - (y1 + 2);
                if (off >= 0 && off % 2 == 0 && off / 2 < count) {
                    cur = off / 2;
                    choose = true;
                }
            }
        }
        // Enter, space and Escape are kept out because they have meanings of their own below. The
        // first item whose hot letter matches is chosen at once, without Enter.
        if (k > 0 && k < 256 && k != KEY_ENTER && k != ' ' && k != KEY_ESCAPE) {
            char u = upper_key(k);
            for (int j = 0; j < count; j++) {
                int hk = j < int(hotkeys.size()) ? hotkeys[size_t(j)] : 0;
                const std::string& s = items[size_t(j)];
                if (size_t(hk) < s.size() && upper_cp437(s[size_t(hk)]) == u) {
                    cur = j;
                    choose = true;
                    break;
                }
            }
        }
        if (choose || k == KEY_ENTER || k == ' ') {
            result = cur;
            // Callers tell a choice from a cancel by last_key: Enter for each way of choosing,
            // Escape or F10 otherwise.
            last_key = KEY_ENTER;
            break;
        }
        if (k == KEY_ESCAPE || k == KEY_F1 + 9 * 0x100) {
            last_key = k;
            break;
        }
        if (k == KEY_HOME || k == KEY_LEFT) cur = 0;
        if (k == KEY_END || k == KEY_RIGHT) cur = count - 1;
        if (k == KEY_UP) cur = cur == 0 ? count - 1 : cur - 1;
        if (k == KEY_DOWN) cur = cur == count - 1 ? 0 : cur + 1;
    }
    con_restore_screen(slot);
    return result;
}

void message_box(std::string_view title, std::string_view line1, std::string_view line2,
                 bool warning) {
    int w = int(std::max(line1.size(), line2.size())) + 14;
    // At most 75 columns including both borders, so the box fits the 80-column layout; longer
    // lines are cut to w - 6 characters.
    if (w > 74) w = 74;
    std::string l1 = fit_text(line1, size_t(w - 6)), l2 = fit_text(line2, size_t(w - 6));
    int x1 = (SCREEN_COLS - w) / 2, m = screen_rows / 2;
    int bg = warning ? col(12) : col(10);
    int slot = con_save_screen_hide_cursor();
    draw_window(x1, m - 5, x1 + w, m + 2, title, bg);
    // The frame is w + 1 cells wide, hence the + 1 when centring.
    con_write_attr(x1 + (w + 1 - int(l1.size())) / 2, m - 3, bg, col(15), l1);
    con_write_attr(x1 + (w + 1 - int(l2.size())) / 2, m - 2, bg, col(15), l2);
    draw_button(36, 43, m, message(MSG_OK), true, bg, 0);
    int ok = first_letter(MSG_OK);
    for (;;) {
        wait_event(false, true, false);
        int k = last_key;
        if (k == 0) {
            if ((mouse.buttons & 1) && mouse.row == m && mouse.col >= 37 && mouse.col <= 43) break;
            continue;
        }
        if (k == KEY_ENTER) {
            // The Enter that closed the box is used up, so a caller looking at last_key does not
            // act on it again.
            last_key = 0;
            break;
        }
        if (k == KEY_ESCAPE || k == KEY_F1 + 9 * 0x100 || (unsigned char)upper_key(k) == ok) break;
    }
    con_restore_screen(slot);
}

void error_box(std::string_view line1, std::string_view line2) {
    message_box(message(MSG_ERROR_TITLE), line1, line2, true);
}

// Only the Yes letter, a press on Yes, or Enter with the focus on Yes returns true. Escape, F10, a
// break and a quit request all count as No.
bool ask_yes_no(std::string_view title, std::string_view text) {
    int w = int(text.size());
    // Leaves four columns on each side of the text: 20 characters give a frame from 26 to 54 with
    // the text at 30 to 49.
    int x1 = (72 - w) / 2, x2 = x1 + w + 8, m = screen_rows / 2;
    int slot = con_save_screen_hide_cursor();
    draw_dialog(x1, m - 4, x2, m + 2, title);
    con_write_attr(x1 + 4, m - 2, col(10), col(15), text);
    bool yes = true, answer = false;
    int ky = first_letter(MSG_YES), kn = first_letter(MSG_NO);
    for (;;) {
        draw_dialog_button(31, 37, m, message(MSG_YES), yes);
        draw_dialog_button(43, 50, m, message(MSG_NO), !yes);
        wait_event(false, true, false);
        int k = last_key;
        int u = 0;
        if (k == 0) {
            // A press is turned into the button's letter, so mouse and keyboard share the decision
            // below.
            if ((mouse.buttons & 1) && mouse.row == m && mouse.col >= 31 && mouse.col <= 37)
                u = ky;
            else if ((mouse.buttons & 1) && mouse.row == m && mouse.col >= 43 && mouse.col <= 50)
                u = kn;
            else
                continue;
        } else {
            u = (unsigned char)upper_key(k);
        }
        // The test for u keeps keys without a letter, which give 0, from matching an empty
        // message.
        if (u && u == ky) {
            answer = true;
            break;
        }
        if ((u && u == kn) || k == KEY_ESCAPE || k == KEY_F1 + 9 * 0x100) break;
        if (k == KEY_RIGHT || k == KEY_LEFT || k == ' ') yes = !yes;
        if (k == KEY_ENTER) {
            answer = yes;
            break;
        }
    }
    con_restore_screen(slot);
    return answer;
}

namespace {

// The input line with an optional check box (`check` non-null).
bool edit_line(std::string& text, size_t max_len, std::string_view title, std::string_view prompt,
               bool password, bool continue_text, std::string_view check_label, bool* check) {
    static bool overwrite = false;
    std::string buf = text.size() > max_len ? text.substr(0, max_len) : text;
    size_t pos = continue_text ? buf.size() : 0;
    bool fresh = !continue_text; // the first typed character replaces the whole text
    bool box = check != nullptr;
    bool box_value = box && *check;
    bool on_box = false; // the focus is on the check box
    int slot = con_save_screen();
    int m = screen_rows / 2;
    // The field has max_len + 1 cells, so the cursor has room behind the last character of a full
    // line. With max_len 50 it covers columns 15 to 65.
    int x1 = (SCREEN_COLS - int(max_len)) / 2, x2 = x1 + int(max_len);
    int wx1 = box ? x1 - 4 : x1 - 2, wx2 = box ? x2 + 4 : x2 + 2;
    int wy1 = box ? m - 4 : m - 3, wy2 = box ? m + 4 : m + 2;
    draw_dialog(wx1, wy1, wx2, wy2, title);
    std::string p = fit_text(prompt, size_t(wx2 - wx1 - 2));
    con_write_attr(wx1 + (wx2 - wx1 + 1 - int(p.size())) / 2, box ? m - 2 : m - 1, col(10), col(15),
                   p);
    if (box) con_write_attr(x1 + 4, m + 2, col(10), col(15), check_label);
    bool ok = false;
    for (;;) {
        con_fill(x1, m, x2, m, col(16), col(17), 0xFA);
        con_write_attr(x1, m, col(16), col(17), password ? std::string(buf.size(), '*') : buf);
        if (box) con_write_attr(x1, m + 2, col(10), col(15), box_value ? "[x]" : "[ ]");
        con_set_insert_cursor(overwrite);
        if (on_box)
            con_set_cursor(x1 + 1, m + 2);
        else
            con_set_cursor(x1 + int(pos), m);
        wait_event(false, true, false);
        int k = last_key;
        if (k == KEY_F1 + 9 * 0x100) k = KEY_ESCAPE;
        if (k == 0) {
            if (mouse.buttons & 1) {
                if (mouse.row == m && mouse.col >= x1 && mouse.col <= x2) {
                    // A press behind the text puts the cursor at its end.
                    pos = std::min(size_t(mouse.col - x1), buf.size());
                    fresh = false;
                    on_box = false;
                } else if (box && mouse.row == m + 2 && mouse.col >= x1 && mouse.col <= x1 + 4) {
                    // Toggles the box without moving the focus, so typing continues in the line.
                    box_value = !box_value;
                } else if (mouse.col < wx1 || mouse.col > wx2 || mouse.row < wy1 ||
                           mouse.row > wy2) {
                    k = KEY_ESCAPE;
                }
            }
            if (k == 0) continue;
        }
        if (k == KEY_ENTER) {
            ok = true;
            break;
        }
        if (k == KEY_ESCAPE) break;
        // Leaves before fresh is cleared, so going to the check box and back still lets the first
        // character replace the text.
        if (box && (k == KEY_TAB || k == KEY_UP || k == KEY_DOWN)) {
            on_box = !on_box;
            continue;
        }
        if (on_box) {
            if (k == ' ') box_value = !box_value;
            continue;
        }
        if (k == KEY_HOME)
            pos = 0;
        else if (k == KEY_END)
            pos = buf.size();
        else if (k == KEY_LEFT)
            pos = pos ? pos - 1 : 0;
        else if (k == KEY_RIGHT)
            pos = std::min(pos + 1, buf.size());
        else if (k == KEY_INS)
            overwrite = !overwrite;
        else if (k == KEY_BACKSPACE) {
            // pos is lowered first, so the character before the cursor goes and the cursor ends
            // where it stood.
            if (pos > 0) buf.erase(--pos, 1);
        } else if (k == KEY_DEL) {
            if (pos < buf.size()) buf.erase(pos, 1);
        } else if (k >= 32 && k <= 255) {
            // With "abc" given, typing x first leaves "x", while End and then x gives "abcx".
            if (fresh) {
                buf.clear();
                pos = 0;
            }
            // Insert mode drops characters once the line is full. Overwrite mode replaces up to
            // the end of the text and then appends, as long as pos is below max_len.
            if (!overwrite) {
                if (buf.size() < max_len) buf.insert(pos++, 1, char(k));
            } else if (pos < max_len) {
                if (pos < buf.size())
                    buf[pos++] = char(k);
                else {
                    buf += char(k);
                    pos++;
                }
            }
        }
        // Any key that gets here, cursor keys and Ins included, means the user is editing the old
        // text.
        if (k != KEY_NONE) fresh = false;
    }
    con_restore_screen(slot);
    // overwrite is static, so it is reset here for the next line to begin in insert mode.
    if (overwrite) {
        overwrite = false;
        con_set_insert_cursor(false);
    }
    if (ok) {
        text = buf;
        if (box) *check = box_value;
    }
    std::fill(buf.begin(), buf.end(), '\0'); // the edit copy of a password does not linger
    return ok;
}

} // namespace

bool input_line(std::string& text, size_t max_len, std::string_view title, std::string_view prompt,
                bool password, bool continue_text) {
    // The null check pointer removes the check box and its larger frame.
    return edit_line(text, max_len, title, prompt, password, continue_text, "", nullptr);
}

bool input_line_check(std::string& text, size_t max_len, std::string_view title,
                      std::string_view prompt, std::string_view check_label, bool& check_value) {
    // Editing begins at the start of the text, and the first typed character replaces it.
    return edit_line(text, max_len, title, prompt, false, false, check_label, &check_value);
}

// Returns 0 to 3; the same number selects the button's message, its hot key and its column range.
// Escape and F10 give 3, the last button.
int query_box(std::string_view title, std::string_view line1, std::string_view line2) {
    int m = screen_rows / 2;
    int slot = con_save_screen_hide_cursor();
    int bg = col(12);
    draw_window(10, m - 5, 70, m + 2, title, bg);
    std::string l1 = fit_text(line1, 56), l2 = fit_text(line2, 56);
    con_write_attr(10 + (61 - int(l1.size())) / 2, m - 3, bg, col(15), l1);
    con_write_attr(10 + (61 - int(l2.size())) / 2, m - 2, bg, col(15), l2);
    // Inclusive columns used both for drawing and for testing presses, so the two stay in step.
    static const int kCols[4][2] = {{18, 24}, {29, 38}, {43, 48}, {53, 63}};
    int focus = 0, answer = 3;
    for (;;) {
        for (int b = 0; b < 4; b++)
            draw_button(kCols[b][0], kCols[b][1], m, message(b), b == focus, bg,
                        hot_key_position(b));
        wait_event(false, true, false);
        int k = last_key;
        int u = 0;
        if (k == 0) {
            if (!(mouse.buttons & 1) || mouse.row != m) continue;
            for (int b = 0; b < 4; b++)
                if (mouse.col >= kCols[b][0] && mouse.col <= kCols[b][1])
                    u = (unsigned char)answer_hot_key(b);
            if (!u) continue;
        } else {
            u = (unsigned char)upper_key(k);
        }
        int picked = -1;
        // Testing u keeps keys that give no letter from matching a hot key of 0.
        for (int b = 0; b < 4 && u; b++)
            if (u == (unsigned char)answer_hot_key(b)) picked = b;
        if (picked >= 0) {
            answer = picked;
            break;
        }
        if (k == KEY_ESCAPE || k == KEY_F1 + 9 * 0x100) {
            answer = 3;
            break;
        }
        if (k == KEY_RIGHT || k == ' ') focus = (focus + 1) % 4;
        // Adding 3 modulo 4 steps back by one without going negative: from 0 to 3.
        if (k == KEY_LEFT) focus = (focus + 3) % 4;
        if (k == KEY_ENTER) {
            answer = focus;
            break;
        }
    }
    con_restore_screen(slot);
    return answer;
}

// Neither saves the screen nor waits, so the caller has to save and restore around it. The flush
// is needed because no key read follows here to send the buffer.
void notice_box(int width, std::string_view title, std::string_view text) {
    int x1 = (SCREEN_COLS - width) / 2, m = screen_rows / 2;
    draw_dialog(x1, m - 6, x1 + width, m - 2, title);
    std::string t = fit_text(text, size_t(std::max(0, width - 2)));
    con_write_attr(x1 + (width + 1 - int(t.size())) / 2, m - 4, col(10), col(15), t);
    con_flush();
}
