// BitReader: reads the compressed bit stream, a sequence of 32-bit little-endian words whose
// bits are taken from the most significant bit down. Fields of up to 25 bits cross word
// boundaries freely.
//
// How it works: a 64-bit buffer holds the next stream bits at its top end; whenever 32 or
// fewer bits remain, the next word is shifted in below them, so after every step at least 33
// bits are available and any field is one shift away. Words come from a byte buffer that is
// refilled from a PackedSource in large pieces (or from a fixed memory range). Past the end
// of the data the reader supplies 0-bits, never touches memory outside its buffer, and
// remembers that it ran dry so a decoder can stop.
#pragma once

#include "codec/decode/decompressor.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

class BitReader {
  public:
    // Bytes fetched from a PackedSource per refill (the size of the caller's buffer).
    static constexpr size_t PIECE = 32768;

    // Restarts at bit 0 of the first word of `source`, using `buffer` (at least 4 bytes,
    // normally PIECE) for the packed bytes, and reads the first piece.
    void start(PackedSource* source, uint8_t* buffer, size_t capacity);
    // Restarts at bit 0 of `data` (no source; the reader ends with the range).
    void start_memory(const uint8_t* data, size_t size);

    // The next `n` bits (1..32) without advancing.
    uint32_t peek(int n) const { return uint32_t(bits_ >> (64 - n)); }
    // Advances by `n` bits (0..32).
    void skip_bits(int n) {
        bits_ <<= n;
        count_ -= n;
        if (count_ <= 32) refill();
    }
    // The next `n` bits (1..25) as an unsigned number, first bit most significant.
    uint32_t read_bits(int n) {
        uint32_t v = peek(n);
        skip_bits(n);
        return v;
    }
    // k plain bits followed by a unary extension: each 1-bit adds 2^k, the first 0-bit ends.
    uint32_t read_extended(int k);

    // True once a bit beyond the end of the packed data has been consumed.
    bool exhausted() const { return padding_ > uint64_t(count_); }
    // Bits consumed since the start.
    uint64_t bits_consumed() const {
        return (before_ + uint64_t(next_ - origin_)) * 8 + filler_ - uint64_t(count_);
    }

    class Local;

  private:
    static uint32_t load_word(const uint8_t* p) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
        return word;
    }
    void refill() {
        uint32_t word;
        if (end_ - next_ >= 4) {
            word = load_word(next_);
            next_ += 4;
        } else {
            word = fetch_slow();
        }
        bits_ |= uint64_t(word) << (32 - count_);
        count_ += 32;
    }
    // Next word when fewer than 4 bytes are left: a new piece, a partial word or padding.
    uint32_t fetch_slow();
    struct Fetched {
        uint32_t word;
        const uint8_t* next;
        const uint8_t* end;
    };
    // fetch_slow for a position held in a Local (passed and returned by value).
    Fetched fetch_at(const uint8_t* next, const uint8_t* end);

    uint64_t bits_ = 0; // the next `count_` stream bits, most significant first
    int count_ = 0;     // valid bits in `bits_` (33..64 between calls)
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint8_t* buffer_ = nullptr; // piece buffer (null when reading from memory)
    size_t capacity_ = 0;
    PackedSource* source_ = nullptr;
    const uint8_t* origin_ = nullptr; // where `before_` was counted up to
    uint64_t before_ = 0;             // packed bytes taken from earlier pieces
    uint64_t padding_ = 0;            // 0-bits supplied in whole words beyond the end of the data
    uint64_t filler_ = 0; // 0-bits not backed by a byte (padding and a last partial word)
};

// The reader's position copied into a hot loop's local variables, so that the compiler keeps
// it in registers while the loop stores output bytes (which could otherwise alias it). Same
// reading operations as BitReader; `store` puts the position back, and must be called before
// the BitReader itself is used again, `load` takes it up afresh afterwards.
class BitReader::Local {
  public:
    explicit Local(BitReader& reader) : r_(reader) { load(); }
    void load() {
        bits_ = r_.bits_;
        count_ = r_.count_;
        next_ = r_.next_;
        end_ = r_.end_;
    }
    void store() const {
        r_.bits_ = bits_;
        r_.count_ = count_;
        r_.next_ = next_;
        r_.end_ = end_;
    }
    uint32_t peek(int n) const { return uint32_t(bits_ >> (64 - n)); }
    void skip_bits(int n) {
        bits_ <<= n;
        count_ -= n;
        if (count_ <= 32) refill();
    }
    uint32_t read_bits(int n) {
        uint32_t v = peek(n);
        skip_bits(n);
        return v;
    }
    bool exhausted() const { return r_.padding_ > uint64_t(count_); }

  private:
    void refill() {
        uint32_t word;
        if (end_ - next_ >= 4) {
            word = load_word(next_);
            next_ += 4;
        } else {
            Fetched f = r_.fetch_at(next_, end_);
            word = f.word;
            next_ = f.next;
            end_ = f.end;
        }
        bits_ |= uint64_t(word) << (32 - count_);
        count_ += 32;
    }

    BitReader& r_;
    uint64_t bits_;
    int count_;
    const uint8_t* next_;
    const uint8_t* end_;
};
