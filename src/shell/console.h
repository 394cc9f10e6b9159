// The shell's console layer: the terminal as a screen of cells, keys and a mouse. The screen
// is a cell buffer of the terminal's size; drawing changes the buffer only, and con_flush()
// sends the difference to the last frame. The shell lays itself out on 80 columns and
// `screen_rows` rows (25, or the terminal's full height in EgaMode) from the top left; cells
// outside stay blank.
//
// Opening switches the terminal to raw input, the alternate screen, SGR mouse reports and no
// line wrap; closing gives it back exactly. It is given back on every way out: con_close(), an
// exit() (atexit), a crash signal (restore, then the default action), and around a stop
// (Ctrl+Z: restored while stopped, the screen redrawn in full when continued). SIGINT sets the
// break flag (error code 255) for a running operation; SIGTERM and SIGHUP set it too and ask
// the shell to end; SIGWINCH makes the next flush re-read the size and redraw in full.
#pragma once

#include "shell/screen.h"

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int SCREEN_COLS = 80;
inline constexpr int MIN_ROWS = 25;

// Rows of the shell's layout (25, or the terminal's height when EgaMode is on).
extern int screen_rows;

// Mouse state, refreshed by con_read_key when a mouse report arrives.
struct MouseState {
    int col = 0;
    int row = 0;
    int buttons = 0;   // 1 left, 2 right, 4 middle
    int modifiers = 0; // SHIFT_* bits held with the last report
    int pressed = 0;   // the button bit the last report pressed (0 for a release or motion)
    bool moved = false;
};
extern MouseState mouse;

// Shift-state bits (con_shift_state).
inline constexpr int SHIFT_RIGHT = 0x01;
inline constexpr int SHIFT_LEFT = 0x02;
inline constexpr int SHIFT_CTRL = 0x04;
inline constexpr int SHIFT_ALT = 0x08;

// Key code of a mouse event (the state is in `mouse`).
inline constexpr int KEY_MOUSE_EVENT = 0x10000;
// Code a handler stores to mean "handled, redraw only".
inline constexpr int KEY_HANDLED = 0xFFFF;

// Why the console could not be opened.
enum ConsoleOpen : int { CONSOLE_OK = 0, CONSOLE_NO_TERMINAL = 1, CONSOLE_TOO_SMALL = 2 };

// Opens the console on standard input and output. `large` chooses the layout rows.
int con_open(bool large);
// A console of `cols` x `rows` without a terminal: frames go to `out_fd` (measurements and
// tests); keys come from `in_fd`.
int con_open_offscreen(int cols, int rows, bool large, int out_fd, int in_fd = 0);
// Gives the terminal back (idempotent).
void con_close();
bool con_is_open();
// The terminal's size as last read.
int con_terminal_cols();
int con_terminal_rows();

// ---- Drawing (rectangles inclusive; colours 0..15; texts are code page 437) -------------
void con_fill(int x1, int y1, int x2, int y2, int bg, int fg, uint8_t ch);
void con_fill_attr(int x1, int y1, int x2, int y2, int bg, int fg);
void con_write_attr(int x, int y, int bg, int fg, std::string_view text);
void con_write(int x, int y, std::string_view text);
void con_write_right(int x_end, int y, std::string_view text);
void con_write_attr_right(int x_end, int y, int bg, int fg, std::string_view text);
void con_copy_row(int x1, int y_src, int x2, int y_dst);
void con_clear_screen();
Cell con_cell(int x, int y);
// The whole cell buffer (tests and measurements read it).
const ScreenBuffer& con_screen();

// Saved screens: a stack of copies of the cell buffer and the cursor. con_save_screen returns
// the slot; con_restore_screen writes the slot back and drops it (and every later slot).
int con_save_screen();
int con_save_screen_hide_cursor();
void con_restore_screen(int slot);

void con_set_cursor(int x, int y);
void con_hide_cursor();
void con_set_insert_cursor(bool overwrite);

// Applies the layout rows (EgaMode); the terminal is never resized.
void con_set_rows(bool large);
void con_beep();

// Sends the difference to the last frame; with a pending resize re-reads the size first and
// redraws in full. Returns the bytes written.
size_t con_flush();
// Total bytes written to the terminal so far (measurements).
uint64_t con_bytes_written();

// ---- Keys and mouse -------------------------------------------------------------------------
// Waits up to `timeout_ms` for one event: a key code, KEY_MOUSE_EVENT (state in `mouse`),
// or KEY_NONE. Flushes first.
int con_read_key(int timeout_ms);
bool con_key_pending();
// The modifier state the shell knows of: the latched Alt/Ctrl key-bar state (con_latch) or
// the modifiers of a mouse report in progress.
int con_shift_state();
// Latches the Alt or Ctrl state (terminals do not report a held modifier key): 0, SHIFT_ALT
// or SHIFT_CTRL.
void con_latch(int state);
int con_latched();

// ---- Events outside the program ---------------------------------------------------------------
// True once SIGTERM or SIGHUP arrived, or the terminal went away.
bool con_quit_requested();
// True (once) after a resize or a continue from a stop: the caller relays out and redraws.
bool con_take_redraw();
// True when the layout no longer fits the terminal (smaller than 80 x 25).
bool con_too_small();

// Tenths of a second of a monotonic clock.
long time_tenths();

// ---- Attribute table --------------------------------------------------------------------------
// Colour of table entry 0..19 for the scheme in force.
int col(int entry);
void con_select_colours(bool colour);

// A name for the screen: UTF-8 characters become their code page 437 code, or "?" when the
// code page lacks them; other bytes (control bytes, bytes that are no UTF-8) stay as codes, and
// each code is shown as its glyph, so no byte of a name can act on the terminal.
std::string screen_text(std::string_view name);
