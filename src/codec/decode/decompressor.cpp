// The Decompressor. Every technique writes into one dictionary ring of 2^B bytes whose
// contents and write position carry over to the next file of a solid archive.
//
// LZ77 output step: the target is the caller's capacity less a 259-byte reserve (and at most
// the bytes still owed and 2^B - 259); main symbols are decoded and executed in one pass
// into the ring until the target is reached (a match may run past it by up to 258 bytes),
// then the new ring bytes are copied out. Position, ring pointer and mask stay in locals;
// matches are copied eight bytes at a time when source and destination are at least eight
// bytes apart and neither wraps.
//
// Damaged streams stay bounded: a failing code-length set or an undecodable symbol delivers
// the rest of the request as zeros and ends the file; a stream that runs out of packed data
// ends the file; output never exceeds the unpacked size.
#include "codec/decode/decompressor.h"

#include "codec/decode/bit_reader.h"
#include "codec/decode/huffman.h"
#include "codec/decode/lz_format.h"
#include "format/crc.h"
#include "platform/interaction.h"
#include "platform/memory_budget.h"
#include "platform/process_state.h"
#include "texts/catalogue.h"

#include <algorithm>
#include <cstring>

namespace {

// decode_symbol for the two LZ77 tables, whose lookup width is fixed.
template <class Bits> inline int decode_lz(Bits& in, const HuffmanTable& table) {
    static_assert(MAIN_TABLE_BITS == LENGTH_TABLE_BITS);
    const uint16_t e = table.entry[in.peek(MAIN_TABLE_BITS)];
    in.skip_bits(e & 15);
    return e >> 4;
}

constexpr int MIN_RING_BITS = 10;
constexpr int MAX_RING_BITS = 22;
constexpr uint32_t GROUP_SYMBOLS = 1024; // symbols between checks for exhausted input (2^k)

// Copies a match of `len` bytes from ring position `src` to `dst`, byte by byte in ascending
// order as far as the result is concerned (an overlapping copy repeats the pattern).
inline void copy_match(uint8_t* ring, uint32_t mask, uint32_t dst, uint32_t src, uint32_t len) {
    const uint32_t size = mask + 1;
    if (dst + len <= size && src + len <= size && (src + 8 <= dst || src >= dst + len)) {
        uint8_t* d = ring + dst;
        const uint8_t* s = ring + src;
        // Source and destination at least 8 apart (or disjoint): every 8-byte load reads only
        // bytes that are already final.
        if (len >= 8) {
            uint32_t k = 0;
            for (; k + 8 <= len; k += 8) std::memcpy(d + k, s + k, 8);
            if (k < len) std::memcpy(d + len - 8, s + len - 8, 8);
        } else if (len >= 4) {
            std::memcpy(d, s, 4);
            std::memcpy(d + len - 4, s + len - 4, 4);
        } else {
            for (uint32_t k = 0; k < len; k++) d[k] = s[k];
        }
        return;
    }
    if (((dst - src) & mask) == 1 && dst + len <= size) {
        std::memset(ring + dst, ring[src], len);
        return;
    }
    for (uint32_t k = 0; k < len; k++) {
        ring[dst] = ring[src];
        dst = (dst + 1) & mask;
        src = (src + 1) & mask;
    }
}

void report_unknown_method() {
    ui().error_box(message(MSG_UNKNOWN_METHOD), message(MSG_DECOMPRESSION_NOT_POSSIBLE));
    set_error(ERR_INVALID);
}

} // namespace

struct DecoderState {
    // Buffers of the operation.
    BudgetBuffer ring_memory;
    BudgetBuffer input_memory;
    uint8_t* ring = nullptr;
    uint32_t mask = 0;
    uint32_t pos = 0; // ring write position
    int ring_bits = 0;
    bool open = false;
    bool first_file = true;
    OutputObserver* observer = nullptr;

    // The current file.
    PackedSource* source = nullptr;
    uint8_t technique = TECH_STORE;
    bool active = false; // begin_file succeeded
    bool ended = false;  // decoding stopped early (damage, unsupported mode)
    uint64_t remaining = 0;
    uint64_t delivered = 0;
    uint32_t crc = CRC_START;

    // The LZ77 stream.
    BitReader reader;
    HuffmanTable main_table;
    HuffmanTable length_table;
    uint32_t distance[RECENT_DISTANCES] = {};
    unsigned newest = 0;
    uint32_t block_left = 0;
    uint8_t mode = MODE_LZ77;
    uint8_t previous_mode = MODE_LZ77;
    uint8_t delta_distance = 0;
    uint32_t delta_length = 0;
    uint8_t exe_flag = 0;

    DecoderState() {
        main_table.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
        length_table.configure(LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    }

    uint32_t ring_size() const { return mask + 1; }

    // Appends bytes to the ring (only the last 2^B matter when there are more).
    void ring_append(const uint8_t* data, size_t n) {
        if (n > ring_size()) {
            pos = uint32_t((pos + (n - ring_size())) & mask);
            data += n - ring_size();
            n = ring_size();
        }
        size_t first = std::min<size_t>(n, ring_size() - pos);
        std::memcpy(ring + pos, data, first);
        std::memcpy(ring, data + first, n - first);
        pos = uint32_t((pos + n) & mask);
    }

    // Copies `n` ring bytes starting at `from` (wrapping) to `out`.
    void ring_copy_out(uint32_t from, uint8_t* out, size_t n) const {
        size_t first = std::min<size_t>(n, ring_size() - from);
        std::memcpy(out, ring + from, first);
        std::memcpy(out + first, ring, n - first);
    }

    size_t stored_output(uint8_t* out, size_t capacity);
    size_t lz_output(uint8_t* out, size_t capacity);
    size_t v20_output(uint8_t* out, size_t capacity);
    uint32_t copy_loop(uint32_t target);
    bool read_block();
};

size_t DecoderState::stored_output(uint8_t* out, size_t capacity) {
    size_t want = capacity > 8 ? (capacity - 8 + 7) & ~size_t(7) : 0;
    want = size_t(std::min<uint64_t>(want, remaining));
    size_t got = 0;
    while (got < want) {
        size_t n = source->read_packed(out + got, want - got);
        if (n == 0) {
            ended = true; // the packed data end before the file does
            break;
        }
        got += n;
    }
    if (got == 0) return 0;
    ring_append(out, got);
    if (observer) observer->observe(out, got);
    remaining -= got;
    return got;
}

bool DecoderState::read_block() {
    if (!read_code_lengths(reader, main_table)) return false;
    if (!read_code_lengths(reader, length_table)) return false;
    block_left = reader.read_bits(BLOCK_COUNT_BITS);
    return true;
}

uint32_t DecoderState::copy_loop(uint32_t target) {
    uint8_t* const r = ring;
    const uint32_t m = mask;
    uint32_t p = pos;
    uint32_t written = 0;
    uint32_t left = block_left;
    unsigned top = newest;
    uint32_t dist[RECENT_DISTANCES];
    std::copy_n(distance, RECENT_DISTANCES, dist);
    BitReader::Local in(reader);
    const bool v20 = technique == TECH_V20;
    bool damaged = false;

    while (written < target) {
        // Every 1024 symbols of a block and at each block start: stop when the stream has
        // run out of packed data (a damaged stream could otherwise run on over 0-bits).
        if ((left & (GROUP_SYMBOLS - 1)) == 0) {
            if (in.exhausted()) {
                ended = true;
                break;
            }
            if (left == 0) {
                in.store();
                const bool ok = read_block();
                in.load();
                if (!ok) {
                    damaged = true;
                    break;
                }
                left = block_left;
                continue;
            }
        }
        left--;
        const int s = decode_lz(in, main_table);
        if (s < 256) {
            r[p] = uint8_t(s);
            p = (p + 1) & m;
            written++;
            continue;
        }
        uint32_t v;
        uint32_t len;
        if (s < SYM_NEW_DISTANCE) {
            // Recent distance: it becomes the newest, the more recent ones age by one place.
            const unsigned ri = unsigned(s - SYM_FIRST_RECENT);
            unsigned e = (top - ri) & 3;
            v = dist[e];
            for (; e != top; e = (e + 1) & 3) dist[e] = dist[(e + 1) & 3];
            dist[top] = v;
            len = uint32_t(recent_distance_base(int(ri)));
        } else if (s <= SYM_LAST_DISTANCE) {
            if (s < SYM_FIRST_EXTRA) {
                v = uint32_t(s - SYM_NEW_DISTANCE);
            } else {
                const int k = s - (SYM_NEW_DISTANCE + 1);
                v = (uint32_t(1) << k) + in.read_bits(k);
            }
            top = (top + 1) & 3;
            dist[top] = v;
            len = uint32_t(new_distance_base(v));
        } else if (s == SYM_MODE_SWITCH) {
            const uint8_t new_mode = uint8_t(in.read_bits(MODE_BITS));
            if (new_mode == MODE_DELTA) {
                delta_distance = uint8_t(in.read_bits(DELTA_DISTANCE_BITS));
                delta_length = in.read_bits(DELTA_LENGTH_BITS);
            } else if (new_mode == MODE_EXE) {
                exe_flag = uint8_t(in.read_bits(EXE_FLAG_BITS));
            }
            // A plain LZ77 stream has no modes; a switch there is read and passed over.
            if (v20 && new_mode != mode) {
                mode = new_mode;
                break;
            }
            continue;
        } else {
            damaged = true; // a bit pattern no code covers, or the symbol above the alphabet
            break;
        }
        const int ls = decode_lz(in, length_table);
        if (ls >= LENGTH_SYMBOLS) {
            damaged = true;
            break;
        }
        len += uint32_t(ls);
        copy_match(r, m, p, (p - v - 1) & m, len);
        p = (p + len) & m;
        written += len;
    }

    in.store();
    block_left = left;
    newest = top;
    std::copy_n(dist, RECENT_DISTANCES, distance);
    if (damaged) {
        // The rest of the request becomes zeros; the file's decoding ends here.
        ended = true;
        while (written < target) {
            uint32_t n = std::min(target - written, ring_size() - p);
            std::memset(r + p, 0, n);
            p = (p + n) & m;
            written += n;
        }
    }
    pos = p;
    return written;
}

size_t DecoderState::lz_output(uint8_t* out, size_t capacity) {
    if (ended || capacity < OUTPUT_RESERVE) return 0;
    uint64_t target = std::min<uint64_t>(capacity - OUTPUT_RESERVE, remaining);
    target = std::min<uint64_t>(target, ring_size() - OUTPUT_RESERVE);
    if (target == 0) return 0;
    const uint32_t start = pos;
    uint32_t n = copy_loop(uint32_t(target));
    if (n > remaining) {
        // A damaged stream's last match ran past the file's end: keep the file's size.
        n = uint32_t(remaining);
        pos = (start + n) & mask;
    }
    ring_copy_out(start, out, n);
    if (observer && n) observer->observe(out, n);
    remaining -= n;
    return n;
}

size_t DecoderState::v20_output(uint8_t* out, size_t capacity) {
    size_t total = 0;
    for (;;) {
        if (mode != previous_mode) {
            if (mode >= MODE_DELTA && mode <= MODE_PIC) {
                // DELTA, EXE, SOUND and PIC blocks cannot be decoded by this build.
                report_unknown_method();
                ended = true;
                break;
            }
            previous_mode = mode;
        }
        if (mode != MODE_LZ77) break; // a mode above 7 produces nothing
        const uint8_t before = mode;
        size_t n = lz_output(out + total, capacity - total);
        total += n;
        if ((n == 0 && mode == before) || total >= capacity) break;
    }
    return total;
}

Decompressor::Decompressor() : s_(new DecoderState) {}

Decompressor::~Decompressor() {
    delete s_;
}

bool Decompressor::open_decoder(int b_wanted) {
    close_decoder();
    DecoderState& s = *s_;
    int b = std::clamp(b_wanted, MIN_RING_BITS, MAX_RING_BITS);
    bool ok = s.input_memory.allocate(BitReader::PIECE);
    while (ok && !s.ring_memory.allocate(size_t(1) << b, true)) {
        if (b == MIN_RING_BITS) ok = false;
        b--;
    }
    if (!ok) {
        s.input_memory.reset();
        ui().error_box(message(MSG_NO_MEMORY), message(MSG_SELECT_SMALLER_DICTIONARY));
        set_error(ERR_MEMORY);
        return false;
    }
    s.ring = s.ring_memory.data();
    s.mask = (uint32_t(1) << b) - 1;
    s.ring_bits = b;
    s.pos = 0;
    s.first_file = true;
    s.open = true;
    return true;
}

bool Decompressor::begin_file(const DecodeFile& file, PackedSource& source, bool solid_archive) {
    DecoderState& s = *s_;
    s.active = false;
    s.ended = false;
    if (!s.open) return false;
    s.source = &source;
    s.technique = file.technique;
    s.remaining = file.unpacked_size;
    s.delivered = 0;
    s.crc = CRC_START;
    if (file.technique == TECH_LZ77 || file.technique == TECH_V20) {
        if (10 + (file.parameter & 15) > s.ring_bits) {
            ui().message_box(ui().operation_title, message(MSG_DICTIONARY_TOO_LARGE),
                             message(MSG_REDUCE_DICTIONARY));
            set_error(ERR_MEMORY);
            return false;
        }
        s.reader.start(&source, s.input_memory.data(), s.input_memory.size());
        s.block_left = 0;
        s.mode = s.previous_mode = MODE_LZ77;
        s.delta_distance = 0;
        s.delta_length = 0;
        s.exe_flag = 0;
    }
    if (!solid_archive || s.first_file) s.pos = 0;
    std::fill_n(s.distance, RECENT_DISTANCES, 0u);
    s.newest = 0;
    s.first_file = false;
    s.active = true;
    return true;
}

size_t Decompressor::decode_output(uint8_t* buffer, size_t capacity) {
    DecoderState& s = *s_;
    if (!s.active || s.ended) return 0;
    size_t n;
    switch (s.technique) {
    case TECH_STORE:
        n = s.stored_output(buffer, capacity);
        break;
    case TECH_LZ77:
        n = s.lz_output(buffer, capacity);
        break;
    case TECH_V20:
        n = s.v20_output(buffer, capacity);
        break;
    default:
        report_unknown_method();
        s.ended = true;
        return 0;
    }
    if (n == 0) return 0;
    s.delivered += n;
    s.crc = crc_update(s.crc, buffer, n);
    return n;
}

void Decompressor::close_decoder() {
    DecoderState& s = *s_;
    s.ring_memory.reset();
    s.input_memory.reset();
    s.ring = nullptr;
    s.mask = 0;
    s.ring_bits = 0;
    s.open = false;
    s.active = false;
}

uint32_t Decompressor::crc() const {
    return s_->crc;
}

int Decompressor::dictionary_bits() const {
    return s_->open ? s_->ring_bits : 0;
}

uint64_t Decompressor::remaining() const {
    return s_->remaining;
}

void Decompressor::set_observer(OutputObserver* observer) {
    s_->observer = observer;
}
