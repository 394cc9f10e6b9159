// Image geometry and the PIC estimate (see picture_detector.h). All arithmetic on header
// numbers is done in 64 bits and bounded before use.
#include "codec/encode/picture_detector.h"

#include "codec/decode/pic_model.h"

#include <cstring>

namespace {

uint32_t le16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Checks and stores a geometry: width in pixels, planes, rows (64-bit, from the header).
bool accept(int64_t width, int64_t planes, int64_t rows, int64_t row_bytes, int64_t header,
            size_t n, ImageGeometry& g) {
    constexpr int64_t MAX_ROWS = int64_t(1) << 24;
    if (width <= 0 || planes < 1 || planes > PIC_MAX_PLANES || rows <= 0 || rows > MAX_ROWS)
        return false;
    if (row_bytes <= 0 || row_bytes > PIC_MAX_ROW || header < 0 || uint64_t(header) >= n)
        return false;
    g.header = uint32_t(header);
    g.row = uint32_t(row_bytes);
    g.planes = uint32_t(planes);
    g.rows = uint32_t(rows);
    return true;
}

bool bitmap(const uint8_t* p, size_t n, ImageGeometry& g) {
    if (n < 54 || p[0] != 'B' || p[1] != 'M') return false;
    const uint32_t info = le32(p + 14);
    if (info < 40 || le32(p + 30) != 0) return false; // compressed
    const int64_t width = int32_t(le32(p + 18));
    int64_t height = int32_t(le32(p + 22));
    if (height < 0) height = -height; // stored top-down: rows all the same
    const uint32_t bits = le16(p + 28);
    if (bits != 24 && bits != 8) return false;
    if (bits == 8) {
        // Only an all-grey palette makes the bytes an image plane.
        uint64_t colours = le32(p + 46);
        if (colours == 0) colours = 256;
        const uint64_t at = 14 + uint64_t(info);
        if (colours > 256 || at + 4 * colours > n) return false;
        for (uint64_t i = 0; i < colours; i++) {
            const uint8_t* c = p + at + 4 * i;
            if (c[0] != c[1] || c[1] != c[2]) return false;
        }
    }
    const int64_t planes = bits / 8;
    return accept(width, planes, height, (width * planes + 3) & ~int64_t(3), le32(p + 10), n, g);
}

// The next number of a portable map's text header; false at its end or a bad token.
bool pnm_number(const uint8_t* p, size_t end, size_t& i, int64_t& v) {
    for (;;) {
        while (i < end && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) i++;
        if (i < end && p[i] == '#') {
            while (i < end && p[i] != '\n' && p[i] != '\r') i++;
            continue;
        }
        break;
    }
    if (i >= end || p[i] < '0' || p[i] > '9') return false;
    v = 0;
    while (i < end && p[i] >= '0' && p[i] <= '9') {
        v = v * 10 + (p[i++] - '0');
        if (v > 1000000000) return false; // beyond any image
    }
    return true;
}

bool portable_map(const uint8_t* p, size_t n, ImageGeometry& g) {
    if (n < 8 || p[0] != 'P' || (p[1] != '5' && p[1] != '6')) return false;
    const int64_t planes = p[1] == '5' ? 1 : 3;
    const size_t end = n < 1024 ? n : 1024;
    size_t i = 2;
    int64_t width, height, maxval;
    if (!pnm_number(p, end, i, width) || !pnm_number(p, end, i, height) ||
        !pnm_number(p, end, i, maxval))
        return false;
    if (maxval < 1 || maxval > 255 || i >= end) return false; // two bytes per sample
    i++;                                                      // the one blank behind it
    return accept(width, planes, height, width * planes, int64_t(i), n, g);
}

bool sun_raster(const uint8_t* p, size_t n, ImageGeometry& g) {
    if (n < 32 || be32(p) != 0x59A66A95) return false;
    const uint32_t depth = p[15];
    if (depth != 8 && depth != 24) return false;
    if (be32(p + 20) == 2) return false; // run-length encoded
    const int64_t width = be32(p + 4), height = be32(p + 8), planes = depth / 8;
    const int64_t header = 32 + (be32(p + 24) != 0 ? int64_t(be32(p + 28)) : 0);
    // Rows are padded to 16 bits.
    return accept(width, planes, height, (width * planes + 1) & ~int64_t(1), header, n, g);
}

bool targa(const uint8_t* p, size_t n, ImageGeometry& g) {
    if (n < 18 || p[1] != 0 || p[2] != 2) return false;
    const uint32_t bits = p[16], attribute = p[17] & 15;
    if (!((bits == 24 && attribute == 0) || (bits == 32 && attribute == 8))) return false;
    if (p[17] & 0x10) return false; // right to left
    const int64_t width = le16(p + 12), height = le16(p + 14), planes = bits / 8;
    return accept(width, planes, height, width * planes, 18 + int64_t(p[0]), n, g);
}

// A TIFF file whose directory follows its pixel data (as most writers store it) cannot be
// read from the bytes at hand. Its single strip then starts behind the 8-byte header; the
// row length is found as the distance at which bytes repeat best (a row of a photograph
// resembles the one above it), the planes from whether a byte resembles its neighbour 3
// positions back more than the one right before it. The rows run to the file's end.
bool tiff_rows(const uint8_t* p, size_t n, ImageGeometry& g) {
    constexpr size_t SAMPLES = 1024;
    constexpr size_t FROM = 8 + 2 * PIC_MAX_ROW; // two rows of any length lie before it
    if (n < FROM + SAMPLES) return false;
    const uint8_t* q = p + FROM;
    auto score = [q](size_t w) {
        uint32_t sum = 0;
        for (size_t i = 0; i < SAMPLES; i++) {
            const int d = int(q[i]) - int(q[ptrdiff_t(i) - ptrdiff_t(w)]);
            sum += uint32_t(d < 0 ? -d : d);
        }
        return sum;
    };
    const uint32_t planes = score(3) < score(1) ? 3 : 1;
    uint32_t best = 0, best_score = UINT32_MAX;
    uint64_t all = 0;
    uint32_t tried = 0;
    for (uint32_t w = 16 * planes; w <= uint32_t(PIC_MAX_ROW); w += planes) {
        const uint32_t s = score(w);
        all += s;
        tried++;
        if (s < best_score) {
            best_score = s;
            best = w;
        }
    }
    // Only a clear period is a row length.
    if (best == 0 || uint64_t(best_score) * 3 * tried > all) return false;
    g.header = 8;
    g.row = best;
    g.planes = planes;
    g.rows = 0xFFFFFFFF / best; // to the file's end
    return true;
}

bool tiff(const uint8_t* p, size_t n, ImageGeometry& g) {
    if (n < 8 || p[0] != 'I' || p[1] != 'I' || p[2] != 0x2A || p[3] != 0) return false;
    const uint64_t dir = le32(p + 4);
    if (dir >= n) return tiff_rows(p, n, g);
    if (dir + 2 > n) return false;
    const uint64_t count = le16(p + dir);
    if (dir + 2 + 12 * count > n) return false;
    int64_t width = 0, height = 0, bits = 8, compression = 1, strip = -1, samples = 1;
    for (uint64_t k = 0; k < count; k++) {
        const uint8_t* e = p + dir + 2 + 12 * k;
        const uint32_t tag = le16(e), type = le16(e + 2), values = le32(e + 4);
        // A SHORT stands in the value field's first two bytes, a LONG fills it; more values
        // than fit lie at the offset it holds.
        const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
        if (size == 0 && tag != 320) continue;
        uint64_t at = uint64_t(e + 8 - p);
        if (uint64_t(values) * size > 4) at = le32(e + 8);
        if (at + size > n) return false; // an offset beyond the bytes at hand
        const int64_t v = size == 2 ? le16(p + at) : size == 4 ? le32(p + at) : 0;
        switch (tag) {
        case 256:
            width = v;
            break;
        case 257:
            height = v;
            break;
        case 258:
            bits = v;
            break;
        case 259:
            compression = v;
            break;
        case 273:
            strip = v;
            break;
        case 277:
            samples = v;
            break;
        case 320:
            return false; // a colour map: the bytes are indexes
        default:
            break;
        }
    }
    if (bits != 8 || compression != 1 || strip < 0) return false;
    return accept(width, samples, height, width * samples, strip, n, g);
}

} // namespace

bool find_image_geometry(const uint8_t* p, size_t n, ImageGeometry& g) {
    return bitmap(p, n, g) || portable_map(p, n, g) || sun_raster(p, n, g) || targa(p, n, g) ||
           tiff(p, n, g);
}

uint32_t pic_estimate(const uint8_t* p, size_t n, uint32_t row, uint32_t planes, bool has_up) {
    // Sixteenths of a bit per residual of bit length L: about L + 1.5 bits.
    uint32_t cost = 0;
    for (size_t i = 0; i < n; i++) {
        const size_t x = i % row;
        const int left = x >= planes ? p[i - planes] : 0;
        const int up = (i >= row || has_up) ? p[ptrdiff_t(i) - ptrdiff_t(row)] : 0;
        if (i > 0 && p[i] == p[i - 1] && x >= planes && p[i] == left) {
            cost += 16; // a run of equal bytes: still a bit per byte in PIC
            continue;
        }
        const int r = int8_t(uint8_t(p[i] - ((left + up) >> 1)));
        cost += 16 * PIC_TABLES.bitlen[r < 0 ? -r : r] + 24;
    }
    return cost;
}
