// The shell's cell buffer: a grid of cells (a code page 437 character and an attribute byte,
// background index in the high four bits, foreground in the low four) and the renderer that
// turns the difference between the frame on the terminal and the next frame into escape
// sequences. Only changed cells are written; the cursor is moved only where the next changed
// cell is not the one the terminal writes next, and colours are set only when they change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

inline uint8_t make_attr(int bg, int fg) {
    return uint8_t(((bg & 15) << 4) | (fg & 15));
}

class ScreenBuffer {
  public:
    ScreenBuffer() = default;
    ScreenBuffer(int width, int height) { resize(width, height); }
    void resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
    Cell& at(int x, int y) { return cells_[size_t(y) * size_t(width_) + size_t(x)]; }
    const Cell& at(int x, int y) const { return cells_[size_t(y) * size_t(width_) + size_t(x)]; }
    void fill(Cell c);
    const std::vector<Cell>& cells() const { return cells_; }

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<Cell> cells_;
};

// Cursor state that goes out with a frame.
struct CursorState {
    int x = 0;
    int y = 0;
    bool visible = false;
    bool block = false; // overwrite mode: a block, else a bar
    bool operator==(const CursorState&) const = default;
};

// Appends to `out` what turns the terminal showing `shown` into `next` (same size). With
// `full`, every cell is written after clearing the screen (the terminal's content is unknown).
// `shown` becomes `next`. `pen` is the attribute the terminal's colours are set to (-1 when
// unknown); it is kept across frames.
void render_diff(ScreenBuffer& shown, const ScreenBuffer& next, bool full, int& pen,
                 std::string& out);

// The escape sequence that sets the colours of attribute `attr` (16 colours, bright
// backgrounds through the 100..107 codes).
void append_sgr(std::string& out, uint8_t attr);

// The cursor's position, shape and visibility.
void append_cursor(std::string& out, const CursorState& cursor);
