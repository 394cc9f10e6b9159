// Key decoding from a byte stream. Bytes are read through poll() and read() into a small
// buffer; a decoder looks ahead in that buffer, waiting at most ESCAPE_WAIT_MS for each byte
// that completes an escape sequence or a UTF-8 character, so an escape sequence is either
// decoded or swallowed whole and a lone ESC becomes Escape.
#include "platform/keys.h"

#include "platform/cp437.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// Scan codes of the letters A..Z on the standard keyboard.
constexpr uint8_t LETTER_SCAN[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Function key n (1..10) with the xterm modifier parameter m (1 none, 2 Shift, 3 Alt, 5 Ctrl).
int function_key(int n, int m) {
    if (n < 1 || n > 10) return KEY_NONE;
    int base = KEY_F1;
    if (m == 2)
        base = KEY_SHIFT_F1;
    else if (m == 5 || m == 6)
        base = KEY_CTRL_F1;
    else if (m == 3 || m == 4)
        base = KEY_ALT_F1;
    return base + (n - 1) * 0x100;
}

bool ctrl_modifier(int m) {
    return m == 5 || m == 6 || m == 7 || m == 8;
}

// The key of a cursor-type final byte with modifier m.
int cursor_key(uint8_t final, int m) {
    bool ctrl = ctrl_modifier(m);
    switch (final) {
    case 'A':
        return KEY_UP;
    case 'B':
        return KEY_DOWN;
    case 'C':
        return ctrl ? KEY_CTRL_RIGHT : KEY_RIGHT;
    case 'D':
        return ctrl ? KEY_CTRL_LEFT : KEY_LEFT;
    case 'H':
        return ctrl ? KEY_CTRL_HOME : KEY_HOME;
    case 'F':
        return ctrl ? KEY_CTRL_END : KEY_END;
    case 'P':
        return function_key(1, m);
    case 'Q':
        return function_key(2, m);
    case 'R':
        return function_key(3, m);
    case 'S':
        return function_key(4, m);
    case 'Z':
        return KEY_SHIFT_TAB;
    default:
        return KEY_NONE;
    }
}

// The key of "ESC [ n ; m ~".
int tilde_key(int n, int m) {
    bool ctrl = ctrl_modifier(m);
    switch (n) {
    case 1:
    case 7:
        return ctrl ? KEY_CTRL_HOME : KEY_HOME;
    case 4:
    case 8:
        return ctrl ? KEY_CTRL_END : KEY_END;
    case 2:
        return KEY_INS;
    case 3:
        return KEY_DEL;
    case 5:
        return ctrl ? KEY_CTRL_PGUP : KEY_PGUP;
    case 6:
        return ctrl ? KEY_CTRL_PGDN : KEY_PGDN;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return function_key(n - 10, m);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return function_key(n - 11, m);
    // Shift+F1..F8 of terminals that send F11..F20 for them.
    case 23:
    case 24:
    case 25:
    case 26:
        return function_key(n - 22, 2);
    case 28:
    case 29:
        return function_key(n - 23, 2);
    case 31:
    case 32:
    case 33:
    case 34:
        return function_key(n - 24, 2);
    default:
        return KEY_NONE;
    }
}

} // namespace

int alt_key_code(char letter) {
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return 0;
    return LETTER_SCAN[letter - 'A'] << 8;
}

int KeyReader::fill(int timeout_ms) {
    if (eof_) return -2;
    if (start_ + count_ == sizeof buf_) {
        if (count_ == sizeof buf_) return 1; // full: the caller has bytes to take
        std::memmove(buf_, buf_ + start_, count_);
        start_ = 0;
    }
    if (count_ == 0) start_ = 0;
    struct pollfd p {};
    p.fd = fd_;
    p.events = POLLIN;
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) return -1; // interrupted (a signal): the caller looks at the break flag
    if (r == 0) return -1;
    if (p.revents & POLLNVAL) {
        eof_ = true;
        return -2;
    }
    ssize_t n = ::read(fd_, buf_ + start_ + count_, sizeof buf_ - start_ - count_);
    if (n > 0) {
        count_ += size_t(n);
        return 1;
    }
    // A non-blocking descriptor that has nothing to read is "no key yet", unless poll() said
    // the other side is gone (then nothing more can come, and retrying would only spin).
    bool gone = (p.revents & (POLLHUP | POLLERR)) != 0;
    if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && !gone)))
        return -1;
    eof_ = true; // end of the pipe, or the terminal went away (0 bytes or EIO)
    return -2;
}

bool KeyReader::key_waiting() {
    if (count_ > 0 || eof_) return true;
    fill(0);
    return count_ > 0 || eof_;
}

// Makes `n` bytes available for look-ahead, waiting at most ESCAPE_WAIT_MS for each further
// byte; false when they did not all arrive.
bool KeyReader::ensure(size_t n) {
    if (n > sizeof buf_) return false;
    while (count_ < n) {
        if (fill(ESCAPE_WAIT_MS) != 1) return false;
    }
    return true;
}

int KeyReader::decode_utf8(uint8_t lead) {
    size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Only the lead byte is taken when the character is incomplete or malformed: a raw code
    // page 437 byte from a pipe is then the key.
    if (!ensure(n)) return raw_byte();
    char32_t c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; k++) {
        uint8_t b = buf_[start_ + k];
        if ((b & 0xC0) != 0x80) return raw_byte();
        c = (c << 6) | (b & 0x3F);
    }
    if ((n == 2 && c < 0x80) || (n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (n == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return raw_byte();
    take(n);
    int code = unicode_to_cp437(c);
    return code >= 0x20 ? code : KEY_NONE; // a character the code page lacks is no key
}

int KeyReader::raw_byte() {
    uint8_t b = buf_[start_];
    take(1);
    return b;
}

int KeyReader::decode_csi(size_t first) {
    // buf_[start_ + first] is the first byte after the introducer.
    size_t k = first;
    bool overlong = false;
    for (;;) {
        if (k + 1 >= sizeof buf_) { // longer than any key: dropped as it goes
            take(k);
            k = 0;
            first = 0;
            overlong = true;
        }
        if (!ensure(k + 1)) {
            take(count_); // incomplete: swallowed
            return KEY_NONE;
        }
        uint8_t b = buf_[start_ + k];
        if (b >= 0x40 && b <= 0x7E) break;
        if (b < 0x20) { // a control byte cannot be part of the sequence: end it before
            take(k);
            return KEY_NONE;
        }
        k++;
    }
    uint8_t final = buf_[start_ + k];
    // Parameters: an optional private marker, then numbers separated by ";".
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    bool mouse = false, other_private = false;
    for (size_t i = first; i < k; i++) {
        uint8_t b = buf_[start_ + i];
        if (b == '<' && i == first)
            mouse = true;
        else if (b >= '0' && b <= '9') {
            if (count == 0) count = 1;
            if (count <= 4 && params[count - 1] < 100000)
                params[count - 1] = params[count - 1] * 10 + (b - '0');
        } else if (b == ';') {
            if (count == 0) count = 1;
            count++;
        } else {
            other_private = true;
        }
    }
    take(k + 1);
    if (other_private || overlong) return KEY_NONE;
    if (mouse) {
        if ((final != 'M' && final != 'm') || count < 3) return KEY_NONE;
        mouse_.button = params[0];
        mouse_.col = params[1] > 0 ? params[1] - 1 : 0;
        mouse_.row = params[2] > 0 ? params[2] - 1 : 0;
        mouse_.pressed = final == 'M';
        return KEY_MOUSE;
    }
    int modifier = count >= 2 ? params[1] : 1;
    if (final == '~') return tilde_key(params[0], modifier);
    return cursor_key(final, modifier);
}

int KeyReader::decode_escape() {
    // buf_[start_] is the ESC.
    if (!ensure(2)) {
        take(1);
        return KEY_ESCAPE;
    }
    uint8_t next = buf_[start_ + 1];
    if (next == 0x1B && ensure(3) && (buf_[start_ + 2] == '[' || buf_[start_ + 2] == 'O')) {
        // Alt sent as an ESC prefix to a key's own sequence: F1..F10 take their Alt forms.
        take(1);
        int key = decode_escape();
        if (key >= KEY_F1 && key <= KEY_F1 + 9 * 0x100) key += KEY_ALT_F1 - KEY_F1;
        return key;
    }
    if (next == '[') {
        // The Linux console sends ESC [ [ A .. E for F1..F5.
        if (ensure(4) && buf_[start_ + 2] == '[') {
            uint8_t f = buf_[start_ + 3];
            take(4);
            return f >= 'A' && f <= 'E' ? function_key(f - 'A' + 1, 1) : KEY_NONE;
        }
        return decode_csi(2);
    }
    if (next == 'O') {
        if (!ensure(3)) {
            take(2);
            return KEY_NONE;
        }
        uint8_t f = buf_[start_ + 2];
        take(3);
        if (f == 'M') return KEY_ENTER; // keypad Enter
        return cursor_key(f, 1);
    }
    if (next == ']' || next == '^' || next == '_') {
        // String sequences (terminal reports): swallowed up to BEL or ESC "\".
        size_t k = 2;
        for (;;) {
            if (k + 2 >= sizeof buf_) {
                take(k);
                k = 0;
            }
            if (!ensure(k + 1)) {
                take(count_);
                return KEY_NONE;
            }
            uint8_t b = buf_[start_ + k];
            if (b == '\a') {
                take(k + 1);
                return KEY_NONE;
            }
            if (b == 0x1B && ensure(k + 2) && buf_[start_ + k + 1] == '\\') {
                take(k + 2);
                return KEY_NONE;
            }
            k++;
        }
    }
    int alt = alt_key_code(char(next));
    if (alt) {
        take(2);
        return alt;
    }
    take(1); // ESC followed by something else: the ESC alone is Escape
    return KEY_ESCAPE;
}

int KeyReader::read_key(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (count_ == 0) {
            if (eof_) return KEY_EOF;
            int r = fill(remaining_ms(deadline));
            if (r == -2) return KEY_EOF;
            if (r != 1) return KEY_NONE;
        }
        uint8_t b = buf_[start_];
        int key;
        if (b == 0x1B) {
            key = decode_escape();
        } else if (b >= 0xC2 && b <= 0xF4) {
            key = decode_utf8(b);
        } else {
            take(1);
            if (b == '\r') {
                if (count_ > 0 && buf_[start_] == '\n') take(1); // CR LF is one Enter
                key = KEY_ENTER;
            } else if (b == '\n') {
                key = KEY_ENTER;
            } else if (b == 0x7F) {
                key = KEY_BACKSPACE;
            } else if (b == 0) {
                key = KEY_NONE;
            } else {
                key = b;
            }
        }
        if (key != KEY_NONE) return key;
        if (remaining_ms(deadline) == 0 && count_ == 0) return KEY_NONE;
    }
}
