// BitReader: starting, the slow path of fetching a word (a new piece from the source, or the
// zero padding past the end of the data) and the unary integer code.
#include "codec/decode/bit_reader.h"

void BitReader::start(PackedSource* source, uint8_t* buffer, size_t capacity) {
    source_ = source;
    buffer_ = buffer;
    capacity_ = capacity;
    next_ = end_ = origin_ = buffer;
    before_ = 0;
    padding_ = 0;
    filler_ = 0;
    bits_ = 0;
    count_ = 0;
    refill();
    refill();
}

void BitReader::start_memory(const uint8_t* data, size_t size) {
    source_ = nullptr;
    buffer_ = nullptr;
    capacity_ = 0;
    next_ = origin_ = data;
    end_ = data + size;
    before_ = 0;
    padding_ = 0;
    filler_ = 0;
    bits_ = 0;
    count_ = 0;
    refill();
    refill();
}

uint32_t BitReader::fetch_slow() {
    size_t left = size_t(end_ - next_);
    if (source_) {
        // Keep the 0..3 bytes of a split word and read the next piece behind them.
        before_ += uint64_t(next_ - origin_);
        std::memmove(buffer_, next_, left);
        next_ = origin_ = buffer_;
        while (left < 4) {
            size_t got = source_->read_packed(buffer_ + left, capacity_ - left);
            if (got == 0) {
                source_ = nullptr; // the data has ended
                break;
            }
            left += got;
        }
        end_ = buffer_ + left;
        if (left >= 4) {
            uint32_t word = load_word(next_);
            next_ += 4;
            return word;
        }
    }
    // Past the end: a last partial word (its missing bytes are 0) counts as data; then
    // whole words of 0-bits.
    uint32_t word = 0;
    for (size_t i = 0; i < left; i++) word |= uint32_t(next_[i]) << (8 * i);
    next_ = end_;
    filler_ += 32 - 8 * left;
    if (left == 0) padding_ += 32;
    return word;
}

BitReader::Fetched BitReader::fetch_at(const uint8_t* next, const uint8_t* end) {
    next_ = next;
    end_ = end;
    uint32_t word = fetch_slow();
    return {word, next_, end_};
}

uint32_t BitReader::read_extended(int k) {
    uint32_t value = k > 0 ? read_bits(k) : 0;
    uint32_t step = uint32_t(1) << k;
    while (read_bits(1)) value += step;
    return value;
}
