// Number and name formats: sizes with thousands dots and K/M/G scaling, size columns, ratios
// in tenths of a percent and fixed-width name shortening.
#include "texts/numbers.h"

#include "texts/catalogue.h"

#include <climits>
#include <cstdio>

namespace {

// Scale letters after 1, 2, 3 ... shifts by 10 bits (beyond "G" only for sizes no file has).
char scale_letter(int s) {
    static const char letters[] = " KMGTPE";
    return s >= 0 && s < 7 ? letters[s] : '?';
}

} // namespace

std::string group_thousands(uint64_t v) {
    std::string digits = std::to_string(v);
    std::string out;
    size_t first = digits.size() % 3;
    if (first == 0) first = 3;
    out.append(digits, 0, first);
    for (size_t i = first; i < digits.size(); i += 3) {
        out += '.';
        out.append(digits, i, 3);
    }
    return out;
}

std::string format_size(uint64_t v) {
    int s = 0;
    while (v > 1048576) {
        v >>= 10;
        s++;
    }
    std::string out = group_thousands(v);
    if (s > 0) out += scale_letter(s);
    return out;
}

std::string format_size_column(uint64_t v, uint32_t attributes) {
    if (attributes & 0x10) {
        std::string out = "\x10";
        out += message((attributes & ATTR_PARENT_ENTRY) ? MSG_UP_DIR : MSG_SUB_DIR);
        out += '\x11';
        return out;
    }
    int s = 0;
    while (v > 999999999u || (s > 0 && v > 99999999u)) {
        v >>= 10;
        s++;
    }
    char buf[32];
    if (s == 0) {
        std::snprintf(buf, sizeof buf, "%9llu", (unsigned long long)v);
    } else {
        std::snprintf(buf, sizeof buf, "%8llu%c", (unsigned long long)v, scale_letter(s));
    }
    return buf;
}

int ratio_permille(uint64_t packed, uint64_t unpacked) {
    if (unpacked == 0) return 0;
    // Halving keeps packed * 1000 small; unpacked is never halved to nothing, so a file that
    // grew enormously still divides by at least 1.
    while (packed > 1048576 && unpacked > 1) {
        packed >>= 1;
        unpacked >>= 1;
    }
    unsigned __int128 h = unpacked >> 1;
    unsigned __int128 r = (static_cast<unsigned __int128>(packed) * 1000 + h) / unpacked;
    return r > INT_MAX ? INT_MAX : int(r);
}

std::string format_ratio(uint64_t packed, uint64_t unpacked) {
    int r = ratio_permille(packed, unpacked);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%d%%", r / 10, r % 10);
    return buf;
}

std::string shorten_name(std::string_view text, size_t width) {
    if (text.size() <= width) return std::string(text);
    size_t keep = width >= 4 ? width - 4 : 0;
    std::string out = "/.."; // a path shown uses "/" throughout
    out.append(text.substr(text.size() - keep));
    return out;
}

std::string visible_name(std::string_view name, bool system_separators) {
    std::string out(name);
    for (char& c : out) {
        unsigned char u = (unsigned char)c;
        if (u < 0x20 || u == 0x7F)
            c = '?';
        else if (system_separators && c == '\\')
            c = '/';
    }
    return out;
}

std::string shown(std::string_view name, size_t width) {
    return shorten_name(visible_name(name), width);
}
