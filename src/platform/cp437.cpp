// Code page 437 to Unicode and back, and the filters that make names, comments and every other
// text safe to write to a terminal.
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The 256 characters of code page 437, including the glyphs of the control positions.
constexpr char32_t CP437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Reverse table for codes 0x80..0xFF, sorted by Unicode value, plus a few look-alikes that
// keyboards produce for the same letters.
struct Reverse {
    std::array<std::pair<char32_t, uint8_t>, 128 + 4> entries{};
    size_t count = 0;
    constexpr Reverse() {
        for (int i = 0x80; i < 0x100; i++) entries[count++] = {CP437[i], uint8_t(i)};
        entries[count++] = {0x03B2, 0xE1}; // beta typed for the sharp s position
        entries[count++] = {0x03BC, 0xE6}; // micro sign variants
        entries[count++] = {0x2126, 0xEA}; // ohm sign
        entries[count++] = {0x2208, 0xEE}; // element-of for epsilon
        for (size_t i = 1; i < count; i++)
            for (size_t j = i; j > 0 && entries[j - 1].first > entries[j].first; j--) {
                auto t = entries[j];
                entries[j] = entries[j - 1];
                entries[j - 1] = t;
            }
    }
};
constexpr Reverse REVERSE;

// Length of the well-formed UTF-8 character at text[i] (2..4), or 0. C1 controls
// (U+0080..U+009F) count as not well-formed: a terminal could act on them.
size_t utf8_length(std::string_view text, size_t i) {
    auto b = [&](size_t k) { return uint8_t(text[i + k]); };
    uint8_t lead = b(0);
    size_t n;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b(k) & 0x3F);
    }
    if (n == 2 && c < 0xA0) return 0; // C1 control
    if (n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) return 0;
    if (n == 4 && (c < 0x10000 || c > 0x10FFFF)) return 0;
    return n;
}

bool is_csi_parameter(uint8_t c) {
    return (c >= '0' && c <= '9') || c == ';';
}

// Length of an escape sequence at text[i] (text[i] is ESC) that only sets colours or moves
// the cursor, or 0.
size_t allowed_escape_length(std::string_view text, size_t i) {
    if (i + 1 >= text.size()) return 0;
    uint8_t next = uint8_t(text[i + 1]);
    if (next == '7' || next == '8') return 2; // save / restore cursor
    if (next != '[') return 0;
    size_t k = i + 2;
    while (k < text.size() && k - i < 40 && is_csi_parameter(uint8_t(text[k]))) k++;
    if (k >= text.size()) return 0;
    switch (text[k]) {
    case 'm':
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'f':
    case 's':
    case 'u':
        return k - i + 1;
    default:
        return 0;
    }
}

// Length of any escape sequence at text[i] (text[i] is ESC), so that it can be dropped whole:
// CSI up to its final byte, OSC/DCS/APC/PM/SOS up to BEL or ESC "\", otherwise ESC and the
// following byte (with its intermediates).
size_t escape_length(std::string_view text, size_t i) {
    size_t n = text.size();
    if (i + 1 >= n) return 1;
    uint8_t next = uint8_t(text[i + 1]);
    size_t k = i + 2;
    if (next == '[') {
        while (k < n && !(uint8_t(text[k]) >= 0x40 && uint8_t(text[k]) <= 0x7E)) k++;
        return (k < n ? k + 1 : n) - i;
    }
    if (next == ']' || next == 'P' || next == '_' || next == '^' || next == 'X') {
        while (k < n) {
            if (text[k] == '\a') return k + 1 - i;
            if (text[k] == '\x1b' && k + 1 < n && text[k + 1] == '\\') return k + 2 - i;
            k++;
        }
        return n - i;
    }
    k = i + 1;
    while (k < n && uint8_t(text[k]) >= 0x20 && uint8_t(text[k]) <= 0x2F) k++; // intermediates
    return (k < n ? k + 1 : n) - i;
}

} // namespace

char32_t cp437_to_unicode(uint8_t code) {
    return CP437[code];
}

int unicode_to_cp437(char32_t c) {
    if (c >= 0x20 && c <= 0x7E) return int(c);
    auto begin = REVERSE.entries.begin(), end = begin + REVERSE.count;
    auto it =
        std::lower_bound(begin, end, c, [](const std::pair<char32_t, uint8_t>& e, char32_t v) {
            return e.first < v;
        });
    if (it != end && it->first == c) return it->second;
    return -1;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

namespace {
bool is_layout_control(uint8_t c) {
    return c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\a';
}
} // namespace

std::string cp437_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char ch : text) {
        uint8_t c = uint8_t(ch);
        if (c >= 0x20 && c < 0x7F)
            out += ch;
        else if (is_layout_control(c) || c == 0x1B)
            out += ch;
        else
            append_utf8(out, CP437[c]);
    }
    return out;
}

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (size_t i = 0; i < text.size();) {
        uint8_t c = uint8_t(text[i]);
        if ((c >= 0x20 && c < 0x7F) || is_layout_control(c)) {
            out += char(c);
            i++;
        } else if (c == 0x1B) {
            size_t n = allowed_escape_length(text, i);
            if (n) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                append_utf8(out, CP437[c]);
                i++;
            }
        } else if (c == 0) {
            out += ' ';
            i++;
        } else if (c >= 0x80) {
            size_t n = utf8_length(text, i);
            if (n) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                append_utf8(out, CP437[c]);
                i++;
            }
        } else {
            append_utf8(out, CP437[c]);
            i++;
        }
    }
    return out;
}

std::string sanitize_name(std::string_view name) {
    std::string out(name);
    for (char& ch : out)
        if (uint8_t(ch) < 0x20 || uint8_t(ch) == 0x7F) ch = '?';
    return out;
}

std::string sanitize_comment(std::string_view comment) {
    std::string out;
    out.reserve(comment.size());
    for (size_t i = 0; i < comment.size();) {
        uint8_t c = uint8_t(comment[i]);
        if (c == 0x1B) {
            size_t n = allowed_escape_length(comment, i);
            if (n)
                out.append(comment.substr(i, n));
            else
                n = escape_length(comment, i);
            i += n;
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c != 0x7F))
            out += char(c);
        else if (c == 0)
            out += ' ';
        else
            append_utf8(out, CP437[c]); // shown as the code page's glyph, never acted on
        i++;
    }
    return out;
}
