// BitReader: reads the compressed bit stream, a sequence of 32-bit little-endian words whose
// bits are taken from the most significant bit down. Fields of up to 25 bits cross word
// boundaries freely.
//
// How it works: as soon as a whole word has arrived in the byte buffer its four bytes are
// reversed in place, which turns the stream into plain big-endian bytes; a 64-bit register
// then holds the next stream bits at its top end and is refilled with one unaligned 8-byte
// load, taking whole bytes, so that after a refill at least 56 bits are there (enough for a
// main symbol, 21 distance bits and a length symbol). The buffer is refilled from a
// PackedSource in large pieces (or holds a copy of a fixed memory range). Past the end of the
// data the reader supplies 0-bits, never touches memory outside its buffer, and remembers that
// it ran dry so a decoder can stop.
#pragma once

#include "codec/decode/decompressor.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class BitReader {
  public:
    // Bytes fetched from a PackedSource per refill (the size of the caller's buffer).
    static constexpr size_t PIECE = 32768;

    // Restarts at bit 0 of the first word of `source`, using `buffer` (at least 4 bytes,
    // normally PIECE) for the packed bytes, and reads the first piece.
    void start(PackedSource* source, uint8_t* buffer, size_t capacity);
    // Restarts at bit 0 of a copy of `data` (no source; the reader ends with the range).
    void start_memory(const uint8_t* data, size_t size);

    // The next `n` bits (1..32) without advancing.
    uint32_t peek(int n) const { return uint32_t(bits_ >> (64 - n)); }
    // Advances by `n` bits (0..32).
    void skip_bits(int n) {
        bits_ <<= n;
        count_ -= unsigned(n);
        if (count_ < 32) refill();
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
    bool exhausted() const { return exhausted_at(next_, count_); }
    // Bits consumed since the start.
    uint64_t bits_consumed() const { return consumed_at(next_, count_); }

    class Local;

  private:
    static uint64_t load_be64(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    }
    // Tops the register up to 56..63 bits.
    void refill() {
        if (end_ - next_ >= 8) {
            bits_ |= load_be64(next_) >> count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            refill_slow();
        }
    }
    // Byte by byte, taking new pieces (or 0-bytes past the end) as needed.
    void refill_slow();
    // Called with no converted byte left: moves the partial word to the front, reads the next
    // piece and converts its whole words; past the end supplies a buffer of 0-bytes.
    void replenish();
    uint64_t consumed_at(const uint8_t* next, unsigned count) const {
        return (base_ + uint64_t(next - buffer_)) * 8 - count;
    }
    bool exhausted_at(const uint8_t* next, unsigned count) const {
        return consumed_at(next, count) > data_bits_;
    }

    uint64_t bits_ = 0;             // the next `count_` stream bits, most significant first
    unsigned count_ = 0;            // valid bits in `bits_` (32..63 between calls)
    const uint8_t* next_ = nullptr; // next converted (big-endian) byte
    const uint8_t* end_ = nullptr;  // end of the converted bytes
    uint8_t* buffer_ = nullptr;
    size_t capacity_ = 0;
    size_t raw_ = 0; // bytes of a partial word waiting behind end_ (0..3)
    PackedSource* source_ = nullptr;
    uint64_t base_ = 0;               // stream offset of buffer_[0]
    uint64_t data_bits_ = UINT64_MAX; // bits of data (whole words) once the end is known
    bool zeros_ = false;              // past the end: the buffer holds only 0-bytes
    std::vector<uint8_t> own_;        // the copy of a memory range
};

// The reader's position copied into a hot loop's local variables, so that the compiler keeps
// it in registers while the loop stores output bytes (which could otherwise alias it). Same
// reading operations as BitReader plus `refill` / `bits` / `consume` for a loop that reads
// several fields per refill; `store` puts the position back, and must be called before the
// BitReader itself is used again, `load` takes it up afresh afterwards.
class BitReader::Local {
  public:
    explicit Local(BitReader& reader) : r_(reader) { load(); }
    void load() {
        bits_ = r_.bits_;
        count_ = r_.count_;
        next_ = r_.next_;
        end_ = r_.end_;
    }
    // Puts the position back, topped up to the 32 bits the BitReader keeps between calls.
    void store() {
        if (count_ < 32) refill();
        put();
    }
    uint32_t peek(int n) const { return uint32_t(bits_ >> (64 - n)); }
    void skip_bits(int n) {
        bits_ <<= n;
        count_ -= unsigned(n);
        if (count_ < 32) refill();
    }
    uint32_t read_bits(int n) {
        uint32_t v = peek(n);
        skip_bits(n);
        return v;
    }
    bool exhausted() const { return r_.exhausted_at(next_, count_); }

    // Tops the register up to at least 56 bits (from at least 0).
    void refill() {
        if (end_ - next_ >= 8) [[likely]] {
            bits_ |= load_be64(next_) >> count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            put();
            r_.refill_slow();
            load();
        }
    }
    // The register: the next stream bits from the top; `count` of them are valid.
    uint64_t bits() const { return bits_; }
    unsigned count() const { return count_; }
    // Advances by `n` bits (at most the valid ones) without refilling.
    void consume(unsigned n) {
        bits_ <<= n;
        count_ -= n;
    }

  private:
    void put() const {
        r_.bits_ = bits_;
        r_.count_ = count_;
        r_.next_ = next_;
        r_.end_ = end_;
    }

    BitReader& r_;
    uint64_t bits_;
    unsigned count_;
    const uint8_t* next_;
    const uint8_t* end_;
};
