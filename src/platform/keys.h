// Key reading from a descriptor (standard input): a terminal in raw mode or a pipe whose bytes
// are the keys. Bytes are turned into the key codes every layer compares: a character gives its
// code page 437 code (typed UTF-8 letters are mapped back to code page 437 where it has them),
// Enter is 13 (CR, LF and CR LF alike), Backspace 8 (also DEL 127), a lone Escape 27, and the
// terminal's escape sequences for cursor and function keys give scan code times 256 (Up
// 0x4800, F1 0x3B00, ...); Alt+letter (ESC letter) gives the letter's scan code times 256.
// ESC in front of a key's sequence (Alt as an ESC prefix) gives the Alt form of F1..F10.
// Sequences that mean nothing here are swallowed whole, so no part of them becomes a key.
// An ESC is a lone Escape when no further byte follows within ESCAPE_WAIT_MS.
#pragma once

#include <cstddef>
#include <cstdint>

enum KeyCode : int {
    KEY_NONE = -1, // nothing within the wait
    KEY_EOF = -2,  // end of input (pipe closed, terminal hung up)
    KEY_BACKSPACE = 8,
    KEY_TAB = 9,
    KEY_ENTER = 13,
    KEY_ESCAPE = 27,
    KEY_SHIFT_TAB = 0x0F00,
    KEY_F1 = 0x3B00, // F1..F10 = 0x3B00..0x4400
    KEY_HOME = 0x4700,
    KEY_UP = 0x4800,
    KEY_PGUP = 0x4900,
    KEY_LEFT = 0x4B00,
    KEY_RIGHT = 0x4D00,
    KEY_END = 0x4F00,
    KEY_DOWN = 0x5000,
    KEY_PGDN = 0x5100,
    KEY_INS = 0x5200,
    KEY_DEL = 0x5300,
    KEY_SHIFT_F1 = 0x5400, // Shift+F1..F10 = 0x5400..0x5D00
    KEY_CTRL_F1 = 0x5E00,  // Ctrl+F1..F10 = 0x5E00..0x6700
    KEY_ALT_F1 = 0x6800,   // Alt+F1..F10 = 0x6800..0x7100
    KEY_CTRL_LEFT = 0x7300,
    KEY_CTRL_RIGHT = 0x7400,
    KEY_CTRL_END = 0x7500,
    KEY_CTRL_PGDN = 0x7600,
    KEY_CTRL_HOME = 0x7700,
    KEY_CTRL_PGUP = 0x8400,
    KEY_MOUSE = 0x10000, // an SGR mouse report; details in KeyReader::mouse()
};

inline constexpr int ESCAPE_WAIT_MS = 50;

// One decoded SGR mouse report (ESC [ < b ; x ; y M/m), 0-based cell.
struct MouseReport {
    int button = 0; // the report's button field
    int col = 0;
    int row = 0;
    bool pressed = false; // 'M' (press or motion) versus 'm' (release)
};

// Scan code times 256 for Alt+letter ('A'..'Z'; 0 for other characters).
int alt_key_code(char letter);

class KeyReader {
  public:
    explicit KeyReader(int fd = 0) : fd_(fd) {}

    // Waits up to `timeout_ms` (0 = only what is waiting) for one key; KEY_NONE when none
    // came (or a signal interrupted the wait), KEY_EOF at end of input. Completing an escape
    // sequence or a UTF-8 character may take up to ESCAPE_WAIT_MS per byte beyond that.
    int read_key(int timeout_ms);
    // True when a key (or end of input) can be read without waiting.
    bool key_waiting();
    // End of input was seen and every byte before it has been taken.
    bool at_end() const { return eof_ && count_ == 0; }
    const MouseReport& mouse() const { return mouse_; }
    int fd() const { return fd_; }

  private:
    // Next raw byte within `timeout_ms`; -1 none, -2 end of input.
    // Reads what the descriptor has within `timeout_ms`: 1 bytes added, -1 none, -2 end.
    int fill(int timeout_ms);
    bool ensure(size_t n);
    void take(size_t n) {
        start_ += n;
        count_ -= n;
    }
    int raw_byte();
    int decode_escape();
    int decode_csi(size_t first);
    int decode_utf8(uint8_t lead);

    int fd_;
    uint8_t buf_[256];
    size_t start_ = 0;
    size_t count_ = 0;
    bool eof_ = false;
    MouseReport mouse_;
};
