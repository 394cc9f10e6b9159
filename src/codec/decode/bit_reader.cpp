// BitReader: starting, the slow path of refilling (a new piece from the source with its words
// turned big-endian, or the zero padding past the end of the data) and the unary integer code.
#include "codec/decode/bit_reader.h"

#include <algorithm>

namespace {

// Reverses the bytes of each of the `n` / 4 words at `p` (little-endian words become a
// big-endian byte stream).
void swap_words(uint8_t* p, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        uint32_t w;
        std::memcpy(&w, p + i, 4);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
        std::memcpy(p + i, &w, 4);
    }
}

} // namespace

void BitReader::start(PackedSource* source, uint8_t* buffer, size_t capacity) {
    source_ = source;
    buffer_ = buffer;
    capacity_ = capacity & ~size_t(3);
    next_ = end_ = buffer;
    raw_ = 0;
    base_ = 0;
    data_bits_ = UINT64_MAX;
    zeros_ = false;
    bits_ = 0;
    count_ = 0;
    refill();
}

void BitReader::start_memory(const uint8_t* data, size_t size) {
    // A last partial word reads with its missing bytes as 0; behind the copy 0-bytes follow.
    const size_t whole = (size + 3) & ~size_t(3);
    own_.assign(data, data + size);
    own_.resize(whole + 64, 0);
    swap_words(own_.data(), whole);
    source_ = nullptr;
    buffer_ = own_.data();
    capacity_ = own_.size();
    next_ = buffer_;
    end_ = buffer_ + whole;
    raw_ = 0;
    base_ = 0;
    data_bits_ = uint64_t(whole) * 8;
    zeros_ = false;
    bits_ = 0;
    count_ = 0;
    refill();
}

void BitReader::refill_slow() {
    while (count_ <= 55) {
        if (next_ == end_) replenish();
        if (end_ - next_ >= 8) {
            refill();
            return;
        }
        bits_ |= uint64_t(*next_++) << (56 - count_);
        count_ += 8;
    }
}

void BitReader::replenish() {
    base_ += uint64_t(end_ - buffer_);
    if (!zeros_) {
        // Keep the 0..3 bytes of a split word and read the next piece behind them.
        std::memmove(buffer_, end_, raw_);
        size_t have = raw_;
        raw_ = 0;
        while (source_ && have < 4) {
            size_t got = source_->read_packed(buffer_ + have, capacity_ - have);
            if (got == 0)
                source_ = nullptr; // the data has ended
            else
                have += got;
        }
        size_t whole = have & ~size_t(3);
        if (source_) {
            raw_ = have - whole;
        } else {
            // A last partial word counts as data, its missing bytes 0.
            if (have > whole) {
                std::memset(buffer_ + have, 0, whole + 4 - have);
                whole += 4;
            }
            data_bits_ = (base_ + whole) * 8;
        }
        swap_words(buffer_, whole);
        next_ = buffer_;
        end_ = buffer_ + whole;
        if (whole) return;
        // Past the end: from now on the buffer holds 0-bytes only.
        std::memset(buffer_, 0, capacity_);
        zeros_ = true;
    }
    next_ = buffer_;
    end_ = buffer_ + capacity_;
}

uint32_t BitReader::read_extended(int k) {
    uint32_t value = k > 0 ? read_bits(k) : 0;
    uint32_t step = uint32_t(1) << k;
    while (read_bits(1)) value += step;
    return value;
}
