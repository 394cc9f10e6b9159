// The Decompressor. Every technique writes into one dictionary ring whose contents and write
// position carry over to the next file of a solid archive. The ring holds 2^B bytes and a
// guard of 64 more, so that the few bytes a match copy may write past its end are never
// among the 2^B that a distance can reach.
//
// LZ77 output step: the target is the caller's capacity less a 259-byte reserve (and at most
// the bytes still owed and 2^B - 259); main symbols are decoded and executed in one pass
// into the ring until the target is reached (a match may run past it by up to 258 bytes).
// decode_view then shows the new bytes where they are, decode_output copies them out.
//
// The copy loop: the main table's entries carry, beside the code length, everything a
// symbol means (literal byte; for a match its kind, the number of extra distance bits, the
// base distance and the base length; for a recent distance also its length symbol when that
// code lies within the same lookup), so a symbol costs one lookup. The bit register is
// topped up to 56 bits once per round, enough for a whole match (main code, 21 extra bits,
// length code) or a literal followed by anything. A step that stays clear of the ring's end
// writes through a plain pointer; matches are copied 16 (or 8) bytes at a time, running up
// to 15 bytes past their end. The short stretch across the ring's end wraps at every write
// and copies byte by byte.
//
// The block-mode driver (TECH_V20): every mode switch read ends the step, and the driver goes
// on in the new mode. In MODE_EXE each step's output is copied out of the ring and its call
// and jump operands turned back into relative form; an opcode whose operand is not complete
// at the step's end waits for the next step. A DELTA block is decoded into the carry buffer
// up to its announced length exactly, summed, put back in row order in a buffer of its own
// (any length, a last row shorter than the distance included) and delivered from there. The next
// DELTA block's switch follows the last one's bytes, so a DELTA mode without an announced block
// decodes plainly until the switch (or the file's end) comes. decode_view shows plain stretches in
// the ring and filtered ones in a side buffer.
//
// The SOUND and PIC modes (sound_decoder.h, pic_decoder.h) decode straight from the bit
// reader into the caller's buffer; their bytes are then appended to the ring. Every switch
// into one of them starts a fresh stretch, and the LZ77 mode after one starts a new block.
//
// Damaged streams stay bounded: a refused code-length set or the main symbol above the
// alphabet delivers the rest of the request as zeros and ends the file; a stream that runs
// out of packed data ends the file; output never exceeds the unpacked size. (Over-subscribed
// sets and bit patterns no code covers are not damage: the table walk decodes them.)
#include "codec/decode/decompressor.h"

#include "codec/decode/bit_reader.h"
#include "codec/decode/block_filters.h"
#include "codec/decode/huffman.h"
#include "codec/decode/lz_format.h"
#include "codec/decode/pic_decoder.h"
#include "codec/decode/sound_decoder.h"
#include "common/crc.h"
#include "platform/mapped_buffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/mman.h>

namespace {

constexpr int MIN_RING_BITS = 10;
constexpr int MAX_RING_BITS = 22;
constexpr uint32_t GROUP_SYMBOLS = 1024; // symbols between checks for exhausted input (2^k)
constexpr uint32_t MAX_DELTA_LENGTH = 65536;
constexpr size_t CARRY_SIZE = MAX_DELTA_LENGTH + OUTPUT_RESERVE;
// The side view of filtered output (EXE steps): 256 KiB a step, so that the engine writes
// large pieces (the page cache takes them in large folios; 64 KiB was 3.5% slower on machine
// code).
constexpr size_t VIEW_SIZE = 262144 + OUTPUT_RESERVE;
// A DELTA block in row order. A damaged stream's last match may run past the announced
// length by up to 258 bytes: those bytes are part of the block as decoded, so the rows
// have room for them too.
constexpr size_t ROWS_SIZE = CARRY_SIZE;
constexpr size_t SMALL_REQUEST = OUTPUT_RESERVE + 16; // room for a step and held-back bytes
// The buffers beside the ring share its mapping, in front of it: the packed input, then the
// carry buffer, the side view and the rows. Where the ring gets huge pages, so do they (a
// fresh small page costs about as much as clearing 80 KiB here, and they are touched in
// every v2.0 operation); elsewhere their pages are only touched when used.
constexpr size_t CARRY_BUFFERS = CARRY_SIZE + VIEW_SIZE + ROWS_SIZE;
constexpr size_t AUX_SIZE = (BitReader::PIECE + CARRY_BUFFERS + 4095) & ~size_t(4095);

static_assert(MAIN_TABLE_BITS == 11 && LENGTH_TABLE_BITS == 11);
constexpr int LOOKUP_SHIFT = 64 - MAIN_TABLE_BITS; // the lookup bits at the register's top
constexpr uint32_t ORDER_START = 0xE4;             // slots 0, 1, 2, 3 from the newest

// The recent distances are four slots and their order from the newest, four 2-bit fields.
// Using the distance of age r (a new distance: r = 3, the oldest slot, which then takes the
// new value) makes it the newest and moves the r newer ones back one place. RECENT_NEXT[order
// * 4 + r] is the new order | (the slot used << 8).
struct RecentNext {
    uint16_t next[256 * 4];
    constexpr RecentNext() : next() {
        for (uint32_t ord = 0; ord < 256; ord++) {
            for (uint32_t r = 0; r < 4; r++) {
                const uint32_t shift = 2 * r;
                const uint32_t f = (ord >> shift) & 3;
                const uint32_t low = (ord << 2) & ((4u << shift) - 1); // fields 0..r-1, moved
                const uint32_t high = ord & (0xFCu << shift) & 0xFF;   // fields r+1..3
                next[ord * 4 + r] = uint16_t((high | low | f) | f << 8);
            }
        }
    }
};
constexpr RecentNext RECENT_NEXT;

// Main table entries. A literal is (byte << 8) | length, below 0x10000. Every other entry:
//   bits 0-5   the bits a lookup consumes: the code length, and for a new distance also its
//              k extra bits (one shift then passes both, with no sum on the way)
//   bits 8-12  extra distance bits k
//   bits 16-17 base length - 2      bit 18     new distance (else recent, or special)
//   bit 19     special (mode switch; with bit 20 also: symbol 284, above the alphabet)
//   bit 20     new distance value 0 (symbol 260): the base 2^k = 1 less one
//   bits 21-22 how many recent distances age by one (3 for a new distance, r for recent r)
//   bit 23     set in every entry that is not a literal
//   bit 15     folded: a recent-distance match whose length code lies within the lookup
//              bits too; bits 0-5 then give both codes' length, bits 24-31 the length symbol
constexpr uint32_t ENTRY_MATCH = 1u << 23;
constexpr uint32_t ENTRY_FOLDED = 1u << 15;
constexpr uint32_t ENTRY_NEW = 1u << 18;
constexpr uint32_t ENTRY_SPECIAL = 1u << 19;
constexpr uint32_t ENTRY_LESS_ONE = 1u << 20;
constexpr uint32_t ENTRY_CORRUPT = ENTRY_MATCH | ENTRY_SPECIAL | ENTRY_LESS_ONE; // symbol 284
constexpr uint32_t ENTRY_CONSUMED = 63;                                          // bits 0-5

constexpr uint32_t main_entry(int symbol, int length) {
    const uint32_t len = uint32_t(length);
    if (symbol < 256) return uint32_t(symbol) << 8 | len;
    if (symbol < SYM_NEW_DISTANCE) {
        const int r = symbol - SYM_FIRST_RECENT;
        return ENTRY_MATCH | uint32_t(recent_distance_base(r) - 2) << 16 | uint32_t(r) << 21 | len;
    }
    if (symbol <= SYM_LAST_DISTANCE) {
        const int k = distance_extra_bits(symbol);
        const uint32_t base = uint32_t(1) << k;
        const uint32_t value = symbol == SYM_NEW_DISTANCE ? 0 : base;
        return ENTRY_MATCH | ENTRY_NEW | uint32_t(new_distance_base(value) - 2) << 16 | 3u << 21 |
               (symbol == SYM_NEW_DISTANCE ? ENTRY_LESS_ONE : 0) | uint32_t(k) << 8 |
               (len + uint32_t(k));
    }
    if (symbol == SYM_MODE_SWITCH) return ENTRY_MATCH | ENTRY_SPECIAL | len;
    return ENTRY_CORRUPT;
}

// Builds the main table from the lengths of symbols 0..last (false: the code is refused). The
// runs cover the whole table (entries no code covers decode literal 0). The length table
// `length_entry` is built already: a recent-distance entry whose following bits hold a whole
// length code is folded.
bool build_main_table(const HuffmanTable& lengths, int last, uint32_t* entry,
                      const uint16_t* length_entry) {
    CodeRun runs[MAX_CODE_RUNS];
    const int n = code_runs(lengths, last, runs);
    if (n < 0) return false;
    constexpr uint32_t FULL = 1u << MAIN_TABLE_BITS;
    uint32_t p = 0;
    for (int k = 0; k < n; k++) {
        const CodeRun& run = runs[k];
        const uint32_t e = main_entry(run.symbol, run.length);
        if (run.symbol >= SYM_FIRST_RECENT && run.symbol < SYM_NEW_DISTANCE) {
            for (uint32_t i = run.first; i < run.first + run.count; i++) {
                // The bits behind the code are known up to the lookup's end; the length code
                // is known when every completion of them decodes alike (a table of one
                // symbol covers fewer entries than its one-bit code suggests). Equal ends
                // mean equal entries throughout: a code's run is aligned to its size, and
                // the uncovered entries (symbol 0 again) follow the last run.
                const uint32_t j = (i << run.length) & (FULL - 1);
                const uint16_t le = length_entry[j];
                const uint32_t both = run.length + (le & 15u);
                const uint32_t ls = le >> 4;
                const bool fold = (le & 15) != 0 && both <= MAIN_TABLE_BITS && ls < 256 &&
                                  length_entry[j + (1u << run.length) - 1] == le;
                entry[i] = fold ? (e & ~ENTRY_CONSUMED) | ENTRY_FOLDED | ls << 24 | both : e;
            }
        } else {
            std::fill_n(entry + p, run.count, e);
        }
        p += run.count;
    }
    return true;
}

template <size_t N> inline void copy_bytes(uint8_t* d, const uint8_t* s) {
    uint8_t t[N];
    std::memcpy(t, s, N);
    std::memcpy(d, t, N);
}

// Bytes a match copy may write behind the match's end (garbage that the following output
// overwrites). The ring is this much (and more) larger than its dictionary, so that those
// bytes are never among the ones a distance can still reach.
constexpr uint32_t COPY_OVERRUN = 15;
constexpr uint32_t RING_GUARD = 64;

// Copies a match of `len` (2..259) bytes to `d` from `gap` bytes before it, as an ascending
// byte copy would (an overlapping copy repeats the pattern). Up to COPY_OVERRUN bytes behind
// the match's end may be overwritten; they lie inside the ring.
inline void copy_near(uint8_t* d, uint32_t gap, uint32_t len) {
    const uint8_t* s = d - gap;
    // Each piece reads only bytes at least `gap` behind the ones it writes (which are final
    // once the pieces before it are written), or, for a match not longer than its distance,
    // bytes of which only those before `d` are kept.
    if (gap >= 16 || gap >= len) [[likely]] {
        uint32_t k = 0;
        do {
            copy_bytes<16>(d + k, s + k);
            k += 16;
        } while (k < len);
        return;
    }
    if (gap >= 8) {
        uint32_t k = 0;
        do {
            copy_bytes<8>(d + k, s + k);
            k += 8;
        } while (k < len);
        return;
    }
    if (gap == 1) {
        std::memset(d, s[0], len);
        return;
    }
    for (uint32_t k = 0; k < len; k++) d[k] = s[k];
}

// Ring position `p` moved on by `n` (both below the ring's size).
inline uint32_t ring_add(uint32_t p, uint32_t n, uint32_t size) {
    const uint32_t q = p + n;
    return q >= size ? q - size : q;
}

// Copies a match of `len` (2..259) bytes from `dist` bytes back to ring position `p`, where
// source and destination may wrap around the ring's end.
inline void copy_match(uint8_t* ring, uint32_t size, uint32_t p, uint32_t dist, uint32_t len) {
    if (dist > size) dist %= size; // only a damaged stream reaches beyond the ring
    const uint32_t src = p >= dist ? p - dist : p + size - dist;
    if (src < p && p + len + COPY_OVERRUN <= size) {
        copy_near(ring + p, p - src, len); // `p - src`: the distance within the ring
        return;
    }
    if (p + len <= size && src + len <= size && src >= p) {
        // The source lies ahead (a distance close to the ring size): the ascending copy reads
        // only bytes it has not yet written, as a move does.
        std::memmove(ring + p, ring + src, len);
        return;
    }
    uint32_t from = src;
    for (uint32_t k = 0; k < len; k++) {
        ring[p] = ring[from];
        p = p + 1 == size ? 0 : p + 1;
        from = from + 1 == size ? 0 : from + 1;
    }
}

// Where the copy loop writes. Linear: a pointer that the step never takes near the ring's
// end, so that no write wraps (a match source still may). Wrapping: a position wrapped at
// every write, for the short stretch across the ring's end.
struct LinearOutput {
    uint8_t* const ring;
    const uint32_t size;
    uint8_t* out;
    uint8_t* const stop;
    LinearOutput(uint8_t* r, uint32_t n, uint32_t pos, uint32_t target)
        : ring(r), size(n), out(r + pos), stop(r + pos + target) {}
    bool more() const { return out < stop; }
    void literal(uint8_t b) { *out++ = b; }
    void match(uint32_t dist, uint32_t len) {
        const uint32_t p = uint32_t(out - ring);
        if (dist <= p) [[likely]]
            copy_near(out, dist, len);
        else
            copy_match(ring, size, p, dist, len);
        out += len;
    }
    uint32_t position() const { return uint32_t(out - ring); }
    uint32_t written(uint32_t start) const { return uint32_t(out - ring) - start; }
};

struct WrappingOutput {
    uint8_t* const ring;
    const uint32_t size;
    uint32_t p;
    uint32_t done = 0;
    const uint32_t target;
    WrappingOutput(uint8_t* r, uint32_t n, uint32_t pos, uint32_t t)
        : ring(r), size(n), p(pos), target(t) {}
    bool more() const { return done < target; }
    void literal(uint8_t b) {
        ring[p] = b;
        p = p + 1 == size ? 0 : p + 1;
        done++;
    }
    void match(uint32_t dist, uint32_t len) {
        copy_match(ring, size, p, dist, len);
        p = ring_add(p, len, size);
        done += len;
    }
    uint32_t position() const { return p; }
    uint32_t written(uint32_t) const { return done; }
};

} // namespace

struct DecoderState {
    // Buffers of the operation.
    // The dictionary ring, zero as mapped; the part an operation will fill can be given huge
    // pages.
    MappedBuffer ring_memory; // the buffers of AUX_SIZE, then the ring
    uint8_t* input = nullptr; // BitReader::PIECE bytes of packed input
    uint8_t* ring = nullptr;
    uint32_t size = 0; // the ring's size: 2^B and RING_GUARD bytes
    uint32_t pos = 0;  // ring write position
    int ring_bits = 0;
    bool open = false;
    bool first_file = true;
    OutputObserver* observer = nullptr;

    // The current file.
    PackedSource* source = nullptr;
    uint8_t technique = TECH_STORE;
    bool active = false;       // begin_file succeeded
    bool ended = false;        // decoding stopped early (damage, unsupported mode)
    bool ended_output = false; // nothing more is delivered (v2.0 driver)
    uint64_t remaining = 0;
    uint64_t delivered = 0;
    uint32_t view_from = 0; // decoded ring bytes not yet shown (decode_view)
    uint32_t view_left = 0;
    uint32_t crc = CRC_START;
    CodecError error = CODEC_OK; // the last failure, until take_error

    // The LZ77 stream.
    BitReader reader;
    HuffmanTable main_table; // its code lengths (the lookups are in main_entry)
    HuffmanTable length_table;
    uint32_t main_entry[1 << MAIN_TABLE_BITS] = {};
    // The recent distances: four slots, and their order from the newest in 2-bit fields.
    uint32_t slot[RECENT_DISTANCES] = {};
    uint32_t order = ORDER_START;
    uint32_t block_left = 0;
    uint8_t mode = MODE_LZ77;
    uint8_t previous_mode = MODE_LZ77;
    uint8_t delta_distance = 0;
    uint32_t delta_length = 0;
    uint8_t exe_flag = 0;
    uint32_t switches = 0;      // mode switches read in this file (TECH_V20)
    bool delta_pending = false; // a DELTA switch was read whose block has not started

    // The v2.0 filters: the carry buffer holds a DELTA block while it is delivered; the
    // last bytes of an EXE step wait in `exe_held` for the rest of an operand.
    // CARRY_SIZE bytes, then the side view's VIEW_SIZE, then the rows' ROWS_SIZE.
    uint8_t* carry = nullptr;
    bool delta_active = false; // a DELTA block is being delivered
    uint32_t delta_total = 0;  // its length T
    uint32_t delta_done = 0;   // bytes of it delivered
    uint8_t delta_sum = 0;     // the running byte, per file
    uint8_t exe_held_bytes[8] = {};
    uint32_t exe_held = 0;
    const uint8_t* side_from = nullptr; // decoded bytes in the side view not yet shown
    // The SOUND and PIC modes, and the switch that entered the current stretch of them.
    std::unique_ptr<SoundDecoder> sound;
    std::unique_ptr<PicDecoder> pic;
    uint32_t stretch_switch = 0;
    size_t side_left = 0;

    DecoderState() {
        main_table.configure(MAIN_SYMBOLS, MAIN_LAST_LIMIT, MAIN_TABLE_BITS);
        length_table.configure(LENGTH_SYMBOLS, LENGTH_LAST_LIMIT, LENGTH_TABLE_BITS);
    }

    uint32_t ring_size() const { return size; }
    // Bytes of a v2.0 file that are decoded but not yet delivered.
    bool v20_pending() const { return !ended_output && (delta_active || exe_held); }
    // The v2.0 filters are at work (the output is not the ring's bytes as they stand).
    bool filtering() const { return mode != MODE_LZ77 || delta_active || exe_held; }

    // Appends bytes to the ring (only the last 2^B matter when there are more).
    void ring_append(const uint8_t* data, size_t n) {
        if (n > ring_size()) {
            const size_t skip = n - ring_size();
            pos = uint32_t((pos + skip) % ring_size());
            data += skip;
            n = ring_size();
        }
        size_t first = std::min<size_t>(n, ring_size() - pos);
        std::memcpy(ring + pos, data, first);
        std::memcpy(ring, data + first, n - first);
        pos = n > first ? uint32_t(n - first) : ring_add(pos, uint32_t(first), size);
    }

    // Copies `n` ring bytes starting at `from` (wrapping) to `out`.
    void ring_copy_out(uint32_t from, uint8_t* out, size_t n) const {
        size_t first = std::min<size_t>(n, ring_size() - from);
        std::memcpy(out, ring + from, first);
        std::memcpy(out + first, ring, n - first);
    }
    // A technique or block mode this build cannot decode: the file ends here.
    void report_unknown_method() { error = CODEC_UNKNOWN_METHOD; }

    size_t stored_output(uint8_t* out, size_t capacity);
    size_t lz_output(uint8_t* out, size_t capacity);
    size_t v20_output(uint8_t* out, size_t capacity);
    size_t exe_step(uint8_t* out, size_t capacity, bool filter, uint64_t base);
    bool delta_start();
    size_t delta_deliver(uint8_t* out, size_t n);
    size_t sound_pic_step(uint8_t* out, size_t room);
    size_t stored_step(size_t limit);
    size_t lz_step(size_t limit);
    size_t v20_step(size_t limit);
    // Hands out the next contiguous part of the pending bytes.
    size_t show(const uint8_t*& data) {
        const uint32_t n = std::min(view_left, ring_size() - view_from);
        data = ring + view_from;
        view_from = ring_add(view_from, n, size);
        view_left -= n;
        return n;
    }
    void observe_ring(uint32_t from, uint32_t n) const {
        if (!observer || n == 0) return;
        const uint32_t first = std::min(n, ring_size() - from);
        observer->observe(ring + from, first);
        if (n > first) observer->observe(ring, n - first);
    }
    template <class Output> uint32_t copy_loop(uint32_t target);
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
    // The length table first: the main table folds length codes into its entries.
    const int last = read_length_set(reader, main_table);
    if (last < 0) return false;
    if (!read_code_lengths(reader, length_table)) return false;
    if (!build_main_table(main_table, last, main_entry, length_table.entry)) return false;
    block_left = reader.read_bits(BLOCK_COUNT_BITS);
    return true;
}

template <class Output> uint32_t DecoderState::copy_loop(uint32_t target) {
    const uint32_t start = pos;
    Output o(ring, size, start, target);
    uint32_t left = block_left;
    uint32_t ord = order;
    BitReader::Local in(reader);
    bool damaged = false;

    while (o.more()) {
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
        // The lookup takes bits that are there already (13 or more at the top of a round:
        // a match consumes at most 43 of the 56 a refill leaves, two literals 22), so it need
        // not wait for the refill's load.
        uint32_t e = main_entry[in.bits() >> LOOKUP_SHIFT];
        in.refill(); // 56 bits or more
        left--;
        if (e < ENTRY_MATCH) {
            in.consume(e & ENTRY_CONSUMED);
            o.literal(uint8_t(e >> 8));
            // A second symbol fits in the bits left (11 + 11 + 21 + 11 of 56).
            if (!o.more() || (left & (GROUP_SYMBOLS - 1)) == 0) continue;
            left--;
            e = main_entry[in.bits() >> LOOKUP_SHIFT];
            if (e < ENTRY_MATCH) {
                in.consume(e & ENTRY_CONSUMED);
                o.literal(uint8_t(e >> 8));
                continue;
            }
            // A match after the literal: the register is topped up again, so that after its
            // up to 43 bits the next round's lookup still finds 13.
            in.refill();
        }
        if (e & ENTRY_SPECIAL) [[unlikely]] {
            if (e == ENTRY_CORRUPT) {
                damaged = true; // the symbol above the alphabet
                break;
            }
            in.consume(e & ENTRY_CONSUMED);
            const uint8_t new_mode = uint8_t(in.read_bits(MODE_BITS));
            if (new_mode == MODE_DELTA) {
                delta_distance = uint8_t(in.read_bits(DELTA_DISTANCE_BITS));
                delta_length = in.read_bits(DELTA_LENGTH_BITS);
            } else if (new_mode == MODE_EXE) {
                exe_flag = uint8_t(in.read_bits(EXE_FLAG_BITS));
            }
            // A plain LZ77 stream has no modes; a switch there is read and passed over. In a
            // v2.0 stream every switch ends the step (a DELTA switch announces a new block
            // even when DELTA is in force already).
            if (technique != TECH_V20) continue;
            mode = new_mode;
            if (new_mode == MODE_DELTA) delta_pending = true;
            switches++;
            break;
        }
        uint32_t fresh = 0;
        uint32_t ls;
        if (e & ENTRY_FOLDED) {
            // A recent distance with its length code in the same lookup.
            in.consume(e & ENTRY_CONSUMED);
            ls = e >> 24;
        } else {
            // The code, then k extra distance bits (none for recent distances), then the
            // length code.
            // The extra bits are the low k of the `total` bits the lookup consumes.
            const uint64_t bits = in.bits();
            const unsigned total = e & ENTRY_CONSUMED;
            const unsigned k = (e >> 8) & 31;
            const uint32_t extra = uint32_t((bits >> 1) >> (63 - total)) & ((1u << k) - 1);
            in.consume(total);
            fresh = (uint32_t(1) << k) - ((e >> 20) & 1) + extra;
            const uint16_t le = length_table.entry[in.bits() >> LOOKUP_SHIFT];
            in.consume(le & 15);
            ls = le >> 4;
            if (ls >= uint32_t(LENGTH_SYMBOLS)) [[unlikely]] {
                damaged = true;
                break;
            }
        }
        // The used distance becomes the newest; the `age` more recent ones move back one
        // place (a new distance takes the oldest slot: all of them move).
        const uint32_t step = RECENT_NEXT.next[ord * 4 + ((e >> 21) & 3)];
        const uint32_t f = step >> 8;
        ord = step & 0xFF;
        const uint32_t is_new = 0u - ((e >> 18) & 1);
        const uint32_t v = (fresh & is_new) | (slot[f] & ~is_new);
        slot[f] = v;
        const uint32_t len = 2 + ((e >> 16) & 3) + ls;
        o.match(v + 1, len);
    }

    in.store();
    block_left = left;
    order = ord;
    uint32_t written = o.written(start);
    uint32_t p = o.position();
    if (damaged) {
        // The rest of the request becomes zeros; the file's decoding ends here.
        ended = true;
        while (written < target) {
            uint32_t n = std::min(target - written, ring_size() - p);
            std::memset(ring + p, 0, n);
            p = ring_add(p, n, size);
            written += n;
        }
    }
    pos = p;
    return written;
}

size_t DecoderState::lz_step(size_t limit) {
    if (ended || limit < OUTPUT_RESERVE) return 0;
    uint64_t target = std::min<uint64_t>(limit - OUTPUT_RESERVE, remaining);
    target = std::min<uint64_t>(target, ring_size() - RING_GUARD - OUTPUT_RESERVE);
    if (target == 0) return 0;
    const uint32_t start = pos;
    // A step that stays clear of the ring's end writes through a plain pointer; one that
    // would come near it is cut there, or (a short stretch) runs with wrapping positions.
    constexpr uint32_t CLEAR = OUTPUT_RESERVE + 16;
    constexpr uint32_t SHORT_STRETCH = 4096;
    const uint32_t room = ring_size() - start;
    const bool linear = room >= CLEAR + SHORT_STRETCH || room >= target + CLEAR;
    if (linear)
        target = std::min<uint64_t>(target, room - CLEAR);
    else
        target = std::min<uint64_t>(target, SHORT_STRETCH);
    uint32_t n = linear ? copy_loop<LinearOutput>(uint32_t(target))
                        : copy_loop<WrappingOutput>(uint32_t(target));
    if (n > remaining) {
        // A damaged stream's last match ran past the file's end: keep the file's size.
        n = uint32_t(remaining);
        pos = ring_add(start, n, size);
    }
    observe_ring(start, n);
    remaining -= n;
    view_from = start;
    view_left = n;
    return n;
}

size_t DecoderState::lz_output(uint8_t* out, size_t capacity) {
    const size_t n = lz_step(capacity);
    ring_copy_out(view_from, out, n);
    view_left = 0;
    return n;
}

size_t DecoderState::stored_step(size_t limit) {
    const size_t want = size_t(std::min<uint64_t>({limit, remaining, ring_size() - pos}));
    size_t got = 0;
    while (got < want) {
        size_t n = source->read_packed(ring + pos + got, want - got);
        if (n == 0) {
            ended = true; // the packed data end before the file does
            break;
        }
        got += n;
    }
    if (got == 0) return 0;
    observe_ring(pos, uint32_t(got));
    view_from = pos;
    view_left = uint32_t(got);
    pos = ring_add(pos, uint32_t(got), size);
    remaining -= got;
    return got;
}

// Modes 0 and 2: the bytes held back by the last EXE step, then one LZ77 output step; in
// mode 2 the operands are made relative again, and an opcode near the end whose operand is
// not complete waits for the next step (unless the file has no more bytes to come).
size_t DecoderState::exe_step(uint8_t* out, size_t capacity, bool filter, uint64_t base) {
    const size_t moved = exe_held;
    std::memcpy(out, exe_held_bytes, moved);
    exe_held = 0;
    const size_t n = lz_step(capacity - moved);
    ring_copy_out(view_from, out + moved, n);
    view_left = 0;
    const size_t total = moved + n;
    if (!filter || total == 0) return total;
    const bool final = remaining == 0 || ended;
    const size_t keep = exe_decode(out, total, uint32_t(base), exe_flag, final);
    // Held back only when the step brought new bytes (else the file has ended early).
    if (keep < total && n > 0) {
        exe_held = uint32_t(total - keep);
        std::memcpy(exe_held_bytes, out + keep, exe_held);
        return keep;
    }
    if (keep < total) exe_decode(out, total, uint32_t(base), exe_flag, true);
    return total;
}

// A DELTA block starts: its bytes are decoded into the carry buffer up to the announced
// length exactly (a switch read meanwhile changes the mode as usual), summed, and then
// delivered column by column. A distance of 0 or a length above 65536 is corrupt data.
bool DecoderState::delta_start() {
    delta_pending = false;
    const uint32_t d = delta_distance;
    const uint32_t want = delta_length;
    delta_length = 0;
    if (d == 0 || want > MAX_DELTA_LENGTH) {
        ended = true;
        return false;
    }
    // The differences stay in the ring (they are what later matches copy). A block that lies
    // in one stretch of a ring much larger than it is summed and put in row order from there;
    // otherwise its pieces are gathered in the carry buffer first.
    const uint32_t start = pos;
    bool in_ring = ring_size() >= 2 * CARRY_SIZE;
    uint32_t held = 0;
    while (held < want) {
        const uint32_t seen = switches;
        const size_t n = lz_step(want - held + OUTPUT_RESERVE);
        const size_t first = std::min<size_t>(n, ring_size() - view_from);
        if (in_ring && (view_from != start + held || first < n)) {
            in_ring = false;
            std::memmove(carry, ring + start, held); // the pieces so far, unwrapped
        }
        if (!in_ring) {
            std::memcpy(carry + held, ring + view_from, first);
            std::memcpy(carry + held + first, ring, n - first);
        }
        view_left = 0;
        held += uint32_t(n);
        if (n == 0 && switches == seen) break; // the file or its packed data ended
    }
    const uint8_t* block = in_ring ? ring + start : carry;
    delta_sum_rows(block, held, d, carry + CARRY_SIZE + VIEW_SIZE, delta_sum);
    delta_total = held;
    delta_done = 0;
    delta_active = held > 0;
    return true;
}

size_t DecoderState::delta_deliver(uint8_t* out, size_t n) {
    n = std::min<size_t>(n, delta_total - delta_done);
    std::memcpy(out, carry + CARRY_SIZE + VIEW_SIZE + delta_done, n);
    delta_done += uint32_t(n);
    if (delta_done == delta_total) delta_active = false;
    return n;
}

// A SOUND or PIC step: a switch into one of them starts a stretch (fresh models; PIC reads
// its geometry). The bytes go to the ring as well. A switch read ends the stretch, and an
// LZ77 mode that follows starts with a new block. Damage (a refused table or geometry, or the
// packed data ended) ends the file's output: the CRC check reports it.
size_t DecoderState::sound_pic_step(uint8_t* out, size_t room) {
    ModeSwitch sw;
    size_t n = 0;
    if (reader.exhausted()) {
        sw.damaged = true;
    } else if (mode == MODE_PIC) {
        if (stretch_switch != switches) {
            stretch_switch = switches;
            if (!pic) pic.reset(new PicDecoder);
            if (!pic->start(reader)) sw.damaged = true;
        }
        if (!sw.damaged) n = pic->output(reader, out, room, remaining, sw);
    } else {
        if (!sound) sound.reset(new SoundDecoder);
        if (stretch_switch != switches) {
            stretch_switch = switches;
            sound->start(mode);
        }
        const size_t want = size_t(std::min<uint64_t>(room & ~size_t(3), remaining));
        n = sound->output(reader, out, want, sw);
    }
    ring_append(out, n);
    if (observer && n) observer->observe(out, n);
    remaining -= n;
    if (sw.damaged) {
        ended = true;
        ended_output = true;
    } else if (sw.read) {
        mode = sw.mode;
        if (mode == MODE_DELTA) {
            delta_distance = sw.delta_distance;
            delta_length = sw.delta_length;
            delta_pending = true;
        } else if (mode == MODE_EXE) {
            exe_flag = sw.exe_flag;
        }
        switches++;
        block_left = 0;
    }
    return n;
}

// The block-mode driver: fills `out` from the current mode until it is nearly full, a mode
// this build cannot decode is met, or the file ends. A step that only reads a mode switch
// delivers nothing and the driver goes on; modes above 7 produce nothing.
size_t DecoderState::v20_output(uint8_t* out, size_t capacity) {
    size_t total = 0;
    while (total < capacity && !ended_output) {
        const size_t room = capacity - total;
        if (delta_active) {
            total += delta_deliver(out + total, room);
            continue;
        }
        if (mode == MODE_DELTA || mode > MODE_EXE) {
            // Bytes an EXE step held back are delivered as they are when no EXE step follows.
            if (exe_held) {
                const size_t n = std::min<size_t>(exe_held, room);
                std::memcpy(out + total, exe_held_bytes, n);
                std::memmove(exe_held_bytes, exe_held_bytes + n, exe_held - n);
                exe_held -= uint32_t(n);
                total += n;
                continue;
            }
        }
        if (mode == MODE_DELTA && delta_pending) {
            if (!delta_start()) break;
            continue;
        }
        if (mode >= MODE_SOUND_8 && mode <= MODE_PIC) {
            const uint32_t seen = switches;
            const size_t n = sound_pic_step(out + total, room);
            total += n;
            if (n == 0 && switches == seen) break;
            continue;
        }
        if (mode > MODE_PIC) break; // produces nothing
        // Modes 0 and 2, and a DELTA mode whose next block is not announced yet (its switch
        // follows the last block's bytes): an LZ77 output step.
        if (room < OUTPUT_RESERVE + 1 + exe_held) break;
        const uint32_t seen = switches;
        const uint64_t before = remaining;
        const size_t n = exe_step(out + total, room, mode == MODE_EXE, delivered + total);
        total += n;
        // A step may deliver nothing and still progress: it read a switch, or decoded bytes
        // that wait for the rest of an operand.
        if (n == 0 && switches == seen && remaining == before) break;
    }
    return total;
}

size_t DecoderState::v20_step(size_t limit) {
    // Plain LZ77 stretches are shown where they lie in the ring; filtered ones go through
    // the side view.
    for (;;) {
        if (filtering()) break;
        const uint32_t seen = switches;
        const size_t n = lz_step(limit);
        if (n != 0 || switches == seen) return n;
    }
    if (delta_active && !ended_output) {
        // A DELTA block is shown where its rows lie.
        side_from = carry + CARRY_SIZE + VIEW_SIZE + delta_done;
        side_left = delta_total - delta_done;
        delta_done = delta_total;
        delta_active = false;
        return side_left;
    }
    uint8_t* view = carry + CARRY_SIZE;
    const size_t n = v20_output(view, VIEW_SIZE);
    side_from = view;
    side_left = n;
    return n;
}

Decompressor::Decompressor() : s_(new DecoderState) {}

Decompressor::~Decompressor() {
    delete s_;
}

bool Decompressor::open_decoder(int b_wanted) {
    close_decoder();
    DecoderState& s = *s_;
    s.error = CODEC_OK;
    int b = std::clamp(b_wanted, MIN_RING_BITS, MAX_RING_BITS);
    bool ok = true;
    // The budget counts the input and the ring, as ever; the carry buffers were never
    // counted there.
    while (ok && !s.ring_memory.allocate(AUX_SIZE + (size_t(1) << b) + RING_GUARD,
                                         BitReader::PIECE + (size_t(1) << b) + RING_GUARD)) {
        if (b == MIN_RING_BITS) ok = false;
        b--;
    }
    if (!ok) {
        s.error = CODEC_NO_MEMORY;
        return false;
    }
    s.input = s.ring_memory.data();
    s.carry = s.input + BitReader::PIECE;
    s.ring = s.ring_memory.data() + AUX_SIZE;
    s.size = (uint32_t(1) << b) + RING_GUARD;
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
    s.error = CODEC_OK;
    if (!s.open) return false;
    s.source = &source;
    s.technique = file.technique;
    s.remaining = file.unpacked_size;
    s.delivered = 0;
    s.view_left = 0;
    s.crc = CRC_START;
    if (file.technique == TECH_LZ77 || file.technique == TECH_V20) {
        if (10 + (file.parameter & 15) > s.ring_bits) {
            s.error = CODEC_DICTIONARY_TOO_LARGE;
            return false;
        }
        s.reader.start(&source, s.input, BitReader::PIECE);
        s.block_left = 0;
        s.mode = s.previous_mode = MODE_LZ77;
        s.delta_distance = 0;
        s.delta_length = 0;
        s.exe_flag = 0;
        s.switches = 0;
        s.delta_pending = s.delta_active = false;
        s.delta_sum = 0;
        s.exe_held = 0;
        s.stretch_switch = 0;
        if (s.pic) s.pic->release();
    }
    s.ended_output = false;
    s.side_left = 0;
    if (!solid_archive || s.first_file) s.pos = 0;
    std::fill_n(s.slot, RECENT_DISTANCES, 0u);
    s.order = ORDER_START;
    s.first_file = false;
    s.active = true;
    return true;
}

size_t Decompressor::decode_output(uint8_t* buffer, size_t capacity) {
    DecoderState& s = *s_;
    if (!s.active) return 0;
    if (s.view_left) {
        // Bytes decode_view has not shown yet come first.
        const size_t n = std::min<size_t>(s.view_left, capacity);
        s.ring_copy_out(s.view_from, buffer, n);
        s.view_from = ring_add(s.view_from, uint32_t(n), s.size);
        s.view_left -= uint32_t(n);
        s.delivered += n;
        s.crc = crc_update(s.crc, buffer, n);
        return n;
    }
    if (s.side_left) {
        const size_t n = std::min(s.side_left, capacity);
        std::memcpy(buffer, s.side_from, n);
        s.side_from += n;
        s.side_left -= n;
        s.delivered += n;
        s.crc = crc_update(s.crc, buffer, n);
        return n;
    }
    if (s.ended && !s.v20_pending()) return 0;
    size_t n;
    switch (s.technique) {
    case TECH_STORE:
        n = s.stored_output(buffer, capacity);
        break;
    case TECH_LZ77:
        n = s.lz_output(buffer, capacity);
        break;
    case TECH_V20:
        if (capacity >= OUTPUT_RESERVE + 1 && capacity < SMALL_REQUEST && s.filtering()) {
            // Too little room for an EXE step with held-back bytes: decode into the side
            // view and hand out a part.
            if (s.v20_step(capacity) == 0) return 0;
            n = std::min(s.side_left, capacity);
            std::memcpy(buffer, s.side_from, n);
            s.side_from += n;
            s.side_left -= n;
            break;
        }
        n = s.v20_output(buffer, capacity);
        break;
    default:
        s.report_unknown_method();
        s.ended = true;
        return 0;
    }
    if (n == 0) return 0;
    s.delivered += n;
    s.crc = crc_update(s.crc, buffer, n);
    return n;
}

size_t Decompressor::decode_view(size_t limit, const uint8_t*& data) {
    DecoderState& s = *s_;
    data = nullptr;
    if (!s.active) return 0;
    if (s.side_left) {
        data = s.side_from;
        const size_t n = std::min(s.side_left, limit);
        s.side_from += n;
        s.side_left -= n;
        s.delivered += n;
        s.crc = crc_update(s.crc, data, n);
        return n;
    }
    if (s.view_left == 0) {
        if (s.ended && !s.v20_pending()) return 0;
        size_t n;
        switch (s.technique) {
        case TECH_STORE:
            n = s.stored_step(limit);
            break;
        case TECH_LZ77:
            n = s.lz_step(limit);
            break;
        case TECH_V20:
            n = s.v20_step(limit);
            break;
        default:
            s.report_unknown_method();
            s.ended = true;
            return 0;
        }
        if (n == 0) return 0;
        if (s.side_left) {
            data = s.side_from;
            const size_t k = std::min(s.side_left, limit);
            s.side_from += k;
            s.side_left -= k;
            s.delivered += k;
            s.crc = crc_update(s.crc, data, k);
            return k;
        }
    }
    const size_t n = s.show(data);
    s.delivered += n;
    s.crc = crc_update(s.crc, data, n);
    return n;
}

void Decompressor::close_decoder() {
    DecoderState& s = *s_;
    s.ring_memory.reset();
    s.input = nullptr;
    s.carry = nullptr;
    s.ring = nullptr;
    s.size = 0;
    s.ring_bits = 0;
    s.open = false;
    s.active = false;
}

CodecError Decompressor::take_error() {
    const CodecError e = s_->error;
    s_->error = CODEC_OK;
    return e;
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

void Decompressor::expect_output(uint64_t bytes) {
    // Clearing a huge page costs about as much as a hundred small page faults: worth it only
    // for a ring that will be filled well beyond that.
    constexpr uint64_t WORTH_HUGE_PAGES = 512 * 1024;
    if (s_->open && bytes >= WORTH_HUGE_PAGES)
        s_->ring_memory.advise_huge(
            size_t(std::min<uint64_t>(AUX_SIZE + bytes, AUX_SIZE + s_->ring_size())));
}

void Decompressor::set_observer(OutputObserver* observer) {
    s_->observer = observer;
}
