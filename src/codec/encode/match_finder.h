// The match finder: turns the bytes of the LZ77 block modes into literals, matches at new
// distances and matches at one of the four recent distances, and hands them to the block
// encoder.
//
// The window is a ring of 2^B bytes whose first bytes are mirrored past its end, so byte
// comparisons never wrap. Four indexes point into it: an exact 2-byte table, an overlapping
// 3-byte table, a hashed 4-byte table, and hashed 5-byte chains whose heads count their live
// entries. Entries expire 1024 positions at a time, oldest first, by lowering the counts, so a
// walk of at most `count` links never leaves the window and the 1024 oldest positions stay
// out of reach (every distance is at most 2^B - 1024). A walk may start on the rarest 5-byte
// group that any longer match must contain, and moves to the group that ends each new best
// match when that chain is shorter than the budget left.
//
// Levels 1 to 3 hand all of this to the fast parse (fast_parse.h), whose small tables stay in
// the caches. Parsing here: levels 4 and 5 by default find the cheapest path through all
// candidate matches of a stretch of up to 4096 positions, pricing symbols from the statistics of
// the blocks being written; with that switched off they decide one position late, comparing the
// two alternatives with cheap probes a match further on (the simple rule kept beside it was
// that of levels 1 and 2 before they had the fast parse). Every position is indexed once, in
// order; positions whose bytes reach past the known data are indexed when the data arrive (a
// later stretch or the next file of a solid stream).
#pragma once

#include "codec/encode/block_encoder.h"

#include <cstddef>
#include <cstdint>

struct MatchFinderImpl;
class FastParser;

class MatchFinder {
  public:
    MatchFinder();
    ~MatchFinder();
    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

    // Allocates the window and tables for `level` (1..5) and dictionary exponent `bits`
    // (15..22) from the memory budget; the chain table width is lowered down to 18 bits when
    // memory is short. False (nothing kept) when they cannot be had.
    bool begin_compression(int level, int bits);
    void end_compression();
    bool active() const;

    // The encoder that receives the symbols.
    void set_encoder(BlockEncoder* encoder);
    // A stream that does not continue the previous one: the window restarts at position 0
    // and the table entries of the positions used so far are cleared.
    void start_stream();
    // A file body starts: the recent distances become four zeros.
    void begin_file();
    // A job that continues a stream whose recent distances this parse does not know: they
    // become unknown (never matched) until its own matches replace them.
    void begin_job();
    // The same as start_stream() followed by prime_window() of the last `history` bytes of
    // the window, done in place where the index allows (the match tree of levels 4 and 5):
    // false when the caller must do those two steps. Only between stretches.
    bool restart_primed(size_t history);
    // Copies the last `n` bytes of the window (at most the bytes in it) to `out`; returns the
    // number copied.
    size_t copy_recent(uint8_t* out, size_t n) const;
    // Appends bytes and parses all but the look-ahead tail.
    void parse(const uint8_t* data, size_t n);
    // Parses the tail and emits the pending match (end of an LZ77 stretch or of a file).
    void finish_parse();
    // Appends bytes that are not coded by this parse (a stored file of a solid stream, the
    // earlier data of a solid archive): they can be matched later. Only between stretches.
    void prime_window(const uint8_t* data, size_t n);

    void set_optimal_parse(bool on);
    // The optimal parse takes a match of at least `length` as it is (0: the level's own
    // length). Between stretches; DELTA blocks, full of long runs, use a shorter one.
    void set_long_match(uint32_t length);
    using DistanceHook = void (*)(void* context, uint32_t distance, uint64_t history,
                                  uint32_t limit);
    void set_distance_hook(DistanceHook hook, void* context);

    // Bytes of memory taken from the budget.
    size_t memory_used() const;
    // Chain table width in use.
    int hash_bits() const;
    // Table entries cleared by stream restarts so far (restarts clear in proportion to the
    // data they follow).
    uint64_t cleared_entries() const;

  private:
    MatchFinderImpl* m_;
    FastParser* fast_ = nullptr; // levels 1 to 3
};

// Per-level parameters.
struct LevelParameters {
    int search_budget;
    int lazy_budget;
    int probe_budget;
    bool cost_probe; // levels 3..5
};
LevelParameters level_parameters(int level);
// Width K of the chain table for a level and dictionary exponent.
int chain_hash_bits(int level, int bits);
