// The fast parse of levels 1 to 3: the match finder's work for the quick levels, with small
// tables that stay in the processor's caches.
//
// The window is the same ring as the full match finder's (2^B bytes, the first bytes mirrored
// past its end, every distance at most 2^B - 1024). Four tables point into it. The bucket
// table, keyed on the first 6 bytes of a position, holds in one bucket (32 or 64 bytes, within
// one cache line) the 8 or 16 newest positions of the keys that share it, newest first, each
// with 8 more bits of its key beside it: one fetch brings every candidate, and a candidate of
// another key costs no read of the window. A near table keyed on 4 bytes and a triple table
// keyed on 3 bytes hold the newest position for the short matches, and a far table keyed on
// 32 bytes, filled at every 4th position, finds the copy of a whole passage even where its
// words are common; near and far entries carry 8 key bits as well. A search tries the four
// recent distances (the format codes those without distance bits, from 2 or 3 bytes on), the
// far candidate, the near and triple candidates and a few bucket candidates, newest first;
// after each improvement the walk moves to the bucket of the bytes that end the best match,
// as any longer match must contain them. Scores weigh length against distance bits. The
// tables of the next position are fetched (and its keys kept) while one is searched, and
// those of the position after a match while the match is coded. Level 1 keeps its bucket
// table at 1 MiB: a larger one left the nearer caches and made text slower.
//
// Every level looks one position further before it takes a match (a later match that scores
// better wins, however long the first); the levels differ in the table sizes and in the
// number of candidates walked (each walks more where the recent matches are long, as on
// text). A match grows backwards over the literals held back; its positions are entered
// into the near and triple tables (those in the middle of a long match every second one)
// and every 4th of them and its last 8 into the buckets; over data where nothing matches the
// steps grow longer.
//
// Decisions never look further than LOOKAHEAD bytes past a position and depend only on the
// bytes and the calls so far, never on how the caller split the input: the same stream comes
// out for any piece sizes and any number of threads. A stream restart clears what the stream
// touched; primed history is entered sparsely except for its newest part, so that a job
// edge costs little.
#pragma once

#include "codec/encode/block_encoder.h"
#include "codec/encode/large_buffer.h"

#include <cstddef>
#include <cstdint>

class FastParser {
  public:
    using DistanceHook = void (*)(void* context, uint32_t distance, uint64_t history,
                                  uint32_t limit);

    static bool handles(int level) { return level >= 1 && level <= 3; }

    // Allocates the window and tables for `level` (1..3) and dictionary exponent `bits`
    // (15..22); false (nothing kept) when the memory budget refuses.
    bool begin(int level, int bits);
    void end();
    bool active() const { return win_ != nullptr; }

    void set_encoder(BlockEncoder* encoder) { enc_ = encoder; }
    void set_distance_hook(DistanceHook hook, void* context) {
        hook_ = hook;
        hook_context_ = context;
    }

    // As MatchFinder: a new stream, a file start, a job start, the newest window bytes,
    // parsing, the end of a stretch, and bytes added to the window without coding.
    void start_stream();
    void begin_file();
    void begin_job();
    size_t copy_recent(uint8_t* out, size_t n) const;
    void parse(const uint8_t* data, size_t n);
    void finish_parse();
    void prime_window(const uint8_t* data, size_t n);

    size_t memory_used() const;
    int hash_bits() const { return hash_bits_; }
    uint64_t cleared_entries() const { return cleared_; }

  private:
    struct Found {
        uint32_t len;
        uint32_t dist;
        int rep; // recent distance index, -1 for a new distance
        int score;
    };

    template <int W, bool TAIL> void run(uint64_t limit);
    template <bool TAIL> void run_to(uint64_t limit);
    template <int W, bool TAIL> Found search(uint64_t p, uint32_t maxd);
    void append(const uint8_t* data, size_t n);
    template <int W> void index_resume_ways();
    void index_resume();
    void reset_walk();
    template <int W, bool TAIL> void insert(uint64_t p, bool bucket = true);
    void prefetch_search(uint64_t p);
    void emit_literals(uint64_t from, uint64_t to);
    void emit_match(uint64_t p, uint32_t len, uint32_t dist, int rep);
    uint32_t bucket_index(uint64_t h) const;
    uint32_t bucket_tag(uint64_t h) const;
    uint32_t bucket_at(uint64_t p) const;
    template <int W> uint32_t* bucket_of(uint64_t h) const;
    void list_recent();
    uint32_t maxd(uint64_t p) const;

    uint32_t n_ = 0;        // ring size 2^B
    uint32_t mask_ = 0;     // 2^B - 1
    int hash_bits_ = 0;     // 2^hash_bits_ buckets
    int ways_ = 0;          // of ways_ entries each (8 or 16)
    int bucket_shift_ = 64; // 64 - hash_bits_
    int depth_ = 0;
    int lazy_ = 0;
    int accel_ = 0;
    int lazy_margin_ = 0;
    uint32_t bucket_mask_ = 0; // bucket step - 1 (see BUCKET_EDGE)
    int long_depth_ = 0;
    int walk_ = 0;             // candidates walked now: depth_ or long_depth_
    uint32_t mean_length_ = 0; // running mean of the match lengths, << MEAN_SHIFT

    LargeBuffer window_buf_, tables_buf_;
    uint8_t* win_ = nullptr;
    uint32_t* buckets_ = nullptr; // 6-byte keys
    uint32_t* far_ = nullptr;     // 32-byte keys
    uint32_t* near_ = nullptr;    // 4-byte keys
    uint32_t* triple_ = nullptr;  // 3-byte keys

    BlockEncoder* enc_ = nullptr;
    DistanceHook hook_ = nullptr;
    void* hook_context_ = nullptr;

    // Stream positions, from the start of the stream.
    uint64_t end_ = 0;       // bytes in the window
    uint64_t cur_ = 0;       // next position to search
    uint64_t anchor_ = 0;    // first byte not yet emitted
    uint64_t miss_from_ = 0; // end of the last match (the skip step grows from here)
    uint64_t inserted_ = 0;  // positions below this are in the tables (or skipped for good)
    // Positions before a resume point whose bytes reached past the data when the parse
    // stopped (or that were primed) are entered when the parse resumes: from `resume_from`
    // up to `resume_to`.
    bool resume_ = false;
    uint64_t resume_from_ = 0;
    uint64_t resume_to_ = 0;

    // The keys of the position whose tables were fetched last (all ones: none).
    uint64_t next_pos_ = ~uint64_t(0);
    uint64_t next_hash6_ = 0;
    uint64_t next_far_hash_ = 0;

    uint32_t rep_[RECENT_DISTANCES] = {};
    // The indices of rep_ a search tries: each distinct value once, at its first index.
    uint8_t recent_index_[RECENT_DISTANCES] = {};
    int recent_n_ = 0;
    uint64_t cleared_ = 0;
};
