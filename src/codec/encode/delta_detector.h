// The DELTA detector: decides whether a stretch of input is a table with a fixed record
// period that codes better DELTA-filtered, and how long that stretch is.
//
// 0. Text (see text_probe.h) is a table only when a quarter of its first bytes equal the one
//    a record width back, and twice as many as equal their neighbour; other text has no
//    DELTA block, sound signature or not.
// 1. Period: over the first 2048 bytes, for each distance d = 1..63 count the bytes whose
//    value last occurred exactly d bytes earlier; the period is the most frequent d.
// 2. Quick test: a small LZ77 pass with a table keyed by two bytes counts 8 per literal or
//    match start (literals at their order-0 entropy); matches below distance 64 vote for
//    their distance. Where more than a fifth of the bytes recur at the period, D is the
//    voted distance. Dense data (above 7 bits a byte in that pass: sound samples and other
//    numeric series whose bytes hardly recur although their differences are small) tries
//    the voted and recurrence periods, 2, 4, 8, 12 and twice and thrice the voted one, and
//    takes the D whose filtered pass counts least; sound data that is neither tries the
//    voted and recurrence periods only. Other data has no DELTA block (bytes of an order-0
//    cost at most 7 bits cannot be dense: no LZ77 pass is run for them). Unless the file
//    is sound data, the filtered pass must count less than the plain one.
// 3. Judging: pieces of about 2048 bytes (whole records) are estimated plain and filtered:
//    a greedy LZ77 parse with 3-byte hashing over the piece and the 2048 bytes before it
//    (one running parse over the whole block for each of the two, so that the bytes before
//    a piece are hashed once; a short tail at the block's limit goes with the block),
//    literals priced by their order-0 entropy in the piece, matches by their distance. Pieces
//    join the block while the filtered estimate is lower, up to 65535 bytes in all; a text
//    piece that is no table ends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class DeltaDetector {
  public:
    DeltaDetector();
    ~DeltaDetector();
    // p[0..n) the data from the examined offset to the piece's end, with `before` bytes of
    // the piece in front of p. True with the block's length (a multiple of d) and distance.
    bool detect(const uint8_t* p, size_t n, size_t before, bool sound, uint32_t& length,
                uint32_t& d);

    // Whether the last detect failed clearly: its LZ77 estimates found the filtered bytes an
    // eighth or more dearer than the plain ones.
    bool clear_miss() const { return clear_miss_; }

    // Estimated bits, in sixteenths, of plain LZ77 for b[history..history+n) after the
    // `history` bytes before it.
    uint32_t plain_estimate(const uint8_t* b, size_t history, size_t n) {
        return estimate(b, history, n);
    }

  private:
    uint32_t quick_count(const uint8_t* b, size_t n, uint32_t* votes);
    uint32_t estimate(const uint8_t* b, size_t history, size_t n);

    // A greedy LZ77 estimate over consecutive pieces of one buffer.
    struct Running {
        int32_t table[4096]; // the estimates' hash size
        uint32_t last_dist = 0;
        // Forgets all and hashes every second position of b[from..to).
        void start(const uint8_t* b, size_t from, size_t to);
        // Estimated bits, in sixteenths, of b[from..to) after what came before.
        uint32_t piece(const uint8_t* b, size_t from, size_t to);
    };

    std::vector<int32_t> table_;
    std::vector<uint8_t> filtered_; // the filtered bytes of a block and the history before it
    std::unique_ptr<Running> plain_run_, delta_run_;
    bool clear_miss_ = false;
};

// Longest DELTA block the encoder writes (readers of the older rule fill at most 65535).
inline constexpr uint32_t MAX_DELTA_BLOCK = 65535;
