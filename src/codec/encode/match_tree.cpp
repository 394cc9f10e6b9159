// The match tree: one descent per position finds the nearest match of every length and
// enters the position (see match_tree.h).
#include "codec/encode/match_tree.h"

#include "codec/encode/common_length.h"

#include <algorithm>
#include <cstring>

namespace {

// Distance limit from which a walk fetches the children of the nodes it meets.
constexpr uint32_t FAR_SPAN = uint32_t(1) << 21;

// What a walk keeps as it meets nodes: the candidates handed out (each longer than the one
// before, the longest kept when `room` runs out) and how many nodes in a row brought no
// longer common length.
struct WalkState {
    uint32_t best = 1;
    uint32_t longest = 0;
    int stale = 0;
    int found = 0;

    // A node at distance d whose bytes x share `len` bytes with s (the first `skip` of them
    // taken from the bounds, so checked before the node counts as a match).
    inline void meet(uint32_t len, uint32_t d, uint32_t skip, const uint8_t* x, const uint8_t* s,
                     TreeMatch* out, int room) {
        if (len > longest) {
            longest = len;
            stale = 0;
        } else {
            stale++;
        }
        if (out && len > best && (skip == 0 || std::memcmp(x, s, skip) == 0)) {
            best = len;
            if (found == room) found--; // keep the longest
            out[found++] = {len, d};
        }
    }
};

} // namespace

bool MatchTree::allocate(int bits, int root_bits) {
    release();
    if (!links_.allocate((size_t(2) << bits) * sizeof(uint32_t)) ||
        !roots_buf_.allocate((size_t(1) << root_bits) * sizeof(uint32_t))) {
        release();
        return false;
    }
    son_ = reinterpret_cast<uint32_t*>(links_.data());
    roots_ = reinterpret_cast<uint32_t*>(roots_buf_.data());
    return true;
}

void MatchTree::release() {
    links_.reset();
    roots_buf_.reset();
    son_ = nullptr;
    roots_ = nullptr;
}

void MatchTree::clear() {
    std::memset(roots_, 0, roots_buf_.size());
}

// The search without entering p: the same walk, changing nothing.
int MatchTree::find(uint64_t p, uint32_t bucket, uint32_t max, uint32_t limit, TreeMatch* out,
                    int room) const {
    int depth = depth_;
    const uint32_t cur = uint32_t(p) + 1;
    const uint32_t r = uint32_t(p) & mask_;
    const uint8_t* s = win_ + r;
    uint32_t node = roots_[bucket];
    uint32_t len0 = 0, len1 = 0;
    WalkState w;
    for (;;) {
        const uint32_t d = cur - node;
        if (node == 0 || d == 0 || d > limit || depth-- <= 0 || w.stale > patience_) break;
        const uint32_t xr = (r - d) & mask_;
        const uint32_t* pair = son_ + 2 * size_t(xr);
        const uint8_t* x = win_ + xr;
        const uint32_t skip = std::min(len0, len1);
        const uint32_t len = skip + common_length(x + skip, s + skip, max - skip);
        w.meet(len, d, skip, x, s, out, room);
        if (len >= max) break;
        if (x[len] < s[len]) {
            node = pair[1];
            len1 = len;
        } else {
            node = pair[0];
            len0 = len;
        }
    }
    return w.found;
}

int MatchTree::insert(uint64_t p, uint32_t bucket, uint32_t max, uint32_t limit, TreeMatch* out,
                      int room, bool enter) {
    if (!enter) return out ? find(p, bucket, max, limit, out, room) : 0;
    int depth = depth_;
    const uint32_t cur = uint32_t(p) + 1;
    const uint32_t r = uint32_t(p) & mask_;
    const uint8_t* s = win_ + r;
    uint32_t node = roots_[bucket];
    roots_[bucket] = cur;
    // ptr1: where the next node sorting below p goes; ptr0: the next one sorting above.
    uint32_t* ptr1 = son_ + 2 * size_t(r);
    uint32_t* ptr0 = ptr1 + 1;
    uint32_t len0 = 0, len1 = 0; // common lengths with the nearest bounds above and below
    // Where the tree spans megabytes of links its nodes are mostly not in the caches: only
    // there are the children fetched ahead (elsewhere the fetches cost more than they save).
    const bool far = limit >= FAR_SPAN;
    WalkState w;
    for (;;) {
        const uint32_t d = cur - node;
        if (node == 0 || d == 0 || d > limit || depth-- <= 0 || w.stale > patience_) {
            *ptr0 = *ptr1 = 0;
            break;
        }
        const uint32_t xr = (r - d) & mask_;
        uint32_t* pair = son_ + 2 * size_t(xr);
        const uint8_t* x = win_ + xr;
        // Both children are read before the bytes are compared, and their links fetched
        // while the compare waits for this node's bytes: the walk waits for memory at every
        // node, and so it waits once per node. (A link of position q + 1 sits at ring offset
        // q; a link that is 0 or out of reach fetches a harmless line.)
        const uint32_t lo = pair[0], hi = pair[1];
        if (far) {
            __builtin_prefetch(son_ + 2 * size_t((lo - 1) & mask_));
            __builtin_prefetch(son_ + 2 * size_t((hi - 1) & mask_));
        }
        const uint32_t skip = std::min(len0, len1);
        // The next positions' walks mostly meet the nodes after these (text repeats): fetch
        // the links of the nodes eight and sixteen positions on (the next two cache lines), so
        // those walks find them at hand.
        __builtin_prefetch(son_ + 2 * size_t((xr + 8) & mask_));
        __builtin_prefetch(son_ + 2 * size_t((xr + 16) & mask_));
        // Every node between the two bounds shares the shorter of their common lengths.
        const uint32_t len = skip + common_length(x + skip, s + skip, max - skip);
        w.meet(len, d, skip, x, s, out, room);
        if (len >= max) {
            // Equal as far as compared: p takes the node's place and children.
            *ptr1 = lo;
            *ptr0 = hi;
            break;
        }
        if (x[len] < s[len]) {
            *ptr1 = node;
            ptr1 = pair + 1;
            node = hi;
            len1 = len;
        } else {
            *ptr0 = node;
            ptr0 = pair;
            node = lo;
            len0 = len;
        }
    }
    return w.found;
}
