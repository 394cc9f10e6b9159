// The PIC decoder (see pic_decoder.h and pic_model.h).
#include "codec/decode/pic_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

// Turns coded rows into image bytes through two row buffers that swap roles. start() reads the
// geometry and clears both rows; output() copies from the finished row and calls decode_row() once
// row_left_ is 0. After the swap up_ is both the row being delivered and the source of the next
// row's predictions, so a request may end in mid-row.
bool PicDecoder::start(BitReader& in) {
    release();
    const uint32_t width = in.read_extended(PIC_WIDTH_BITS);
    const uint32_t planes = in.read_extended(PIC_PLANES_BITS);
    if (width == 0 || width > uint32_t(PIC_MAX_ROW) || planes == 0 || planes > PIC_MAX_PLANES)
        return false;
    width_ = int(width);
    planes_ = int(planes);
    // Each row has a margin of `planes` zero bytes on both sides, because the walk reads up[p - 1]
    // and up[x + planes]. Width 10 with 3 planes takes 16 bytes.
    const size_t row = width + 2 * planes;
    rows_.reset(new (std::nothrow) uint8_t[2 * row]());
    if (!rows_) return false;
    up_ = rows_.get() + planes;
    cur_ = up_ + row;
    for (auto& table : contexts_)
        for (PicContext& r : table) r = PicContext{};
    row_left_ = 0;
    return true;
}

void PicDecoder::release() {
    rows_.reset();
    up_ = cur_ = nullptr;
    width_ = 0;
    row_left_ = 0;
}

void PicDecoder::decode_row(BitReader& in) {
    for (int p = 0; p < planes_; p++) {
        const int mode = p ? int(in.read_bits(PIC_COLOUR_BITS)) : 0;
        pic_walk_plane(contexts_[p ? 1 : 0], up_, cur_, width_, planes_, p, mode,
                       [&in](PicContext& r, uint8_t a, uint8_t b, uint8_t c, int) {
                           // pic_bits() raises the count before dividing by it, so a fresh context
                           // never divides by zero.
                           const int k = pic_bits(r);
                           const uint32_t v = in.read_extended(k);
                           // Undoes the zigzag: 3 gives -2, 4 gives 2.
                           const int8_t res = int8_t(v & 1 ? ~(v >> 1) : v >> 1);
                           pic_account(r, res);
                           // The prediction must come before pic_learn(), which may change the
                           // context's choice.
                           const uint8_t value = uint8_t(pic_predict(r, a, b, c) + res);
                           pic_learn(r, value, a, b, c);
                           return value;
                       });
    }
    std::swap(up_, cur_);
    row_left_ = width_;
}

size_t PicDecoder::output(BitReader& in, uint8_t* out, size_t n, uint64_t left, ModeSwitch& sw) {
    size_t done = 0;
    n = size_t(std::min<uint64_t>(n, left));
    while (done < n) {
        if (row_left_ == 0) {
            if (!up_ || in.exhausted()) {
                sw.damaged = true;
                break;
            }
            if (!in.read_bits(1)) {
                read_switch_fields(in, sw);
                break;
            }
            decode_row(in);
        }
        const size_t take = std::min<size_t>(size_t(row_left_), n - done);
        // With width_ 100 and row_left_ 30, the copy resumes at byte 70.
        std::memcpy(out + done, up_ + (width_ - row_left_), take);
        row_left_ -= int(take);
        done += take;
    }
    return done;
}
