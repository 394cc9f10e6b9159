// Cell buffer and difference renderer. Each changed cell is written as its code page 437
// glyph in UTF-8 (every one of the 256 codes has a printable glyph, code 0 is a blank), so no
// cell can put a control byte on the terminal. The renderer tracks where the terminal's
// cursor stands after each glyph and which colours are in force, and emits a cursor move
// ("ESC [ row ; col H") or colour change ("ESC [ fg ; bg m") only when they differ.
#include "shell/screen.h"

#include "platform/cp437.h"

namespace {

// Colour index (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 grey, 8..15
// the bright forms) to the terminal's colour number.
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// UTF-8 glyph of each code, built once.
const std::string* glyph_table() {
    static std::string table[256];
    static bool done = false;
    if (!done) {
        for (int c = 0; c < 256; c++) {
            char32_t u = c == 0 ? U' ' : cp437_to_unicode(uint8_t(c));
            append_utf8(table[c], u);
        }
        done = true;
    }
    return table;
}

void append_number(std::string& out, int v) {
    char buf[12];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) out += buf[--n];
}

void append_move(std::string& out, int x, int y) {
    out += "\x1b[";
    append_number(out, y + 1);
    out += ';';
    append_number(out, x + 1);
    out += 'H';
}

} // namespace

void ScreenBuffer::resize(int width, int height) {
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    cells_.assign(size_t(width_) * size_t(height_), Cell{});
}

void ScreenBuffer::fill(Cell c) {
    for (Cell& cell : cells_) cell = c;
}

void append_sgr(std::string& out, uint8_t attr) {
    int fg = attr & 15, bg = attr >> 4;
    out += "\x1b[";
    append_number(out, fg < 8 ? 30 + kAnsi[fg] : 90 + kAnsi[fg - 8]);
    out += ';';
    append_number(out, bg < 8 ? 40 + kAnsi[bg] : 100 + kAnsi[bg - 8]);
    out += 'm';
}

void append_cursor(std::string& out, const CursorState& cursor) {
    if (!cursor.visible) {
        out += "\x1b[?25l";
        return;
    }
    append_move(out, cursor.x, cursor.y);
    out += cursor.block ? "\x1b[2 q" : "\x1b[4 q";
    out += "\x1b[?25h";
}

void render_diff(ScreenBuffer& shown, const ScreenBuffer& next, bool full, int& pen,
                 std::string& out) {
    const std::string* glyphs = glyph_table();
    if (full || shown.width() != next.width() || shown.height() != next.height()) {
        shown.resize(next.width(), next.height());
        full = true;
        out += "\x1b[0m\x1b[H\x1b[2J";
        pen = -1;
    }
    int cx = -1, cy = -1; // where the terminal writes next (-1: unknown)
    int attr = pen;       // colours in force (-1: unknown)
    const int w = next.width(), h = next.height();
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const Cell& c = next.at(x, y);
            Cell& s = shown.at(x, y);
            if (!full && c == s) continue;
            if (cx != x || cy != y) append_move(out, x, y);
            if (attr != c.attr) {
                append_sgr(out, c.attr);
                attr = c.attr;
            }
            out += glyphs[c.ch];
            s = c;
            cx = x + 1;
            cy = y;
            if (cx >= w) cx = -1; // the terminal's wrap state is not relied on
        }
    }
    pen = attr;
}
