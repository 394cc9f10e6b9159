// Match finder: window, indexes, search, lazy parse and optimal parse (see match_finder.h).
#include "codec/encode/match_finder.h"

#include "codec/encode/common_length.h"

#include "codec/encode/fast_parse.h"
#include "codec/encode/large_buffer.h"
#include "codec/encode/match_tree.h"
#include "codec/encode/text_probe.h"
#include "common/crc.h"
#include "platform/memory_budget.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t LOOKAHEAD = 522;    // known bytes after a position before it is parsed
constexpr uint32_t WRITE_AHEAD = 1000; // input copied at most this far ahead of the parse
constexpr uint32_t GUARD = 1024;       // oldest positions kept out of every search
constexpr uint32_t MIRROR = 2048;      // ring bytes repeated past its end
constexpr uint32_t NOT_INSERTED = 0xFFFFFFFFu;
constexpr uint32_t PAIR_SIZE = 65536;
constexpr uint32_t TRIPLE_SIZE = 269536;
constexpr int QUAD_BITS = 18;
constexpr uint32_t QUAD_MASK = (1u << QUAD_BITS) - 1;
constexpr int MIN_HASH_BITS = 18;
constexpr int PREFETCH_DISTANCE = 12; // positions
constexpr uint32_t HASH_CACHE = 2048; // recent positions whose 4-byte hash is kept

constexpr int OPT_SEGMENT = 4096; // positions of one optimal-parse stretch
constexpr int OPT_NODES = OPT_SEGMENT + MAX_MATCH + 2;
constexpr int MAX_CANDIDATES = 64;
// Candidates a position hands to the optimal parse at most (the table ones and the chain's or
// tree's); the longest are kept when more qualify.
constexpr int OUT_CANDIDATES = MAX_CANDIDATES + 3;
constexpr int32_t INFINITE_COST = 0x7FFFFFFF; // path costs stay far below it
constexpr int PRICE_SCALE = 16;               // prices in 1/16 bit
constexpr int TREE_DEPTH_BEST = 128;          // match-tree nodes one descent may walk, level 5
constexpr int TREE_DEPTH_GOOD = 48;           // level 4
constexpr int TREE_PATIENCE_BEST = 48;        // nodes in a row without a longer match, level 5
constexpr int TREE_PATIENCE_GOOD = 24;        // level 4
constexpr int TREE_ROOT_BITS = 18;            // match-tree buckets (5-byte hash)
// Level 5 takes a match of this length as it is when its bytes look like text, and orders its
// match tree by this many bytes. In text such a match is nearly always the path the parse
// would have chosen, and skipping the positions it covers keeps rep0 for what follows, which
// saves more than the rarer better splits would; in binary data (tables, padding) only the
// longest match is taken as it is.
constexpr uint32_t TEXT_LONG_MATCH_BEST = 192;
// A long match taken as it is uses the longest recent distance when that reaches to within
// this many bytes of the longest new one: its distance costs next to nothing, and it stays
// the newest for the matches that follow (in repeated passages the next one continues it).
constexpr uint32_t RECENT_PREFERENCE = 16;
// Level 5 takes a match at distance 1 of the longest length its symbol can code (257, short
// of MAX_MATCH, which only far distances reach) as it is when the run of one byte goes on for
// this many bytes: inside a long run every path is runs of that match, and parsing each of its
// positions costs a full tree walk and a pass over 257 lengths for nothing. (Runs shorter than
// this, such as the padding in tar records, are still parsed: there the join with what follows
// matters. At most LOOKAHEAD, the bytes known ahead of the parse.)
constexpr uint32_t LONG_RUN = 512;
static_assert(LONG_RUN <= LOOKAHEAD);

struct Head {
    uint32_t pos;
    uint32_t count;
};

// A found match. `dist` is the distance (1 = the byte before), the distance value is dist - 1.
struct Match {
    uint32_t len = 0;
    uint32_t dist = 0;
    int rep = -1;           // recent distance index, or -1 for a new distance
    int cost = 0;           // distance bits: bitlen(value), 0 for a recent distance
    uint32_t pair_dist = 0; // verified 2-byte candidate at this position (0 = none)
};

struct Candidate {
    uint32_t len;
    uint32_t dist;
};

inline int bitlen(uint32_t v) {
    return v ? 32 - __builtin_clz(v) : 0;
}
inline uint32_t rol(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Longest length a new-distance match of value v may have (its length symbol is at most 255).
inline uint32_t max_len_for_value(uint32_t v) {
    return 255u + uint32_t(new_distance_base(v));
}
inline bool codable_new(uint32_t len, uint32_t v) {
    return len >= uint32_t(new_distance_base(v));
}

} // namespace

LevelParameters level_parameters(int level) {
    switch (level) {
    case 1:
        return {16, 0, 0, false};
    case 2:
        return {34, 0, 0, false};
    case 3:
        return {70, 70, 14, true};
    case 4:
        return {140, 140, 28, true};
    default:
        return {400, 400, 80, true};
    }
}

int chain_hash_bits(int level, int bits) {
    static const int table[5][8] = {
        {18, 18, 18, 19, 19, 20, 20, 21}, {18, 18, 19, 19, 20, 20, 21, 21},
        {18, 19, 19, 20, 20, 21, 21, 21}, {19, 19, 20, 20, 21, 21, 21, 21},
        {19, 19, 20, 20, 21, 21, 21, 21},
    };
    level = std::clamp(level, 1, 5);
    bits = std::clamp(bits, 15, 22);
    return table[level - 1][bits - 15];
}

// A node of the optimal parse: how the cheapest path found so far arrives (its cost is kept
// apart, in an array of its own, so that a run of lengths is priced a vector at a time).
struct OptNode {
    uint16_t len;  // 1 = literal, else match length
    int8_t rep;    // recent index of the arriving match, -1 for a new distance
    uint32_t dist; // distance of a new-distance match
    uint32_t reps[RECENT_DISTANCES];
};

struct MatchFinderImpl {
    // Configuration.
    int level = 0;
    int bits = 0;
    uint32_t n = 0;    // ring size 2^B
    uint32_t mask = 0; // 2^B - 1
    int k = 0;         // chain table width
    uint32_t kmask = 0;
    LevelParameters lp{};
    bool optimal = false;
    uint32_t nice_len = 0;  // a match this long is taken as it is
    uint32_t text_long = 0; // and one this long whose bytes look like text
    // Levels 4 and 5 with the optimal parse find their candidates in a match tree instead of
    // the 5-byte chains; its roots take the place of the 4-byte table.
    bool want_optimal = true;
    bool use_tree = false;
    uint32_t tree_len = MAX_MATCH; // bytes the tree orders by
    MatchTree tree;
    uint64_t tree_next = 0;  // next position to enter into the tree
    uint64_t tree_floor = 0; // first position a restart in place keeps in reach

    // The three short tables share one buffer (pair, triple, quad), so it can be one huge page.
    LargeBuffer window_buf, tables_buf, heads_buf, links_buf, opt_buf;
    uint8_t* win = nullptr;
    uint32_t* pair = nullptr;
    uint32_t* triple = nullptr;
    uint32_t* quad = nullptr;
    Head* heads = nullptr;
    uint32_t* links = nullptr;
    OptNode* nodes = nullptr;
    int32_t* costs = nullptr; // path cost of each node (OPT_NODES + 4 entries)
    const uint32_t* T = nullptr;

    BlockEncoder* enc = nullptr;
    MatchFinder::DistanceHook hook = nullptr;
    void* hook_context = nullptr;

    // Stream positions (absolute, from the start of the stream).
    uint64_t end = 0;         // bytes in the window
    uint64_t cur = 0;         // next position to parse
    uint64_t hist = 0;        // first position of the history (always 0: a stream restarts)
    uint64_t index_next = 0;  // next position to enter into the indexes
    uint64_t next_expire = 0; // parse position of the next expiry step
    uint64_t prime_from = 0;  // first primed position still to be indexed
    bool primed = false;

    // Lazy parse state.
    bool have_prev = false;
    // The pending match and the one being searched live in two slots that swap roles, so a
    // match is never copied (a struct copy right after its fields were written stalls).
    Match slot[2];
    int prev_slot = 0;
    Match& pending() { return slot[prev_slot]; }
    uint32_t rep[RECENT_DISTANCES] = {};

    // Optimal parse state.
    bool opt_active = false;
    uint64_t opt_start = 0;
    int opt_i = 0;
    int opt_last = 0;
    uint32_t lit_price[256];
    uint32_t main_price[MAIN_SYMBOLS];
    uint32_t len_price[LENGTH_SYMBOLS];
    uint64_t price_blocks = ~uint64_t(0);
    int price_pending = -1;

    uint64_t cleared = 0; // table entries cleared by stream restarts

    // 4-byte hashes of the newest positions, computed once as the data arrive (every position
    // is hashed by its insertion, its search and the prefetch ahead of it).
    uint32_t hash_cache[HASH_CACHE];
    uint64_t hashed = 0; // positions below this (and at most HASH_CACHE back) are cached

    // ---- window ----------------------------------------------------------------------------

    uint32_t maxd(uint64_t p) const {
        uint64_t h = p - hist;
        return h < n - GUARD ? uint32_t(h) : n - GUARD;
    }

    void append(const uint8_t* data, size_t len) {
        while (len > 0) {
            uint32_t r = uint32_t(end & mask);
            size_t chunk = std::min<size_t>(len, n - r);
            std::memcpy(win + r, data, chunk);
            if (r < MIRROR) {
                size_t m = std::min<size_t>(chunk, MIRROR - r);
                std::memcpy(win + n + r, data, m);
            }
            end += chunk;
            data += chunk;
            len -= chunk;
        }
        if (end < 4) return;
        if (hashed + HASH_CACHE < end - 3) hashed = end - 3 - HASH_CACHE;
        for (; hashed < end - 3; hashed++)
            hash_cache[hashed & (HASH_CACHE - 1)] = hash4(win + (hashed & mask));
    }

    // hash4 of position p, whose 4 bytes are known.
    uint32_t h4_at(uint64_t p) const {
        if (p < hashed && hashed - p <= HASH_CACHE) return hash_cache[p & (HASH_CACHE - 1)];
        return hash4(win + (p & mask));
    }
    // Chain bucket of position p, whose 5 bytes are known.
    uint32_t h5_at(uint64_t p) const {
        return (h4_at(p) ^ rol(T[win[(p + 4) & mask]], 16)) & kmask;
    }

    uint32_t hash4(const uint8_t* b) const {
        return T[b[0]] ^ rol(T[b[1]], 4) ^ rol(T[b[2]], 8) ^ rol(T[b[3]], 12);
    }
    uint32_t hash5(const uint8_t* b) const { return (hash4(b) ^ rol(T[b[4]], 16)) & kmask; }

    // Lowers the live counts of the oldest 1024 positions each time the parse crosses a
    // multiple of 1024 once it has reached 2^B - 1024.
    void maybe_expire(uint64_t p) {
        if (use_tree) return; // the tree checks distances as it walks
        while (p >= next_expire) {
            uint64_t lo = next_expire + GUARD - n; // next_expire >= n - GUARD
            for (uint64_t x = lo; x < lo + GUARD; x++) {
                uint32_t r = uint32_t(x & mask);
                if (links[r] == NOT_INSERTED) continue;
                Head& h = heads[hash5(win + r)];
                if (h.count) h.count--;
            }
            next_expire += GUARD;
        }
    }

    // Enters position index_next into every index; its 5 bytes are known.
    void insert_next(bool pair_too = true, bool triple_too = true) {
        if (use_tree) {
            tree_insert_next(pair_too, triple_too);
            return;
        }
        uint64_t p = index_next;
        maybe_expire(p);
        uint32_t r = uint32_t(p & mask);
        const uint8_t* b = win + r;
        if (pair_too) pair[b[0] | b[1] << 8] = r;
        if (triple_too) triple[b[0] + 32u * b[2] + 1024u * b[1]] = r;
        const uint32_t h4 = h4_at(p);
        quad[h4 & QUAD_MASK] = r;
        Head& h = heads[(h4 ^ rol(T[b[4]], 16)) & kmask];
        links[r] = h.pos;
        h.pos = r;
        h.count++;
        index_next = p + 1;
        // Positions are indexed one after the other: fetch the table entries of a position a
        // few steps ahead, so the random accesses of several positions overlap. (Written out
        // here: in a function of its own the compiler may drop the prefetches as having no
        // effect.)
        const uint8_t* a = b + PREFETCH_DISTANCE;
        __builtin_prefetch(&pair[a[0] | a[1] << 8]);
        __builtin_prefetch(&triple[a[0] + 32u * a[2] + 1024u * a[1]]);
        const uint32_t g4 = h4_at(p + PREFETCH_DISTANCE);
        __builtin_prefetch(&quad[g4 & QUAD_MASK]);
        __builtin_prefetch(&heads[(g4 ^ rol(T[a[4]], 16)) & kmask]);
    }

    // ---- match tree (levels 4 and 5) ------------------------------------------------------
    //
    // With the tree the short tables hold stream positions + 1 (modulo 2^32, 0 = empty)
    // instead of ring offsets, so that an emptied entry is told from a position. A position
    // enters the tree only once the 260 bytes from it are known, so every position is placed
    // by the same full comparison whenever it is entered; positions nearer the end of a
    // stretch are searched without being entered, and entered when more data arrive. Entries
    // and nodes below `tree_floor` are out of reach (see restart_primed).

    // Empties the entries of a table below position `floor`.
    void sweep(uint32_t* table, size_t size, uint64_t floor) const {
        const uint32_t top = uint32_t(end);
        const uint32_t span = uint32_t(end - floor);
        for (size_t i = 0; i < size; i++) {
            const uint32_t v = table[i];
            if (v && top - (v - 1) > span) table[i] = 0;
        }
    }

    // The state of start_stream() followed by prime_window() of the last `h` bytes of the
    // window, reached in place: the entries and nodes those steps would not have are put out
    // of reach, the rest is what they would build.
    bool restart_primed(size_t h) {
        if (!use_tree || opt_active || cur != end || primed) return false;
        h = size_t(std::min<uint64_t>({h, end, n}));
        const uint64_t base = end - h;
        const uint64_t keep = h > n - 2 * GUARD ? end - (n - 2 * GUARD) : base;
        sweep(pair, PAIR_SIZE, std::max<uint64_t>(keep, end > 255 ? end - 255 : 0));
        sweep(triple, TRIPLE_SIZE, std::max<uint64_t>(keep, end > 32764 ? end - 32764 : 0));
        sweep(quad, size_t(1) << QUAD_BITS, keep);
        sweep(tree.roots(), size_t(1) << TREE_ROOT_BITS, keep);
        hist = base;
        tree_floor = keep;
        index_next = std::max(index_next, keep);
        tree_next = std::max(tree_next, keep);
        have_prev = false;
        price_blocks = ~uint64_t(0);
        return true;
    }

    // Distance of a table entry from p, 0 when it is empty or out of reach.
    uint32_t entry_dist(uint32_t v, uint64_t p, uint32_t limit) const {
        const uint32_t d = uint32_t(p) + 1 - v;
        return v && d && d <= limit ? d : 0;
    }

    uint32_t tree_bucket(uint64_t p) const { return h5_at(p); }

    uint32_t tree_limit(uint64_t p) const {
        // Nodes whose bytes the ring has overwritten are out of reach too (a safety net: the
        // window always holds every node within the distance limit).
        const uint64_t oldest = std::max<uint64_t>(tree_floor, end > n ? end - n : 0);
        return uint32_t(std::min<uint64_t>(maxd(p), p - std::min(p, oldest)));
    }

    // Enters every position up to `target` whose 260 bytes are known into the tree.
    void tree_catch_up(uint64_t target) {
        while (tree_next < target && tree_next + tree_len + 1 <= end) {
            const uint64_t q = tree_next++;
            // The root a few positions on and the node that the root of half as far on
            // names, so that their misses overlap this walk.
            tree.prefetch_root(tree_bucket(q + PREFETCH_DISTANCE / 2));
            tree.prefetch_root_node(q + PREFETCH_DISTANCE / 4,
                                    tree_bucket(q + PREFETCH_DISTANCE / 4));
            tree.insert(q, tree_bucket(q), tree_len, tree_limit(q), nullptr, 0, true);
        }
    }

    void tree_insert_next(bool pair_too, bool triple_too, bool catch_up = true) {
        const uint64_t p = index_next;
        const uint32_t v = uint32_t(p) + 1;
        const uint8_t* b = win + (p & mask);
        if (pair_too) pair[b[0] | b[1] << 8] = v;
        if (triple_too) triple[b[0] + 32u * b[2] + 1024u * b[1]] = v;
        quad[h4_at(p) & QUAD_MASK] = v;
        index_next = p + 1;
        if (catch_up) tree_catch_up(index_next);
    }

    // The candidates at p for the optimal parse, Pareto-best (longer needs farther): the
    // short tables, then one descent of the tree. Indexes p.
    int collect_tree(uint64_t p, Candidate* out) {
        const uint32_t pr = uint32_t(p & mask);
        const uint8_t* s = win + pr;
        const uint64_t rem = end - p;
        const uint32_t max = max_at(p);
        const uint32_t limit = tree_limit(p);
        Candidate all[2 * MAX_CANDIDATES + 3];
        int na = 0;
        // Table candidates first (looked up before p replaces them).
        if (rem >= 2 && max >= 2) {
            const uint32_t d = entry_dist(pair[s[0] | s[1] << 8], p, std::min(limit, 256u));
            const uint8_t* c = win + ((pr - d) & mask);
            if (d && c[0] == s[0] && c[1] == s[1]) all[na++] = {common_length_wide(c, s, max), d};
        }
        if (rem >= 3 && max >= 3) {
            const uint32_t d =
                entry_dist(triple[s[0] + 32u * s[2] + 1024u * s[1]], p, std::min(limit, 8192u));
            const uint8_t* c = win + ((pr - d) & mask);
            if (d && std::memcmp(c, s, 3) == 0) all[na++] = {common_length_wide(c, s, max), d};
        }
        uint32_t h4 = 0;
        if (rem >= 5 && max >= 4) {
            h4 = h4_at(p);
            const uint32_t d = entry_dist(quad[h4 & QUAD_MASK], p, limit);
            const uint8_t* c = win + ((pr - d) & mask);
            if (d && std::memcmp(c, s, 4) == 0) all[na++] = {common_length_wide(c, s, max), d};
        }
        if (p == index_next && rem >= 5) tree_insert_next(true, true, false);
        tree_catch_up(p);
        if (rem >= PREFETCH_DISTANCE + 5) {
            // The table entries and tree root of a position a few steps ahead, and the node
            // that root names half as far ahead, so that their misses overlap this work.
            const uint8_t* a = s + PREFETCH_DISTANCE;
            __builtin_prefetch(&pair[a[0] | a[1] << 8]);
            __builtin_prefetch(&triple[a[0] + 32u * a[2] + 1024u * a[1]]);
            const uint32_t g4 = h4_at(p + PREFETCH_DISTANCE);
            __builtin_prefetch(&quad[g4 & QUAD_MASK]);
            tree.prefetch_root((g4 ^ rol(T[a[4]], 16)) & kmask);
            const uint64_t q = p + PREFETCH_DISTANCE / 2;
            tree.prefetch_root_node(q, tree_bucket(q));
        }
        if (rem >= 5 && max >= 5) {
            TreeMatch found[MAX_CANDIDATES];
            const bool enter = tree_next == p && p + tree_len + 1 <= end;
            if (enter) tree_next = p + 1;
            const uint32_t tmax = std::min(max, tree_len);
            const int nf =
                tree.insert(p, tree_bucket(p), tmax, limit, found, MAX_CANDIDATES, enter);
            for (int i = 0; i < nf; i++) {
                uint32_t len = found[i].len;
                if (len >= tmax && tmax < max) {
                    // The tree orders by the first tree_len bytes only: the rest is measured.
                    const uint8_t* c = win + ((pr - found[i].dist) & mask);
                    len = tmax + common_length_wide(c + tmax, s + tmax, max - tmax);
                }
                all[na++] = {len, found[i].dist};
            }
            if (!enter) {
                // Near the end of the data the positions not yet in the tree (at most 259)
                // are compared one by one.
                uint32_t best = 4;
                int added = 0;
                for (uint64_t q = p; q-- > tree_next && added < MAX_CANDIDATES;) {
                    const uint32_t d = uint32_t(p - q);
                    if (d > limit) break;
                    const uint8_t* c = win + ((pr - d) & mask);
                    if (c[best] != s[best]) continue;
                    const uint32_t len = common_length_wide(c, s, max);
                    if (len > best) {
                        best = len;
                        all[na++] = {len, d};
                        added++;
                        if (len >= max) break;
                    }
                }
            }
        }
        // Sort by length (nearest first within a length), then keep, from the longest down,
        // each candidate nearer than every longer one.
        std::sort(all, all + na, [](const Candidate& a, const Candidate& b) {
            return a.len != b.len ? a.len < b.len : a.dist < b.dist;
        });
        int no = 0;
        uint32_t nearest = 0xFFFFFFFFu;
        for (int i = na - 1; i >= 0 && no < OUT_CANDIDATES; i--) {
            if (all[i].dist < nearest) {
                nearest = all[i].dist;
                out[no++] = all[i];
            }
        }
        std::reverse(out, out + no);
        return no;
    }

    // Indexes the positions before `target` whose bytes are known.
    void index_through(uint64_t target) {
        if (primed) index_primed();
        while (index_next < target && index_next + 5 <= end) insert_next();
    }

    // Marks positions up to `target` as never indexed.
    void skip_index(uint64_t target) {
        if (target <= index_next) return;
        if (use_tree) {
            index_next = target;
            tree_next = std::max(tree_next, target);
            return;
        }
        uint64_t from = std::max<uint64_t>(index_next, target > n ? target - n : 0);
        for (uint64_t x = from; x < target; x++) links[x & mask] = NOT_INSERTED;
        index_next = target;
    }

    // Indexes the primed positions (all in the chains and quad table, the last 32764 in the
    // triple table, the last 255 in the pair table) once the bytes after them are known.
    void index_primed() {
        primed = false;
        const uint64_t stop = std::min<uint64_t>(cur, end >= 4 ? end - 4 : 0);
        while (index_next < stop) {
            const uint64_t left = cur - index_next;
            insert_next(left <= 255, left <= 32764);
        }
    }

    // ---- search ----------------------------------------------------------------------------

    // Candidate collector of the optimal parse (null in the lazy parse).
    struct Collector {
        Candidate c[MAX_CANDIDATES];
        int count = 0;
        void add(uint32_t len, uint32_t dist) {
            if (count < MAX_CANDIDATES) c[count++] = {len, dist};
        }
    };

    // Walks the chains for position p (ring offset pr) starting at `node` on the chain of the
    // group at offset `off` with `chain_left` live entries. Improves best/second. With
    // `stop_cost` >= 0 it is a probe: returns true as soon as a candidate of length L at value
    // v has bitlen(v) + 8 - 8L < stop_cost.
    template <bool PROBE>
    bool walk(uint64_t p, uint32_t node, uint32_t off, uint32_t chain_left, int budget,
              uint32_t max, Candidate& best, Candidate& second, Collector* col, int stop_cost) {
        const uint32_t pr = uint32_t(p & mask);
        const uint8_t* s = win + pr;
        const uint32_t limit = maxd(p);
        bool skipping = false;
        uint32_t skip_dist = 0;
        while (chain_left > 0 && budget > 0) {
            chain_left--;
            const uint32_t cand = (node - off) & mask;
            const uint32_t d = (pr - cand) & mask;
            const uint32_t next = links[node];
            __builtin_prefetch(win + ((next - off) & mask) + best.len);
            __builtin_prefetch(&links[next]);
            if (skipping) {
                if (d <= skip_dist) {
                    node = next;
                    continue;
                }
                skipping = false;
            }
            budget--;
            if (d > limit) break; // older entries are farther still
            node = next;
            if (d == 0) continue;
            const uint8_t* c = win + cand;
            const uint32_t bl = best.len;
            if (bl >= 2 && (c[bl] != s[bl] || c[bl - 1] != s[bl - 1] || c[bl - 2] != s[bl - 2]))
                continue;
            const uint32_t len = common_length(c, s, max);
            if (PROBE) {
                // Priced as it could be coded: at most 257 bytes at a distance value below 256.
                const int coded = int(std::min(len, max_len_for_value(d - 1)));
                if (len >= 2 && bitlen(d - 1) + 8 - 8 * coded < stop_cost) return true;
            }
            if (len <= bl) continue;
            second = best;
            best = {len, d};
            if (col) col->add(len, d);
            if (len >= max) break;
            // Any longer match contains the group that ends this one; follow its chain when
            // it is shorter than the budget left.
            const uint32_t o = len - 4;
            if (len >= 5 && o > off) {
                const Head& h = heads[h5_at(p + o)];
                if (h.count < uint32_t(budget)) {
                    node = h.pos;
                    off = o;
                    chain_left = h.count;
                    skipping = true;
                    skip_dist = d;
                }
            }
        }
        return false;
    }

    uint32_t max_at(uint64_t p) const {
        uint64_t rem = end - p;
        return rem >= 260 ? 259u : rem < 3 ? 0u : uint32_t(rem - 1);
    }

    // The search at p: table candidates, chain walk, recent distances, second-best and
    // codability rules. `pending_len` is the length of the match pending at p-1 (for the
    // rarest-group start). Indexes p when it is the next position to index.
    void search(uint64_t p, int budget, uint32_t pending_len, const uint32_t* reps, Match& m,
                bool may_insert) {
        if (may_insert) maybe_expire(p);
        m = Match{};
        const uint32_t pr = uint32_t(p & mask);
        const uint8_t* s = win + pr;
        const uint64_t rem = end - p;
        const uint32_t max = max_at(p);
        const uint32_t limit = maxd(p);
        Candidate best{0, 0}, second{0, 0};

        if (rem >= 2) {
            const uint32_t c = pair[s[0] | s[1] << 8];
            const uint32_t d = (pr - c) & mask;
            if (d && d <= limit && win[c] == s[0] && win[c + 1] == s[1]) {
                m.pair_dist = d;
                best = {rem >= 3 && win[c + 2] == s[2] ? 3u : 2u, d};
            }
        }
        if (rem >= 3) {
            const uint32_t c = triple[s[0] + 32u * s[2] + 1024u * s[1]];
            const uint32_t d = (pr - c) & mask;
            if (d && d <= limit && win[c] == s[0] && win[c + 1] == s[1] && win[c + 2] == s[2]) {
                uint32_t len = rem >= 4 && win[c + 3] == s[3] ? 4u : 3u;
                if (len > best.len || (len == best.len && d < best.dist)) {
                    if (d != best.dist) second = best;
                    best = {len, d};
                }
            }
        }
        uint32_t h4 = 0;
        if (rem >= 4) {
            h4 = h4_at(p);
            const uint32_t c = quad[h4 & QUAD_MASK];
            const uint32_t d = (pr - c) & mask;
            if (best.len < 4 && d && d <= limit && std::memcmp(win + c, s, 4) == 0) {
                second = best;
                best = {4, d};
            }
        }
        if (rem >= 5) {
            const uint32_t h5 = (h4 ^ rol(T[s[4]], 16)) & kmask;
            const uint32_t old = heads[h5].pos;
            const uint32_t live = heads[h5].count;
            if (may_insert && p == index_next) insert_next();
            if (live > 0 && budget > 0 && max >= 2) {
                uint32_t node = old, off = 0, chain_left = live;
                if (pending_len >= 6 && lp.cost_probe) {
                    // A match at p longer than the pending one's remainder contains every
                    // 5-byte group of that remainder: start on the rarest of them (looking at
                    // no more than 16 groups spread over the stretch). The simple rule of
                    // levels 1 and 2 weighs shorter matches at p too, so they walk from p.
                    const uint32_t span = pending_len - 1 - 5;
                    const uint32_t step = span / 16 + 1;
                    uint32_t group[16], at[16];
                    int groups = 0;
                    for (uint32_t j = 1; j <= span && j + 5 <= rem && groups < 16; j += step) {
                        at[groups] = j;
                        group[groups] = h5_at(p + j);
                        __builtin_prefetch(&heads[group[groups]]);
                        groups++;
                    }
                    for (int g = 0; g < groups; g++) {
                        const Head& h = heads[group[g]];
                        if (h.count < chain_left) {
                            chain_left = h.count;
                            node = h.pos;
                            off = at[g];
                        }
                    }
                } else if (rem >= 6) {
                    const uint32_t d0 = (pr - old) & mask;
                    if (d0 && d0 <= limit && std::memcmp(win + old, s, 5) == 0) {
                        const Head& h = heads[h5_at(p + 1)];
                        if (h.count < live) {
                            // The head itself is a match of 5 or more; longer ones lie on the
                            // shorter chain of the group at p+1.
                            const uint32_t len = common_length(win + old, s, max);
                            if (len > best.len) {
                                second = best;
                                best = {len, d0};
                            }
                            budget--;
                            node = h.pos;
                            off = 1;
                            chain_left = h.count;
                        }
                    }
                }
                if (best.len < max)
                    walk<false>(
                        p, node, off, chain_left,
                        std::min<int>(budget, int(std::min<uint32_t>(chain_left, 1u << 30))), max,
                        best, second, nullptr, -1);
            }
        }

        if (best.len > max) best.len = max;
        if (second.len > max) second.len = max;
        if (best.len < 2) best = {0, 0};
        if (second.len < 2) second = {0, 0};

        // Recent distances.
        for (int i = 0; i < RECENT_DISTANCES; i++) {
            if (i >= 2 && best.len == 2) break;
            const uint32_t d = reps[i] + 1;
            if (d > limit) continue;
            const uint32_t li = common_length(win + ((pr - d) & mask), s, max);
            const uint32_t need = i < 2 ? 2 : 3;
            if (li < need) continue;
            if (li >= best.len ||
                bitlen(best.dist ? best.dist - 1 : 0) >= 6 * (int(best.len) - int(li))) {
                m.len = std::min<uint32_t>(li, 255u + need);
                m.dist = d;
                m.rep = i;
                m.cost = 0;
                return;
            }
        }
        // A nearer match one byte shorter wins when it saves 6 or more distance bits.
        if (best.len && second.len && best.len == second.len + 1 &&
            bitlen(best.dist - 1) - 6 >= bitlen(second.dist - 1))
            best = second;
        // Too short for its distance: it cannot be coded.
        if (best.len && !codable_new(best.len, best.dist - 1)) {
            best = second.len && second.len < best.len && codable_new(second.len, second.dist - 1)
                       ? second
                       : Candidate{0, 0};
        }
        if (best.len) {
            m.len = std::min(best.len, max_len_for_value(best.dist - 1));
            m.dist = best.dist;
            m.rep = -1;
            m.cost = bitlen(best.dist - 1);
        }
    }

    // Probe at q with threshold y (lookups only).
    bool probe(uint64_t q, int y) {
        if (y > 0) return true;
        if (q >= end) return false;
        const uint32_t max = max_at(q);
        if (max < 2) return false;
        const uint32_t qr = uint32_t(q & mask);
        const uint8_t* s = win + qr;
        const uint32_t limit = maxd(q);
        auto ok = [&](uint32_t c, uint32_t vmax) {
            const uint32_t d = (qr - c) & mask;
            if (!d || d > limit || d - 1 > vmax) return false;
            const uint32_t len = std::min(common_length(win + c, s, max), max_len_for_value(d - 1));
            return len >= 2 && bitlen(d - 1) + 8 - 8 * int(len) < y;
        };
        if (ok(pair[s[0] | s[1] << 8], 255)) return true;
        if (ok(triple[s[0] + 32u * s[2] + 1024u * s[1]], 8191)) return true;
        if (end - q < 5) return false;
        const uint32_t h4 = hash4(s);
        if (ok(quad[h4 & QUAD_MASK], 0xFFFFFFFFu)) return true;
        const Head& h = heads[(h4 ^ rol(T[s[4]], 16)) & kmask];
        if (h.count == 0 || lp.probe_budget == 0) return false;
        Candidate best{0, 0}, second{0, 0};
        return walk<true>(q, h.pos, 0, h.count, lp.probe_budget, max, best, second, nullptr, y);
    }

    // ---- emission --------------------------------------------------------------------------

    void emit_literal(uint64_t p) { enc->put_literal(win[p & mask]); }

    static void use_recent(uint32_t* reps, int i) {
        const uint32_t v = reps[i];
        for (int j = i; j > 0; j--) reps[j] = reps[j - 1];
        reps[0] = v;
    }
    static void push_recent(uint32_t* reps, uint32_t v) {
        for (int j = RECENT_DISTANCES - 1; j > 0; j--) reps[j] = reps[j - 1];
        reps[0] = v;
    }

    void emit_match(uint64_t p, uint32_t len, uint32_t dist, int r) {
        if (hook) hook(hook_context, dist, p - hist, n - GUARD);
        if (r >= 0) {
            const int base = recent_distance_base(r);
            enc->put_match(SYM_FIRST_RECENT + r, 0, int(len) - base);
            use_recent(rep, r);
        } else {
            const uint32_t v = dist - 1;
            enc->put_match(new_distance_symbol(v), v, int(len) - new_distance_base(v));
            push_recent(rep, v);
        }
    }

    // ---- lazy parse ------------------------------------------------------------------------

    enum Decision { EMIT_PENDING, EMIT_SHORT, LITERAL };

    Decision decide(uint64_t p, const Match& m) {
        const Match& prev = pending();
        const int a = int(prev.len), c = prev.cost, d = int(m.len), q = m.cost;
        if (!lp.cost_probe) {
            if (a > 0 && (8 * (a - d) >= c || (m.rep < 0 && c - q + 1 < 6 * (a - d + 1))))
                return EMIT_PENDING;
            return LITERAL;
        }
        if (a == 0) return LITERAL;
        // The match right after the pending one, with the recent distances it would leave.
        uint32_t after[RECENT_DISTANCES];
        std::memcpy(after, rep, sizeof after);
        if (prev.rep >= 0)
            use_recent(after, prev.rep);
        else
            push_recent(after, prev.dist - 1);
        Match next;
        const uint64_t q1 = p - 1 + uint64_t(a);
        if (q1 < end) search(q1, lp.lazy_budget, 0, after, next, false);
        const int s = int(next.len), t = next.cost;
        const int x = c + t - 8 * (s == 0 ? 1 : 0) - 8 * (a + s) + 16;
        if (d > 0 && probe(p + uint64_t(d), x + 8 * d - q - 4 - (m.rep < 0 ? 4 : 0)))
            return LITERAL;
        if (a < 3 || !probe(p + 1, x)) return EMIT_PENDING;
        if (prev.pair_dist && prev.pair_dist - 1 <= 255) return EMIT_SHORT;
        return LITERAL;
    }

    void skip_to(uint64_t target) {
        index_through(target);
        cur = target;
    }

    void run_lazy(uint64_t limit) {
        while (cur < limit) {
            const uint64_t p = cur;
            if (index_next < p) index_through(p);
            Match& m = slot[prev_slot ^ 1];
            const Match& prev = slot[prev_slot];
            // Levels 1 and 2 only compare the pending match with the one at p, so that second
            // search gets a quarter of the budget (it finds what matters: a clearly longer match
            // nearby), which keeps the fast levels fast.
            const int budget =
                have_prev && !lp.cost_probe ? std::max(1, lp.search_budget / 4) : lp.search_budget;
            search(p, budget, have_prev ? prev.len : 0, rep, m, true);
            if (!have_prev) {
                if (m.len && (m.rep >= 0 || m.len > 258)) {
                    emit_match(p, m.len, m.dist, m.rep);
                    skip_to(p + m.len);
                    continue;
                }
                prev_slot ^= 1; // m becomes the pending match
                have_prev = true;
                cur = p + 1;
                continue;
            }
            const Decision dec = decide(p, m);
            if (dec == EMIT_PENDING) {
                emit_match(p - 1, prev.len, prev.dist, prev.rep);
                have_prev = false;
                skip_to(p - 1 + prev.len);
            } else if (dec == EMIT_SHORT) {
                emit_match(p - 1, 2, prev.pair_dist, -1);
                have_prev = false;
                skip_to(p + 1);
            } else {
                emit_literal(p - 1);
                if (m.len && (m.rep >= 0 || m.len > 258)) {
                    emit_match(p, m.len, m.dist, m.rep);
                    have_prev = false;
                    skip_to(p + m.len);
                } else {
                    prev_slot ^= 1;
                    cur = p + 1;
                }
            }
        }
    }

    void flush_lazy() {
        if (!have_prev) return;
        const Match& prev = pending();
        if (prev.len)
            emit_match(cur - 1, prev.len, prev.dist, prev.rep);
        else
            emit_literal(cur - 1);
        // A pending match never reaches past the data (its length is at most rem - 1).
        have_prev = false;
    }

    // ---- optimal parse ---------------------------------------------------------------------

    // The lengths of matches taken as they are (see MatchFinder::set_long_match).
    void set_long_match(uint32_t length) {
        const uint32_t level_default = level >= 5 ? MAX_MATCH : 64;
        const uint32_t text_default = level >= 5 ? TEXT_LONG_MATCH_BEST : 64;
        nice_len = length ? std::min(length, level_default) : level_default;
        text_long = std::min(nice_len, text_default);
    }

    void update_prices() {
        const uint64_t blocks = enc->blocks_written();
        const int pending = enc->pending_symbols();
        if (blocks == price_blocks && pending < price_pending + 1024 && pending >= price_pending)
            return;
        price_blocks = blocks;
        price_pending = pending;
        const uint32_t* lf = enc->last_main_freq();
        const uint32_t* cf = enc->main_freq();
        const uint32_t* llf = enc->last_length_freq();
        const uint32_t* clf = enc->length_freq();
        // The code of the block being filled is built from its own symbols: the last block's
        // statistics only stand in until the current block has some of its own, so they fade
        // out as it fills (this matters where the kind of data changes).
        const double last_weight = std::max(0.0, 1.0 - pending / 4096.0);
        double f[MAIN_SYMBOLS];
        double g[LENGTH_SYMBOLS];
        double total = 0, gtotal = 0;
        const bool fresh = blocks == 0;
        for (int s = 0; s < MAIN_SYMBOLS; s++) {
            double v = double(lf[s]) * last_weight + double(cf[s]);
            if (fresh) {
                // Before the first block: a rough model of typical data.
                double prior = s < 256 ? 6.0 : s == 256 ? 80.0 : s < 260 ? 25.0 : 12.0;
                v += prior * (pending < 2048 ? 1.0 : 2048.0 / pending);
            }
            f[s] = v + 0.3;
            total += f[s];
        }
        for (int s = 0; s < LENGTH_SYMBOLS; s++) {
            double v = double(llf[s]) * last_weight + double(clf[s]);
            if (fresh) v += 200.0 / ((s + 1) * (s + 1)) + 0.5;
            g[s] = v + 0.3;
            gtotal += g[s];
        }
        const double cap = 13.0 * PRICE_SCALE;
        for (int s = 0; s < MAIN_SYMBOLS; s++) {
            double b = std::log2(total / f[s]) * PRICE_SCALE;
            b = std::min(std::max(b, 1.0 * PRICE_SCALE), cap);
            main_price[s] = uint32_t(b + 0.5);
        }
        for (int b = 0; b < 256; b++) lit_price[b] = main_price[b];
        for (int s = 0; s < LENGTH_SYMBOLS; s++) {
            double b = std::log2(gtotal / g[s]) * PRICE_SCALE;
            b = std::min(std::max(b, 1.0 * PRICE_SCALE), cap);
            len_price[s] = uint32_t(b + 0.5);
        }
    }

    // Collects the Pareto-best new-distance candidates at p (longer needs farther), indexing p.
    int collect(uint64_t p, Candidate* out) {
        maybe_expire(p);
        const uint32_t pr = uint32_t(p & mask);
        const uint8_t* s = win + pr;
        const uint64_t rem = end - p;
        const uint32_t max = max_at(p);
        const uint32_t limit = maxd(p);
        Collector col;
        Candidate best{0, 0}, second{0, 0};
        uint32_t h4 = 0;
        uint32_t old = 0, live = 0;
        if (rem >= 5) {
            h4 = h4_at(p);
            const uint32_t h5 = (h4 ^ rol(T[s[4]], 16)) & kmask;
            old = heads[h5].pos;
            live = heads[h5].count;
        }
        // Table candidates first (looked up before p replaces them).
        Candidate tab[3];
        int ntab = 0;
        if (rem >= 2 && max >= 2) {
            const uint32_t c = pair[s[0] | s[1] << 8];
            const uint32_t d = (pr - c) & mask;
            if (d && d <= limit && d <= 256 && win[c] == s[0] && win[c + 1] == s[1])
                tab[ntab++] = {common_length(win + c, s, max), d};
        }
        if (rem >= 3 && max >= 3) {
            const uint32_t c = triple[s[0] + 32u * s[2] + 1024u * s[1]];
            const uint32_t d = (pr - c) & mask;
            if (d && d <= limit && d <= 8192 && std::memcmp(win + c, s, 3) == 0)
                tab[ntab++] = {common_length(win + c, s, max), d};
        }
        if (rem >= 5 && max >= 4) {
            const uint32_t c = quad[h4 & QUAD_MASK];
            const uint32_t d = (pr - c) & mask;
            if (d && d <= limit && std::memcmp(win + c, s, 4) == 0)
                tab[ntab++] = {common_length(win + c, s, max), d};
        }
        if (p == index_next && rem >= 5) insert_next();
        if (live > 0 && max >= 5)
            walk<false>(p, old, 0, live,
                        std::min<int>(lp.search_budget, int(std::min<uint32_t>(live, 1u << 30))),
                        max, best, second, &col, -1);
        // Merge: all candidates, sorted by length, then keep each length's nearest.
        Candidate all[MAX_CANDIDATES + 3];
        int na = 0;
        for (int i = 0; i < col.count; i++) all[na++] = col.c[i];
        for (int i = 0; i < ntab; i++) all[na++] = tab[i];
        std::sort(all, all + na, [](const Candidate& a, const Candidate& b) {
            return a.len != b.len ? a.len < b.len : a.dist < b.dist;
        });
        // Walk from the longest down, keeping a candidate only when it is nearer than every
        // longer one.
        int no = 0;
        uint32_t nearest = 0xFFFFFFFFu;
        for (int i = na - 1; i >= 0; i--) {
            if (all[i].dist < nearest) {
                nearest = all[i].dist;
                out[no++] = all[i];
            }
        }
        std::reverse(out, out + no);
        return no;
    }

    void extend(int to) {
        if (opt_last >= to) return;
        std::fill(costs + opt_last + 1, costs + to + 1, INFINITE_COST);
        opt_last = to;
    }

    void relax(int to, uint32_t cost, uint16_t len, int8_t r, uint32_t dist) {
        extend(to);
        if (int32_t(cost) < costs[to]) {
            costs[to] = int32_t(cost);
            OptNode& nd = nodes[to];
            nd.len = len;
            nd.rep = r;
            nd.dist = dist;
        }
    }

    // Relaxes the nodes i + l for the lengths l = lo..hi of one match, whose length l costs
    // sym_cost + len_price[l - base]. Each length reaches a node of its own, so four are
    // compared at once.
    void relax_lengths(int i, uint32_t lo, uint32_t hi, uint32_t base, uint32_t sym_cost, int8_t r,
                       uint32_t dist) {
        if (lo > hi) return;
        extend(i + int(hi));
        uint32_t l = lo;
#ifdef __SSE2__
        const __m128i sc = _mm_set1_epi32(int32_t(sym_cost));
        for (; l + 3 <= hi; l += 4) {
            const __m128i c = _mm_add_epi32(
                sc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(len_price + (l - base))));
            __m128i* at = reinterpret_cast<__m128i*>(costs + i + int(l));
            const __m128i old = _mm_loadu_si128(at);
            const __m128i lower = _mm_cmplt_epi32(c, old);
            int improved = _mm_movemask_ps(_mm_castsi128_ps(lower));
            if (!improved) continue;
            _mm_storeu_si128(at,
                             _mm_or_si128(_mm_and_si128(lower, c), _mm_andnot_si128(lower, old)));
            while (improved) {
                const int b = __builtin_ctz(unsigned(improved));
                improved &= improved - 1;
                OptNode& nd = nodes[i + int(l) + b];
                nd.len = uint16_t(l + uint32_t(b));
                nd.rep = r;
                nd.dist = dist;
            }
        }
#endif
        for (; l <= hi; l++)
            relax(i + int(l), sym_cost + len_price[l - base], uint16_t(l), r, dist);
    }

    // Emits the cheapest path to node `e` and starts the parse there.
    void close_segment(int e) {
        // Walk back, storing the forward links in the nodes' len fields of a reversed list.
        int path[OPT_NODES];
        int np = 0;
        for (int i = e; i > 0; i -= nodes[i].len) path[np++] = i;
        int at = 0;
        for (int k = np - 1; k >= 0; k--) {
            const int to = path[k];
            const OptNode& nd = nodes[to];
            const uint64_t p = opt_start + uint64_t(at);
            if (nd.len == 1)
                emit_literal(p);
            else
                emit_match(p, nd.len, nd.rep >= 0 ? rep[nd.rep] + 1 : nd.dist, nd.rep);
            at = to;
        }
        opt_active = false;
        skip_to(opt_start + uint64_t(e));
    }

    // Whether the LONG_RUN bytes from p all repeat the byte before p.
    bool in_long_run(uint64_t p) const {
        const uint32_t pr = uint32_t(p & mask);
        return end - p >= LONG_RUN &&
               common_length_wide(win + ((pr - 1) & mask), win + pr, LONG_RUN) == LONG_RUN;
    }

    void run_optimal(uint64_t limit) {
        Candidate cands[OUT_CANDIDATES];
        while (cur < limit || opt_active) {
            if (!opt_active) {
                if (cur >= limit) break;
                update_prices();
                opt_active = true;
                opt_start = cur;
                opt_i = 0;
                opt_last = 0;
                costs[0] = 0;
                nodes[0].len = 0;
                std::memcpy(nodes[0].reps, rep, sizeof rep);
            }
            bool closed = false;
            while (opt_start + uint64_t(opt_i) < limit) {
                const int i = opt_i;
                const uint64_t p = opt_start + uint64_t(i);
                if (index_next < p) index_through(p);
                OptNode& nd = nodes[i];
                if (i > 0) {
                    const OptNode& from = nodes[i - nd.len];
                    std::memcpy(nd.reps, from.reps, sizeof nd.reps);
                    if (nd.len > 1) {
                        if (nd.rep >= 0)
                            use_recent(nd.reps, nd.rep);
                        else
                            push_recent(nd.reps, nd.dist - 1);
                    }
                }
                const uint32_t base_cost = uint32_t(costs[i]);
                const uint32_t pr = uint32_t(p & mask);
                const uint8_t* s = win + pr;
                relax(i + 1, base_cost + lit_price[s[0]], 1, -1, 0);

                const int nc = use_tree ? collect_tree(p, cands) : collect(p, cands);
                const uint32_t max = max_at(p);
                const uint32_t limitd = maxd(p);
                // Recent distances.
                uint32_t rep_best_len = 0;
                int rep_best = -1;
                uint32_t rep0_len = 0;
                // Whether a match at distance 1 reaches the longest length its symbol can code
                // inside a long run (see LONG_RUN).
                bool full = false;
                for (int r = 0; r < RECENT_DISTANCES && max >= 2; r++) {
                    bool dup = false;
                    for (int j = 0; j < r; j++) dup |= nd.reps[j] == nd.reps[r];
                    if (dup) continue;
                    const uint32_t d = nd.reps[r] + 1;
                    if (d > limitd) continue;
                    const uint32_t base = uint32_t(recent_distance_base(r));
                    uint32_t li = common_length_wide(win + ((pr - d) & mask), s, max);
                    if (li >= 255u + base) {
                        full |= d == 1 && in_long_run(p);
                        li = 255u + base;
                    }
                    if (li < base) continue;
                    if (li > rep_best_len) {
                        rep_best_len = li;
                        rep_best = r;
                    }
                    if (r == 0) rep0_len = li;
                    const uint32_t sym_cost = base_cost + main_price[SYM_FIRST_RECENT + r];
                    relax_lengths(i, base, li, base, sym_cost, int8_t(r), d);
                }
                // New distances.
                uint32_t new_best_len = 0, new_best_dist = 0;
                // A new distance is tried only for lengths the newest recent one does not reach.
                uint32_t prev_len = std::max(1u, rep0_len);
                for (int c = 0; c < nc; c++) {
                    const uint32_t v = cands[c].dist - 1;
                    const uint32_t base = uint32_t(new_distance_base(v));
                    const uint32_t top = std::min(cands[c].len, 255u + base);
                    full |= cands[c].dist == 1 && cands[c].len >= 255u + base && in_long_run(p);
                    const int sym = new_distance_symbol(v);
                    const uint32_t sym_cost = base_cost + main_price[sym] +
                                              uint32_t(distance_extra_bits(sym)) * PRICE_SCALE;
                    relax_lengths(i, std::max(prev_len + 1, base), top, base, sym_cost, -1,
                                  cands[c].dist);
                    if (top >= new_best_len && top >= base) {
                        new_best_len = top;
                        new_best_dist = cands[c].dist;
                    }
                    prev_len = std::max(prev_len, cands[c].len);
                }
                opt_i = i + 1;
                // A long match is taken as it is.
                const uint32_t longest = std::max(rep_best_len, new_best_len);
                if (longest >= nice_len || full ||
                    (longest >= text_long && looks_like_text(s, longest))) {
                    int to;
                    if (rep_best_len + RECENT_PREFERENCE >= new_best_len) {
                        to = i + int(rep_best_len);
                        nodes[to].len = uint16_t(rep_best_len);
                        nodes[to].rep = int8_t(rep_best);
                        nodes[to].dist = nd.reps[rep_best] + 1;
                    } else {
                        to = i + int(new_best_len);
                        nodes[to].len = uint16_t(new_best_len);
                        nodes[to].rep = -1;
                        nodes[to].dist = new_best_dist;
                    }
                    close_segment(to);
                    closed = true;
                    break;
                }
                if (opt_i >= OPT_SEGMENT) {
                    close_segment(opt_i);
                    closed = true;
                    break;
                }
            }
            if (!closed) {
                if (opt_start + uint64_t(opt_i) >= end && opt_active) {
                    close_segment(opt_i);
                    continue;
                }
                break; // wait for more data
            }
        }
    }
};

// ---- public interface ------------------------------------------------------------------------

MatchFinder::MatchFinder() : m_(new MatchFinderImpl) {}
MatchFinder::~MatchFinder() {
    delete fast_;
    delete m_;
}

bool MatchFinder::begin_compression(int level, int bits) {
    end_compression();
    MatchFinderImpl& m = *m_;
    if (FastParser::handles(level)) {
        fast_ = new FastParser;
        if (!fast_->begin(level, bits)) {
            end_compression();
            return false;
        }
        fast_->set_encoder(m.enc);
        fast_->set_distance_hook(m.hook, m.hook_context);
        return true;
    }
    m.level = std::clamp(level, 1, 5);
    m.bits = std::clamp(bits, 15, 22);
    m.n = 1u << m.bits;
    m.mask = m.n - 1;
    m.lp = level_parameters(m.level);
    m.optimal = m.level >= 4 && m.want_optimal;
    m.use_tree = m.optimal;
    m.tree.set_limits(m.level >= 5 ? TREE_DEPTH_BEST : TREE_DEPTH_GOOD,
                      m.level >= 5 ? TREE_PATIENCE_BEST : TREE_PATIENCE_GOOD);
    m.tree_len = m.level >= 5 ? TEXT_LONG_MATCH_BEST : MAX_MATCH;
    m.set_long_match(0);
    m.T = crc_table();
    const size_t table_entries = PAIR_SIZE + TRIPLE_SIZE + (size_t(1) << QUAD_BITS);
    bool ok =
        m.window_buf.allocate(size_t(m.n) + MIRROR) && m.tables_buf.allocate(table_entries * 4);
    if (ok)
        ok = m.use_tree ? m.tree.allocate(m.bits, TREE_ROOT_BITS)
                        : m.links_buf.allocate(size_t(m.n) * 4);
    if (ok && m.level >= 4)
        ok = m.opt_buf.allocate(sizeof(OptNode) * OPT_NODES + sizeof(int32_t) * (OPT_NODES + 4));
    if (ok && m.use_tree) {
        m.k = TREE_ROOT_BITS;
    } else if (ok) {
        ok = false;
        for (int k = chain_hash_bits(m.level, m.bits); k >= MIN_HASH_BITS; k--) {
            if (m.heads_buf.allocate((size_t(1) << k) * sizeof(Head))) {
                m.k = k;
                ok = true;
                break;
            }
        }
    }
    if (!ok) {
        end_compression();
        return false;
    }
    m.kmask = (1u << m.k) - 1;
    m.win = m.window_buf.data();
    m.pair = reinterpret_cast<uint32_t*>(m.tables_buf.data());
    m.triple = m.pair + PAIR_SIZE;
    m.quad = m.triple + TRIPLE_SIZE;
    m.heads = reinterpret_cast<Head*>(m.heads_buf.data());
    m.links = reinterpret_cast<uint32_t*>(m.links_buf.data());
    m.nodes = reinterpret_cast<OptNode*>(m.opt_buf.data());
    m.costs = reinterpret_cast<int32_t*>(m.opt_buf.data() + sizeof(OptNode) * OPT_NODES);
    if (m.use_tree) {
        m.tree.attach(m.win, m.mask);
        m.tree.clear();
    }
    m.end = m.cur = m.hist = m.index_next = 0;
    m.tree_next = m.tree_floor = 0;
    m.hashed = 0;
    m.next_expire = m.n - GUARD;
    m.primed = false;
    m.have_prev = false;
    m.opt_active = false;
    std::memset(m.rep, 0, sizeof m.rep);
    return true;
}

void MatchFinder::end_compression() {
    delete fast_;
    fast_ = nullptr;
    MatchFinderImpl& m = *m_;
    m.window_buf.reset();
    m.tables_buf.reset();
    m.heads_buf.reset();
    m.links_buf.reset();
    m.opt_buf.reset();
    m.tree.release();
    m.win = nullptr;
    m.heads = nullptr;
    m.links = nullptr;
}

bool MatchFinder::active() const {
    if (fast_) return fast_->active();
    return m_->win != nullptr;
}

void MatchFinder::set_encoder(BlockEncoder* encoder) {
    m_->enc = encoder;
    if (fast_) fast_->set_encoder(encoder);
}

void MatchFinder::start_stream() {
    if (fast_) return fast_->start_stream();
    MatchFinderImpl& m = *m_;
    if (!m.win) return;
    if (m.end > m.n) {
        std::memset(m.pair, 0, PAIR_SIZE * 4);
        std::memset(m.triple, 0, TRIPLE_SIZE * 4);
        std::memset(m.quad, 0, (size_t(1) << QUAD_BITS) * 4);
        if (m.heads) std::memset(m.heads, 0, (size_t(1) << m.k) * sizeof(Head));
        if (m.use_tree) m.tree.clear();
        m.cleared += PAIR_SIZE + TRIPLE_SIZE + (uint64_t(1) << QUAD_BITS) +
                     (m.heads ? uint64_t(1) << m.k : 0);
    } else {
        m.cleared += 4 * m.end;
        // Only the entries that the positions used so far can have touched.
        for (uint64_t x = 0; x < m.end; x++) {
            const uint8_t* b = m.win + x;
            m.pair[b[0] | b[1] << 8] = 0;
            m.triple[b[0] + 32u * b[2] + 1024u * b[1]] = 0;
            m.quad[m.hash4(b) & QUAD_MASK] = 0;
            if (m.heads) m.heads[m.hash5(b)] = Head{0, 0};
            if (m.use_tree) m.tree.clear_root(m.hash5(b));
        }
    }
    m.end = m.cur = m.hist = m.index_next = 0;
    m.tree_next = m.tree_floor = 0;
    m.hashed = 0;
    m.next_expire = m.n - GUARD;
    m.primed = false;
    m.have_prev = false;
    m.opt_active = false;
    m.price_blocks = ~uint64_t(0);
}

bool MatchFinder::restart_primed(size_t history) {
    return m_->win && m_->restart_primed(history);
}

void MatchFinder::begin_file() {
    if (fast_) return fast_->begin_file();
    std::memset(m_->rep, 0, sizeof m_->rep);
    m_->price_blocks = ~uint64_t(0);
}

void MatchFinder::begin_job() {
    if (fast_) return fast_->begin_job();
    // A distance value whose distance exceeds every window: no search takes it.
    for (uint32_t& r : m_->rep) r = 0xFFFFFFFEu;
    m_->price_blocks = ~uint64_t(0);
}

size_t MatchFinder::copy_recent(uint8_t* out, size_t n) const {
    if (fast_) return fast_->copy_recent(out, n);
    const MatchFinderImpl& m = *m_;
    n = size_t(std::min<uint64_t>(n, std::min<uint64_t>(m.end, m.n)));
    const uint32_t from = uint32_t((m.end - n) & m.mask);
    const size_t first = std::min<size_t>(n, m.n - from);
    std::memcpy(out, m.win + from, first);
    std::memcpy(out + first, m.win, n - first);
    return n;
}

void MatchFinder::parse(const uint8_t* data, size_t len) {
    if (fast_) return fast_->parse(data, len);
    MatchFinderImpl& m = *m_;
    while (len > 0) {
        // Input runs at most WRITE_AHEAD bytes ahead of the position being searched.
        const uint64_t at = m.opt_active ? m.opt_start + uint64_t(m.opt_i) : m.cur;
        const uint64_t room = at + WRITE_AHEAD - m.end;
        const size_t chunk = std::min<uint64_t>(len, room);
        m.append(data, chunk);
        data += chunk;
        len -= chunk;
        // The positions left over from the last stretch, now that the bytes after them exist.
        if (m.index_next < m.cur) m.index_through(m.cur);
        if (m.end >= LOOKAHEAD) {
            const uint64_t limit = m.end - LOOKAHEAD + 1;
            if (m.optimal)
                m.run_optimal(limit);
            else
                m.run_lazy(limit);
        }
    }
}

void MatchFinder::finish_parse() {
    if (fast_) return fast_->finish_parse();
    MatchFinderImpl& m = *m_;
    if (m.index_next < m.cur) m.index_through(m.cur);
    if (m.optimal) {
        m.run_optimal(m.end);
    } else {
        m.run_lazy(m.end);
        m.flush_lazy();
    }
    m.cur = m.end;
}

void MatchFinder::prime_window(const uint8_t* data, size_t len) {
    if (fast_) return fast_->prime_window(data, len);
    MatchFinderImpl& m = *m_;
    while (len > 0) {
        const size_t chunk = std::min<size_t>(len, WRITE_AHEAD / 2);
        m.append(data, chunk);
        data += chunk;
        len -= chunk;
        // Left-over positions of the last stretch can be indexed now; the new ones wait.
        if (!m.primed && m.index_next < m.cur) m.index_through(m.cur);
        if (!m.primed) {
            m.primed = true;
            m.prime_from = m.cur;
        }
        m.cur = m.end;
        // Positions that will have expired before the parse resumes are never indexed.
        const uint64_t keep = m.cur > (m.n - 2 * GUARD) ? m.cur - (m.n - 2 * GUARD) : 0;
        if (m.index_next < keep) m.skip_index(keep);
        m.maybe_expire(m.cur);
    }
}

void MatchFinder::set_long_match(uint32_t length) {
    m_->set_long_match(length);
}

void MatchFinder::set_optimal_parse(bool on) {
    MatchFinderImpl& m = *m_;
    if (m.want_optimal == on) return;
    m.want_optimal = on;
    // The two parses of levels 4 and 5 use different indexes: they are allocated afresh.
    if (m.win && m.level >= 4) begin_compression(m.level, m.bits);
}

void MatchFinder::set_distance_hook(DistanceHook hook, void* context) {
    m_->hook = hook;
    m_->hook_context = context;
    if (fast_) fast_->set_distance_hook(hook, context);
}

size_t MatchFinder::memory_used() const {
    if (fast_) return fast_->memory_used();
    const MatchFinderImpl& m = *m_;
    return m.window_buf.size() + m.tables_buf.size() + m.heads_buf.size() + m.links_buf.size() +
           m.opt_buf.size() + m.tree.memory_used();
}

uint64_t MatchFinder::cleared_entries() const {
    if (fast_) return fast_->cleared_entries();
    return m_->cleared;
}

int MatchFinder::hash_bits() const {
    if (fast_) return fast_->hash_bits();
    return m_->k;
}
