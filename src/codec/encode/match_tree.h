// The match tree of the best levels: for each hash bucket of 5-byte groups a binary search
// tree of the window positions in it, ordered by the bytes that follow them.
//
// Each bucket's tree has its newest position at the root and older positions below, so one
// descent from the root meets the candidates nearest first; a candidate that matches longer
// than every one before it is reported, which yields, in one walk, the nearest match of every
// length. The descent is also the insertion: the new position becomes the root, and the nodes
// met are split into its two subtrees (those whose bytes sort below it and those above), the
// way the bytes compared along the path direct. A node matching as far as the comparison goes
// is replaced by the new position, which takes over its children, so runs and short periods
// keep the tree flat. The walk stops after `depth` nodes or at the first node beyond the
// distance limit (older nodes lie only below it): what hangs below is cut off.
//
// Links hold positions + 1 modulo 2^32 (0 = none); a link is only followed after its distance
// has been checked against the window, so old values never mislead a walk. Bytes the tree
// skips (the prefix a subtree shares) are checked again before a candidate is reported, so a
// reported match is always real even where positions were entered before all of their bytes
// were known.
#pragma once

#include "codec/encode/large_buffer.h"

#include <cstddef>
#include <cstdint>

struct TreeMatch {
    uint32_t len;
    uint32_t dist; // 1 = the byte before
};

class MatchTree {
  public:
    // Two links for each of the 2^bits positions of the window ring and 2^root_bits roots.
    bool allocate(int bits, int root_bits);
    void release();
    size_t memory_used() const { return links_.size() + roots_buf_.size(); }

    // The window ring (mirrored past its end by at least 260 bytes) and its mask.
    void attach(const uint8_t* window, uint32_t mask) {
        win_ = window;
        mask_ = mask;
    }
    // A walk meets at most `depth` nodes, and stops once `patience` nodes in a row have not
    // matched longer than an earlier one (in runs and records the trees grow deep while
    // nothing better lies below).
    void set_limits(int depth, int patience) {
        depth_ = depth;
        patience_ = patience;
    }
    // Empties every tree / the tree of one bucket (a stream restarts).
    void clear();
    void clear_root(uint32_t bucket) { roots_[bucket] = 0; }
    uint32_t* roots() { return roots_; }
    void prefetch_root(uint32_t bucket) const { __builtin_prefetch(&roots_[bucket]); }
    // The links and first bytes of the root that a walk for position p would meet first.
    void prefetch_root_node(uint64_t p, uint32_t bucket) const {
        const uint32_t node = roots_[bucket];
        if (node) prefetch_node(uint32_t(p) & mask_, uint32_t(p) + 1 - node, 0);
    }

    // Walks the tree of bucket `bucket` for stream position `p`, comparing at most `max`
    // bytes, with candidates at distances up to `limit`, within the walk limits; with
    // `enter`, p becomes the bucket's root (`max` must then be the same for every position
    // entered, so that all are placed by the same rule). With `out`, the matches longer than
    // any nearer one (at least 2 bytes) are stored there, shortest first, at most `room` of
    // them (the longest kept); returns their number.
    int insert(uint64_t p, uint32_t bucket, uint32_t max, uint32_t limit, TreeMatch* out, int room,
               bool enter);

  private:
    // Fetches the links and the bytes (from offset `skip`) of the node at distance `d` from
    // the position at ring offset `r`.
    void prefetch_node(uint32_t r, uint32_t d, uint32_t skip) const {
        const uint32_t xr = (r - d) & mask_;
        __builtin_prefetch(son_ + 2 * size_t(xr));
        __builtin_prefetch(win_ + xr + skip);
    }
    int find(uint64_t p, uint32_t bucket, uint32_t max, uint32_t limit, TreeMatch* out,
             int room) const;

    LargeBuffer links_, roots_buf_;
    uint32_t* son_ = nullptr;
    const uint8_t* win_ = nullptr;
    uint32_t mask_ = 0;
    uint32_t* roots_ = nullptr;
    int depth_ = 1;
    int patience_ = 1;
};
