// The adaptive model of the PIC block mode, shared by the decoder and the encoder so that both
// run it identically.
//
// An image row of WIDTH bytes holds PLANES interleaved planes. Each byte is predicted from
// its up, left and up-left neighbours in its plane by one of four predictors (up, left, their
// mean, up + left - up-left); the context, a quantised local gradient (365 of them, one table
// for plane 0 and one for the other planes), keeps the predictor that has cost the fewest
// bits lately and the average residual size, which sets the plain-bit count of the residual's
// extended code. Planes after the first may subtract an offset G(X) of the previous plane's
// byte X of the same pixel (the row's colour mode), and are then predicted in that domain.
#pragma once

#include <cstdint>

inline constexpr int PIC_CONTEXTS = 365;
inline constexpr int PIC_MAX_ROW = 16384; // bytes of one row
inline constexpr int PIC_MAX_PLANES = 4;
inline constexpr int PIC_WIDTH_BITS = 12; // plain bits of WIDTH's extended code
inline constexpr int PIC_PLANES_BITS = 2; // and of PLANES'
inline constexpr int PIC_COLOUR_BITS = 2;

struct PicContext {
    uint8_t count = 0;
    uint8_t choice = 0;
    uint16_t error_sum = 4;
    uint8_t cost[4] = {};
    bool operator==(const PicContext&) const = default;
};

// The fixed tables, computed by the compiler (so no run pays for them at start).
struct PicTables {
    int8_t quant[511] = {}; // Q(d) at d + 255
    uint8_t bitlen[256] = {};
    uint8_t zcost[256] = {}; // bit length of the zigzag value of a signed byte
    constexpr PicTables() {
        for (int d = -255; d <= 255; d++) {
            const int a = d < 0 ? -d : d;
            const int q = a == 0 ? 0 : a <= 2 ? 1 : a <= 6 ? 2 : a <= 20 ? 3 : 4;
            quant[d + 255] = int8_t(d < 0 ? -q : q);
        }
        for (int q = 0; q < 256; q++) bitlen[q] = uint8_t(q ? 32 - __builtin_clz(unsigned(q)) : 0);
        for (int y = 0; y < 256; y++) {
            const int s = y < 128 ? y : y - 256;
            const unsigned z = unsigned(s >= 0 ? 2 * s : -2 * s - 1);
            zcost[y] = uint8_t(z ? 32 - __builtin_clz(z) : 0);
        }
    }
};
inline constexpr PicTables PIC_TABLES;

// The offset of colour mode `mode` for the previous plane's byte x.
inline uint8_t pic_offset(int mode, uint8_t x) {
    return mode == 1 ? uint8_t(x - 128) : mode == 2 ? uint8_t((11 * x) / 16 - 128) : 0;
}

inline int pic_context(int a, int b, int c, int d) {
    const int8_t* q = PIC_TABLES.quant + 255;
    const int k = 81 * q[d - a] + 9 * q[a - c] + q[c - b];
    return k < 0 ? -k : k;
}

inline uint8_t pic_predict(const PicContext& r, uint8_t a, uint8_t b, uint8_t c) {
    switch (r.choice) {
    case 0:
        return a;
    case 1:
        return b;
    case 2:
        return uint8_t((a + b) >> 1);
    default:
        return uint8_t(a + b - c);
    }
}

// Before a residual: counts it and gives its plain-bit count.
inline int pic_bits(PicContext& r) {
    r.count++;
    return PIC_TABLES.bitlen[r.error_sum / r.count];
}
// After the residual `res` (a signed byte): its size enters the average.
inline void pic_account(PicContext& r, int8_t res) {
    r.error_sum = uint16_t(r.error_sum + (res < 0 ? -res : res));
    if (r.count == 128) {
        r.count = 64;
        r.error_sum /= 2;
    }
}
// The predictors' costs and the choice learn the value v.
inline void pic_learn(PicContext& r, uint8_t v, uint8_t a, uint8_t b, uint8_t c) {
    const uint8_t* z = PIC_TABLES.zcost;
    r.cost[0] = uint8_t(r.cost[0] + z[uint8_t(v - a)]);
    r.cost[1] = uint8_t(r.cost[1] + z[uint8_t(v - b)]);
    r.cost[2] = uint8_t(r.cost[2] + z[uint8_t(v - ((a + b) >> 1))]);
    r.cost[3] = uint8_t(r.cost[3] + z[uint8_t(v - (a + b - c))]);
    int best = 0;
    bool halve = r.cost[0] >= 128;
    for (int i = 1; i < 4; i++) {
        if (r.cost[i] < r.cost[best]) best = i;
        halve |= r.cost[i] >= 128;
    }
    r.choice = uint8_t(best);
    if (halve)
        for (uint8_t& x : r.cost) x >>= 1;
}

// Walks plane p of one row: `up` and `cur` point at byte 0 of rows with PLANES bytes of zero
// margin on either side. code(record, a, b, c, x) returns the plane's value at x in the
// decorrelated domain (decoding or encoding it); the walk stores the final byte in cur[x].
template <class Code>
inline void pic_walk_plane(PicContext* table, const uint8_t* up, uint8_t* cur, int width,
                           int planes, int p, int mode, Code&& code) {
    const uint8_t z = mode == 1 || mode == 2 ? 128 : 0;
    uint8_t a = z, b = z, c = z, e = z;
    uint8_t d = uint8_t(up[p] - pic_offset(mode, up[p - 1]));
    for (int x = p; x < width; x += planes) {
        c = a;
        a = d;
        b = e;
        d = uint8_t(up[x + planes] - pic_offset(mode, up[x + planes - 1]));
        PicContext& r = table[pic_context(a, b, c, d)];
        const uint8_t v = code(r, a, b, c, x);
        e = v;
        cur[x] = uint8_t(v + pic_offset(mode, cur[x - 1]));
    }
}
