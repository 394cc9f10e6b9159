// The console layer over a terminal: the cell buffer, the frame on the terminal, the saved
// screens, keys through the platform key reader, SGR mouse reports, the signal handling that
// always gives the terminal back, and the attribute table.
//
// The sequences that give the terminal back are one constant string written with write(),
// which is async-signal-safe, together with tcsetattr() (terminal_restore), so the same code
// serves con_close(), atexit, the crash handlers and the stop handler.
#include "shell/console.h"

#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/process_state.h"
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

// Turns drawing calls into cell changes, and terminal input into key codes and mouse state. The
// working state sits in one Console value, g, beside a few flags that signal handlers set and
// ordinary code collects later. con_open sizes the buffer, installs the handlers and takes the
// terminal over; after that con_read_key flushes pending cells before it waits, so callers simply
// draw and then read. A resize is acted on in con_flush or con_take_redraw, whichever sees the
// flag first. g_active tells whether the terminal still has to be given back.
int screen_rows = 25;
MouseState mouse;

namespace {

// Alternate screen, no line wrap, cursor hidden, mouse presses with motion while held, SGR
// report form.
constexpr char ENTER_SEQ[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
// Undoes ENTER_SEQ from last to first, so the alternate screen is left at the very end. Colours
// and cursor shape are reset on the way, because drawing may have changed them.
constexpr char LEAVE_SEQ[] =
    "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h\x1b[?1049l";

// The cursor is kept with the cells so that closing a dialog also brings back its position,
// visibility and shape.
struct Saved {
    ScreenBuffer cells;
    CursorState cursor;
};

struct Console {
    bool open = false;
    bool large = false;
    int cols = 0, rows = 0;
    ScreenBuffer screen; // what the shell draws
    ScreenBuffer shown;  // what the terminal shows
    bool full = true;
    // -1 means unknown, which take_over sets because the terminal's colours cannot be relied on
    // after a switch.
    int pen = -1; // colours in force on the terminal
    CursorState cursor;
    CursorState shown_cursor;
    // Makes the next flush send the cursor even when it equals shown_cursor.
    bool cursor_unknown = true;
    std::vector<Saved> saved;
    KeyReader keys{0};
    uint64_t written = 0;
    int latched = 0;
    bool colour = true;
    int out_fd = 1;
    bool offscreen = false;
};

Console g;
// The flags are volatile sig_atomic_t because handlers write them while ordinary code may be
// reading them.
volatile std::sig_atomic_t g_active = 0; // the terminal is in the shell's state
volatile std::sig_atomic_t g_quit = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;
bool g_atexit = false;

// Carries on after a partial write (15 of 40 bytes leaves 25 to send) and after EINTR. On other
// failures it gives up silently, as a handler has nobody to report to.
void write_raw(const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(1, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

// Async-signal-safe: the terminal back to its own state.
void give_back() {
    if (!g_active) return;
    // Cleared before the write, so a later call, such as the atexit one after con_close, does
    // nothing.
    g_active = 0;
    write_raw(LEAVE_SEQ, sizeof LEAVE_SEQ - 1);
    terminal_restore();
}

void take_over() {
    // The flag is raised last, once raw mode and the alternate screen have been requested.
    g.pen = -1;
    terminal_enter_raw(0);
    write_raw(ENTER_SEQ, sizeof ENTER_SEQ - 1);
    g_active = 1;
}

extern "C" void on_crash(int sig) {
    give_back();
    // The signal is blocked while its handler runs, so the raised one stays pending and takes the
    // default action on return. The parent process then sees the real signal as the cause of
    // death.
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void on_break(int sig) {
    process().break_flag = 1;
    // An error recorded earlier is kept; the break code only fills an empty slot.
    if (process().error_code == 0) process().error_code = ERR_USER_BREAK;
    if (sig != SIGINT) g_quit = 1;
}

extern "C" void on_winch(int) {
    g_resized = 1;
}

extern "C" void on_stop(int sig) {
    // Remembered here because give_back clears g_active, and only a terminal that was taken over
    // may be taken over again.
    bool was = g_active;
    give_back();
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs: unblock it so that it stops us here, until
    // SIGCONT, instead of staying pending and coming back as soon as the handler returns.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Execution resumes here after SIGCONT. The default action was needed for the stop itself, so
    // the handler must be put back or the next Ctrl+Z would stop the process with the terminal
    // still raw.
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    if (was) {
        take_over();
        g_continued = 1;
    }
}

extern "C" void on_cont(int) {
    // A stop by SIGSTOP (not through on_stop) left the terminal in the shell's state, but the
    // other program that ran meanwhile may have drawn over it.
    if (g_active) g_continued = 1;
}

void at_exit() {
    give_back();
}

void install(int sig, void (*handler)(int)) {
    // The flags stay zero, without SA_RESTART, so a signal can end a blocking call early with
    // EINTR and the event loop gets to look at the flags.
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void read_size() {
    // An offscreen console keeps the size it was opened with.
    if (g.offscreen) return;
    struct winsize ws {};
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        g.cols = ws.ws_col;
        g.rows = ws.ws_row;
    } else {
        // Without a usable answer the smallest accepted size, 80 x 25, is assumed.
        g.cols = SCREEN_COLS;
        g.rows = MIN_ROWS;
    }
}

// Sizes the buffer to cover both the terminal and the layout. A 120 x 50 terminal without large
// gives 25 layout rows in a 120 x 50 buffer; one shrunk to 60 x 20 still gets an 80 x 25 buffer,
// so drawing code keeps its minimum area.
void apply_layout() {
    screen_rows = g.large && g.rows > MIN_ROWS ? g.rows : MIN_ROWS;
    int w = g.cols > SCREEN_COLS ? g.cols : SCREEN_COLS;
    int h = g.rows > screen_rows ? g.rows : screen_rows;
    if (g.screen.width() != w || g.screen.height() != h) {
        g.screen.resize(w, h);
        g.screen.fill(Cell{' ', 0x07});
        // Saved screens follow the new size, since con_restore_screen copies cells back only when
        // the sizes match. They are kept from the top left; what no longer fits is lost.
        for (Saved& s : g.saved) {
            ScreenBuffer copy(w, h);
            copy.fill(Cell{' ', 0x07});
            for (int y = 0; y < h && y < s.cells.height(); y++)
                for (int x = 0; x < w && x < s.cells.width(); x++) copy.at(x, y) = s.cells.at(x, y);
            s.cells = std::move(copy);
        }
    }
    // Set even when the size is unchanged, so each call leads to a complete repaint.
    g.full = true;
}

// Trims the rectangle in place and returns false when nothing is left. Columns -3 to 5 become 0 to
// 5, while 90 to 95 on an 80-column buffer is refused.
bool clip(int& x1, int& y1, int& x2, int& y2) {
    if (x1 < 0) x1 = 0;
    if (y1 < 0) y1 = 0;
    if (x2 >= g.screen.width()) x2 = g.screen.width() - 1;
    if (y2 >= g.screen.height()) y2 = g.screen.height() - 1;
    return x1 <= x2 && y1 <= y2;
}

// Attribute table: colour and black-and-white variants.
constexpr int kColour[20] = {7, 1, 11, 11, 1, 14, 0, 7, 3, 0, 7, 4, 4, 15, 8, 15, 0, 15, 12, 0};
constexpr int kMono[20] = {8, 0, 7, 7, 0, 15, 0, 8, 7, 0, 7, 7, 7, 8, 0, 0, 0, 7, 15, 15};

} // namespace

// Both refusals come before a handler is installed or the terminal is touched, so a failed open
// needs no con_close.
int con_open(bool large) {
    if (!is_terminal(0) || !is_terminal(1)) return CONSOLE_NO_TERMINAL;
    read_size();
    if (g.cols < SCREEN_COLS || g.rows < MIN_ROWS) return CONSOLE_TOO_SMALL;
    g.large = large;
    g.saved.clear();
    apply_layout();
    // An empty frame together with the full flag from apply_layout makes the first flush paint
    // everything.
    g.shown = ScreenBuffer();
    g.cursor = CursorState{};
    g.cursor_unknown = true;
    g.latched = 0;
    // atexit registrations add up, so reopening the console must not register again.
    if (!g_atexit) {
        std::atexit(at_exit);
        g_atexit = true;
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) install(sig, on_crash);
    install(SIGINT, on_break);
    install(SIGTERM, on_break);
    install(SIGHUP, on_break);
    install(SIGWINCH, on_winch);
    install(SIGTSTP, on_stop);
    install(SIGCONT, on_cont);
    // Writing to a closed pipe then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // Comes after the handlers, so a stop or crash from here on finds the code that restores the
    // terminal.
    take_over();
    g.open = true;
    return CONSOLE_OK;
}

// Skips raw mode, handlers and the enter sequence. g_active is not raised, which is why con_close
// only resets the output descriptor for such a console.
int con_open_offscreen(int cols, int rows, bool large, int out_fd, int in_fd) {
    g.keys = KeyReader(in_fd);
    g.cols = cols;
    g.rows = rows;
    if (g.cols < SCREEN_COLS || g.rows < MIN_ROWS) return CONSOLE_TOO_SMALL;
    g.large = large;
    g.saved.clear();
    apply_layout();
    g.shown = ScreenBuffer();
    g.cursor = CursorState{};
    g.cursor_unknown = true;
    g.out_fd = out_fd;
    g.offscreen = true;
    g.open = true;
    return CONSOLE_OK;
}

void con_close() {
    if (!g.open) return;
    g.open = false;
    if (g.offscreen) {
        g.offscreen = false;
        g.out_fd = 1;
        return;
    }
    // The crash and break handlers stay installed after closing; on_crash then finds g_active at 0
    // and goes straight to the default action.
    give_back();
    signal(SIGWINCH, SIG_DFL);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGCONT, SIG_DFL);
}

bool con_is_open() {
    return g.open;
}
int con_terminal_cols() {
    return g.cols;
}
int con_terminal_rows() {
    return g.rows;
}
bool con_too_small() {
    return g.cols < SCREEN_COLS || g.rows < MIN_ROWS;
}

void con_fill(int x1, int y1, int x2, int y2, int bg, int fg, uint8_t ch) {
    if (!clip(x1, y1, x2, y2)) return;
    Cell c{ch, make_attr(bg, fg)};
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++) g.screen.at(x, y) = c;
}

void con_fill_attr(int x1, int y1, int x2, int y2, int bg, int fg) {
    if (!clip(x1, y1, x2, y2)) return;
    uint8_t a = make_attr(bg, fg);
    for (int y = y1; y <= y2; y++)
        for (int x = x1; x <= x2; x++) g.screen.at(x, y).attr = a;
}

// Text is clipped on both sides: "abcd" at column -2 puts "cd" at column 0. A row outside the
// buffer draws nothing.
void con_write_attr(int x, int y, int bg, int fg, std::string_view text) {
    if (y < 0 || y >= g.screen.height()) return;
    uint8_t a = make_attr(bg, fg);
    for (size_t i = 0; i < text.size(); i++) {
        int cx = x + int(i);
        if (cx < 0) continue;
        if (cx >= g.screen.width()) break;
        g.screen.at(cx, y) = Cell{uint8_t(text[i]), a};
    }
}

// Changes characters only, so the text takes the colours already in the cells.
void con_write(int x, int y, std::string_view text) {
    if (y < 0 || y >= g.screen.height()) return;
    for (size_t i = 0; i < text.size(); i++) {
        int cx = x + int(i);
        if (cx < 0) continue;
        if (cx >= g.screen.width()) break;
        g.screen.at(cx, y).ch = uint8_t(text[i]);
    }
}

// x_end is the column of the last character: five characters ending at 79 start at 75.
void con_write_right(int x_end, int y, std::string_view text) {
    con_write(x_end + 1 - int(text.size()), y, text);
}

void con_write_attr_right(int x_end, int y, int bg, int fg, std::string_view text) {
    con_write_attr(x_end + 1 - int(text.size()), y, bg, fg, text);
}

// The loop stops before x2, so x1 0 and x2 80 copy columns 0 to 79.
void con_copy_row(int x1, int y_src, int x2, int y_dst) {
    if (!g.screen.inside(0, y_src) || !g.screen.inside(0, y_dst)) return;
    for (int x = x1 < 0 ? 0 : x1; x < x2 && x < g.screen.width(); x++)
        g.screen.at(x, y_dst) = g.screen.at(x, y_src);
}

void con_clear_screen() {
    g.screen.fill(Cell{' ', 0x07});
    g.cursor = CursorState{0, 0, true, false};
}

Cell con_cell(int x, int y) {
    return g.screen.inside(x, y) ? g.screen.at(x, y) : Cell{};
}

const ScreenBuffer& con_screen() {
    return g.screen;
}

// The slot is the position in the stack, so slots have to be restored newest first, or an older
// one that discards those above it.
int con_save_screen() {
    g.saved.push_back(Saved{g.screen, g.cursor});
    return int(g.saved.size()) - 1;
}

int con_save_screen_hide_cursor() {
    int slot = con_save_screen();
    con_hide_cursor();
    return slot;
}

void con_restore_screen(int slot) {
    if (slot < 0 || size_t(slot) >= g.saved.size()) return;
    Saved& s = g.saved[size_t(slot)];
    if (s.cells.width() == g.screen.width() && s.cells.height() == g.screen.height())
        g.screen = s.cells;
    g.cursor = s.cursor;
    // Comes last, because s refers to an element that this removes.
    g.saved.resize(size_t(slot));
}

void con_set_cursor(int x, int y) {
    // A row outside the layout hides the cursor and leaves its old position stored.
    if (y >= screen_rows || y < 0) {
        g.cursor.visible = false;
        return;
    }
    g.cursor.x = x;
    g.cursor.y = y;
    g.cursor.visible = true;
}

void con_hide_cursor() {
    g.cursor.visible = false;
}

void con_set_insert_cursor(bool overwrite) {
    g.cursor.block = overwrite;
}

void con_set_rows(bool large) {
    g.large = large;
    apply_layout();
}

void con_beep() {
    write_raw("\a", 1);
}

size_t con_flush() {
    if (!g.open) return 0;
    // Handled before the diff, so the frame is computed for the new size.
    if (g_resized) {
        g_resized = 0;
        read_size();
        apply_layout();
    }
    std::string out;
    render_diff(g.shown, g.screen, g.full, g.pen, out);
    if (g.full) g.cursor_unknown = true;
    g.full = false;
    // Sending cells moves the terminal's own cursor, so output of any kind means the cursor has to
    // be placed again, even if the shell's cursor did not change.
    if (g.cursor_unknown || !(g.cursor == g.shown_cursor) || !out.empty()) {
        if (g.cursor_unknown || !out.empty() || !(g.cursor == g.shown_cursor))
            append_cursor(out, g.cursor);
        g.shown_cursor = g.cursor;
        g.cursor_unknown = false;
    }
    if (!out.empty()) {
        // A failed write other than an interrupted one counts as a lost terminal and asks the
        // shell to end.
        if (!write_fully(g.out_fd, out.data(), out.size()) && errno != EINTR) g_quit = 1;
        g.written += out.size();
    }
    return out.size();
}

uint64_t con_bytes_written() {
    return g.written;
}

int con_read_key(int timeout_ms) {
    con_flush();
    int k = g.keys.read_key(timeout_ms);
    if (k == KEY_EOF) {
        g_quit = 1; // the terminal went away
        return KEY_NONE;
    }
    if (k != KEY_MOUSE) return k;
    const MouseReport& r = g.keys.mouse();
    int b = r.button;
    mouse.modifiers =
        ((b & 4) ? SHIFT_LEFT : 0) | ((b & 8) ? SHIFT_ALT : 0) | ((b & 16) ? SHIFT_CTRL : 0);
    // A wheel step becomes an arrow key (64 up, 65 down), so lists scroll without mouse code. The
    // stored position and buttons are not updated.
    if (b & 64) { // wheel
        if (!r.pressed) return KEY_NONE;
        return (b & 1) ? KEY_DOWN : KEY_UP;
    }
    mouse.moved = r.col != mouse.col || r.row != mouse.row;
    mouse.col = r.col;
    mouse.row = r.row;
    // Maps the report's button numbers 0, 1, 2 to the bits 1, 4, 2. Number 3 names no button and
    // gives 0; a release with it clears all held buttons below.
    int bit = (b & 3) == 0 ? 1 : (b & 3) == 2 ? 2 : (b & 3) == 1 ? 4 : 0;
    mouse.pressed = 0;
    if (b & 32) {
        // Motion: the buttons stay as they are.
    } else if (r.pressed) {
        mouse.buttons |= bit;
        mouse.pressed = bit;
    } else {
        mouse.buttons &= ~bit;
        if (bit == 0) mouse.buttons = 0;
    }
    return KEY_MOUSE_EVENT;
}

bool con_key_pending() {
    return g.keys.key_waiting();
}

int con_shift_state() {
    int s = g.latched;
    // Report modifiers count only while a button is held, as nothing tells when the key is let go
    // afterwards.
    if (mouse.buttons) s |= mouse.modifiers;
    return s;
}

void con_latch(int state) {
    g.latched = state;
}
int con_latched() {
    return g.latched;
}

bool con_quit_requested() {
    return g_quit != 0;
}

bool con_take_redraw() {
    bool r = false;
    if (g_resized) {
        g_resized = 0;
        read_size();
        apply_layout();
        r = true;
    }
    if (g_continued) {
        g_continued = 0;
        g.full = true;
        r = true;
    }
    return r;
}

long time_tenths() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 350,000,000 ns give 20 + 3 = 23.
    return long(ts.tv_sec) * 10 + ts.tv_nsec / 100000000;
}

int col(int entry) {
    // An entry outside the table gets colour 7 instead of reading past the array.
    if (entry < 0 || entry >= 20) return 7;
    return g.colour ? kColour[entry] : kMono[entry];
}

void con_select_colours(bool colour) {
    g.colour = colour;
}

std::string screen_text(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        uint8_t b = uint8_t(name[i]);
        size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
        // ASCII, bytes that start no sequence and sequences cut off by the end of the name pass
        // through one byte at a time.
        if (b < 0x80 || n == 1 || i + n > name.size()) {
            out += char(b);
            i++;
            continue;
        }
        // The lead byte gives the top bits and each following byte adds six: C3 A9 gives 3, then 3
        // * 64 + 0x29 = 0xE9.
        char32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        bool ok = true;
        for (size_t k = 1; k < n; k++) {
            uint8_t t = uint8_t(name[i + k]);
            if ((t & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        // Overlong forms are refused too: E0 80 80 decodes to 0, below 0x800. Only the lead byte
        // is copied, and the scan resumes at the next one.
        if (!ok || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000)) {
            out += char(b);
            i++;
            continue;
        }
        int code = unicode_to_cp437(c);
        // Codes below 0x20 also become "?", including a negative result.
        out += code >= 0x20 ? char(code) : '?';
        i += n;
    }
    return out;
}
