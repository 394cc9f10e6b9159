// The PicCoder (see pic_encoder.h).
#include "codec/encode/pic_encoder.h"

#include "codec/decode/lz_format.h"
#include "codec/decode/sound_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

// A value below 1 << k takes one call: doubling it appends the closing 0-bit, so with k = 2 the
// value 3 goes out as 110, and 11 (h = 2) as 11, 11, 0.
void write_extended(BitWriter& out, uint32_t value, int k) {
    uint32_t h = value >> k;
    if (h == 0) {
        out.put_bits(2 * (value & ((1u << k) - 1)), k + 1);
        return;
    }
    if (k > 0) out.put_bits(value, k);
    // The run of 1-bits is cut into pieces of at most 16, so a large h never asks for a longer
    // put_bits.
    while (h > 0) {
        const int n = int(std::min<uint32_t>(h, 16));
        out.put_bits((1u << n) - 1, n);
        h -= uint32_t(n);
    }
    out.put_bits(0, 1);
}

void PicEncoder::start(BitWriter& out, int width, int planes) {
    width_ = width;
    planes_ = planes;
    write_extended(out, uint32_t(width), PIC_WIDTH_BITS);
    write_extended(out, uint32_t(planes), PIC_PLANES_BITS);
    // Each row has a zeroed margin of `planes` bytes on both sides. The left one is needed because
    // update_colour_costs reads back to x - n - 1, which is -n at x = 1.
    const size_t row = size_t(width) + 2 * size_t(planes);
    rows_.reset(new uint8_t[2 * row]());
    up_ = rows_.get() + planes;
    cur_ = up_ + row;
    for (auto& table : contexts_)
        for (PicContext& r : table) r = PicContext{};
    std::memset(colour_cost_, 0, sizeof colour_cost_);
    fill_ = 0;
}

// Ties go to the lowest mode: costs 5, 5, 5 give 0 and 5, 4, 4 give 1.
int PicEncoder::colour_mode(int p) const {
    const uint32_t* c = colour_cost_[p];
    return c[1] < c[0] ? (c[2] < c[1] ? 2 : 1) : (c[2] < c[0] ? 2 : 0);
}

void PicEncoder::update_colour_costs() {
    const int n = planes_;
    for (int p = 1; p < n; p++) {
        uint32_t* cost = colour_cost_[p];
        for (int x = p; x < width_; x += n) {
            for (int mode = 0; mode < 3; mode++) {
                const int b = uint8_t(cur_[x - n] - pic_offset(mode, cur_[x - n - 1]));
                const int a = uint8_t(up_[x] - pic_offset(mode, up_[x - 1]));
                const int c = uint8_t(up_[x - n] - pic_offset(mode, up_[x - n - 1]));
                const int v = uint8_t(cur_[x] - pic_offset(mode, cur_[x - 1]));
                const int lo = std::min(a, b), hi = std::max(a, b);
                // Median of a, b and a + b - c: with a = 10 and b = 20, c = 25 predicts 10, c = 5
                // predicts 20 and c = 15 predicts 15.
                const int pred = c >= hi ? lo : c <= lo ? hi : a + b - c;
                cost[mode] += SOUND_COST.v[uint8_t(v - pred)];
            }
            // Shrinking all three together keeps the sums bounded and their ranking intact, and
            // lets recent samples weigh more.
            if (cost[0] > 16384 || cost[1] > 16384 || cost[2] > 16384)
                for (int mode = 0; mode < 3; mode++) cost[mode] -= cost[mode] / 8;
        }
    }
}

void PicEncoder::code_row(BitWriter& out) {
    out.put_bits(1, 1);
    // Must precede the mode choice, so that this row's own bytes count in it; the chosen mode is
    // therefore written out for each plane after the first.
    update_colour_costs();
    for (int p = 0; p < planes_; p++) {
        const int mode = p ? colour_mode(p) : 0;
        if (p) out.put_bits(uint32_t(mode), PIC_COLOUR_BITS);
        const uint8_t* cur = cur_;
        pic_walk_plane(contexts_[p ? 1 : 0], up_, cur_, width_, planes_, p, mode,
                       [&out, cur, mode](PicContext& r, uint8_t a, uint8_t b, uint8_t c, int x) {
                           const uint8_t value = uint8_t(cur[x] - pic_offset(mode, cur[x - 1]));
                           // The difference wraps modulo 256: value 2 against prediction 250 gives
                           // 8.
                           const int8_t res = int8_t(uint8_t(value - pic_predict(r, a, b, c)));
                           pic_learn(r, value, a, b, c);
                           // Taken before pic_account sees the residual, because a reader needs k
                           // to read that residual.
                           const int k = pic_bits(r);
                           pic_account(r, res);
                           // Signs are interleaved so that small residuals stay small: 0, -1, 1,
                           // -2 become 0, 1, 2, 3, and -128 becomes 255.
                           write_extended(
                               out, res >= 0 ? 2u * uint32_t(res) : uint32_t(-2 * res - 1), k);
                           return value;
                       });
    }
    // The finished row becomes the one above; the new cur_ holds stale bytes, which code() or the
    // padding in end() overwrites before the next code_row.
    std::swap(up_, cur_);
    fill_ = 0;
}

void PicEncoder::code(BitWriter& out, const uint8_t* data, size_t n) {
    while (n > 0) {
        const size_t take = std::min(n, size_t(width_ - fill_));
        std::memcpy(cur_ + fill_, data, take);
        fill_ += int(take);
        data += take;
        n -= take;
        if (fill_ == width_) code_row(out);
    }
}

void PicEncoder::end(BitWriter& out, int to_mode, uint32_t parameter) {
    if (fill_ > 0) {
        std::memset(cur_ + fill_, 0, size_t(width_ - fill_));
        code_row(out);
    }
    rows_.reset();
    up_ = cur_ = nullptr;
    // With a negative mode not even the 0-bit is written.
    if (to_mode < 0) return;
    // This bit stands where a further row would have its 1-bit.
    out.put_bits(0, 1);
    out.put_bits(uint32_t(to_mode), MODE_BITS);
    if (to_mode == MODE_DELTA)
        out.put_bits(parameter, DELTA_DISTANCE_BITS + DELTA_LENGTH_BITS);
    else if (to_mode == MODE_EXE)
        out.put_bits(parameter, EXE_FLAG_BITS);
}
