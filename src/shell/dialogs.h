// The dialog toolkit of the shell: the input wait that merges keys and mouse presses into one
// event, framed windows with a shadow, push buttons, the button menu, the message box, the
// Yes/No question, the one-line input dialog, the four-way query and the passing notice. Every
// dialog saves the screen under it and restores it when it closes, so dialogs stack without
// redrawing what lies below. Texts are code page 437 (catalogue lines, names passed through
// screen_text).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Results of the last wait_event.
extern int last_key;      // key code, or 0 for a mouse press (state in `mouse`)
extern bool double_click; // this left press came within half a second of the previous one
extern long last_event_time;

// Hooks the main loop installs: the key bar for a shift state, and the idle work.
struct WaitHooks {
    std::function<void(int shift)> key_bar;
    std::function<void()> idle;
};
WaitHooks& wait_hooks();

// Waits for one key or mouse press. `with_keybar`: the key bar follows the shift state (and
// Ctrl+A latches the Alt and Ctrl sets, see below) and a click on the bottom row is a function
// key; `with_idle`: the idle work runs while waiting. A SIGTERM, a SIGHUP or a break while a
// dialog waits answers Esc.
//
// Terminals do not report a held Alt or Ctrl key, so the shell latches them: Ctrl+A shows the
// Alt key bar and the hot-key window, a second Ctrl+A the Ctrl bar, a third goes back. While
// latched, F1..F10 give their Alt or Ctrl forms and a letter its Alt form; Esc drops the latch.
void wait_event(bool with_keybar, bool hide_mouse_after, bool with_idle);

// A text cut to `width` cells.
std::string fit_text(std::string_view text, size_t width);

void draw_frame(int x1, int y1, int x2, int y2, int bg, int fg);
void draw_window(int x1, int y1, int x2, int y2, std::string_view title, int bg);
void draw_dialog(int x1, int y1, int x2, int y2, std::string_view title);
void draw_button(int x1, int x2, int y, std::string_view label, bool focused, int shadow_bg,
                 int hotkey);
void draw_dialog_button(int x1, int x2, int y, std::string_view label, bool focused);

// The chosen item, or `current` after Esc / F10 (last_key tells which).
int menu(std::string_view title, int current, const std::vector<std::string>& items,
         const std::vector<int>& hotkeys);
void message_box(std::string_view title, std::string_view line1, std::string_view line2,
                 bool warning);
void error_box(std::string_view line1, std::string_view line2);
bool ask_yes_no(std::string_view title, std::string_view text);
// Edits `text` in place; true when Enter confirmed (text updated), false on Esc / F10.
bool input_line(std::string& text, size_t max_len, std::string_view title, std::string_view prompt,
                bool password, bool continue_text = false);
// The same with a check box under the field (Tab, Up and Down move between them, Space or a
// click toggles it); `check_value` changes only on Enter.
bool input_line_check(std::string& text, size_t max_len, std::string_view title,
                      std::string_view prompt, std::string_view check_label, bool& check_value);
// The four-way question: 0 Yes, 1 Always, 2 No, 3 Cancel.
int query_box(std::string_view title, std::string_view line1, std::string_view line2);
void notice_box(int width, std::string_view title, std::string_view text);
