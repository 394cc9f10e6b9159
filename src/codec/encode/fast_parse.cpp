// The fast parse of levels 1 to 3 (see fast_parse.h).
#include "codec/encode/fast_parse.h"

#include "codec/encode/common_length.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t GUARD = 1024;  // oldest positions kept out of every search
constexpr uint32_t MIRROR = 2048; // ring bytes repeated past its end
// A position is searched once this many bytes after it are known: a search reads at most
// 2 + 259 + 8 bytes past the position it starts from, and the far key of a position inside
// the match it takes reaches 2 + 259 + 32 bytes.
constexpr uint32_t LOOKAHEAD = 320;
// Input is copied at most this far ahead of the search position. Together with the longest
// run of literals held back (a match may grow backwards over them) and the longest skip step
// it stays below GUARD, so no byte a match may copy is overwritten before it is used.
constexpr uint32_t WRITE_AHEAD = 640;
constexpr uint32_t LITERAL_RUN = 256;
constexpr uint32_t MAX_STEP = 32;
// Positions before the end of a stretch entered when the parse resumes. Of primed data the
// newest PRIME_DENSE positions are entered, older ones as far as the links reach every
// PRIME_STEP-th, and the oldest (whose links are gone, but whose keys the tables keep) every
// PRIME_FAR_STEP-th: a match into them is found a few bytes late and then grown backwards.
// A job's history costs little that way.
constexpr uint32_t RESUME_INDEX = 16;
constexpr uint32_t PRIME_DENSE = 65536;
constexpr uint32_t PRIME_STEP = 4;
constexpr uint32_t PRIME_FAR_STEP = 16;
// A recent-distance match this long is taken without looking at the table's candidates.
constexpr uint32_t GOOD_RECENT = 64;
// The far table: 2^FAR_BITS entries, every FAR_STEP-th position (a copy is found a few bytes
// late and grown backwards). An entry holds the low 24 bits of a position and 8 more bits of
// its key, so that most keys that merely share the entry cost no read of the window.
constexpr int FAR_BITS = 18;
constexpr uint32_t FAR_KEY = 32;
constexpr uint32_t FAR_STEP = 4;
// The near table: the newest position of each 4-byte key, for the short matches that the
// 6-byte chains cannot see; the triple table the same for 3-byte keys, for 3-byte matches
// at distance values below 8192 (the shortest such a distance can code).
constexpr int NEAR_BITS = 16;
constexpr int TRIPLE_BITS = 16;
constexpr uint32_t TRIPLE_REACH = 8192;
// Inside a match longer than 2 * DENSE_EDGE only every SPARSE_STEP-th position is entered
// between its first and last DENSE_EDGE positions: a later match into a long copy is found
// at its edges or a byte late (and grown backwards), and text has many long copies.
constexpr uint32_t DENSE_EDGE = 16;
constexpr uint32_t SPARSE_STEP = 2;
// Where the running mean (over about 2^MEAN_SHIFT matches) of the match lengths reaches
// LONG_MEAN, as on text, a level walks its long_depth candidates instead of its depth: there
// the longer walk finds clearly better matches, on code (shorter matches) it costs more time
// than it saves bytes.
constexpr int MEAN_SHIFT = 5;
constexpr uint32_t LONG_MEAN = 16;

struct LevelConfig {
    int hash_bits;
    int chain_bits;
    int depth;       // candidates walked
    int long_depth;  // candidates walked where the recent matches are long
    int lazy;        // positions looked ahead before a match is taken
    int accel;       // the skip step grows by one every 2^accel positions without a match
    int lazy_margin; // score a later match needs beyond the current one's
};

LevelConfig level_config(int level) {
    switch (level) {
    case 1:
        return {17, 19, 3, 5, 1, 8, 4};
    case 2:
        return {17, 19, 6, 8, 1, 8, 4};
    default:
        return {18, 19, 8, 12, 1, 8, 4};
    }
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Key of the 6 bytes at p (8 bytes are read; the ring's mirror makes that safe). Text has so
// many repeats of 4 and 5 bytes that shorter keys crowd the chains.
inline uint32_t hash6(const uint8_t* p, int shift) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return uint32_t(((v << 16) * 0xCF1BBCDCB7A56463ull) >> shift);
}

// Key of the 32 bytes at p: a stretch that long is nearly unique, so the far table finds the
// copy of a whole passage however common its words are.
inline uint64_t far_hash(const uint8_t* p) {
    uint64_t a, b, c, d;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    std::memcpy(&c, p + 16, 8);
    std::memcpy(&d, p + 24, 8);
    const uint64_t h = (a * 0x9E3779B185EBCA87ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^
                       (c * 0x165667B19E3779F9ull) ^ (d * 0xD6E8FEB86659FD93ull);
    return h;
}
inline uint32_t far_index(uint64_t h) {
    return uint32_t(h >> (64 - FAR_BITS));
}
inline uint32_t far_tag(uint64_t h) {
    return uint32_t(h >> (64 - FAR_BITS - 8)) & 0xFF;
}
// Distance from p to the position of far entry e, modulo 2^24 (a distance the window does not
// reach, or a stale entry, fails the byte comparison like any other candidate).
inline uint32_t far_distance(uint32_t p, uint32_t e) {
    return ((p << 8) - (e & ~0xFFu)) >> 8;
}

inline uint32_t near_hash(uint32_t first4) {
    return (first4 * 2654435761u) >> (32 - NEAR_BITS);
}
inline uint32_t triple_hash(uint32_t first4) {
    return ((first4 & 0xFFFFFF) * 2654435761u) >> (32 - TRIPLE_BITS);
}

inline int bitlen(uint32_t v) {
    return v ? 32 - __builtin_clz(v) : 0;
}

// Rough bit costs, for comparing candidates: a literal of text takes about 6 bits, so a match
// scores 6 per byte less its symbols and distance bits.
inline int new_score(uint32_t len, uint32_t v) {
    return 6 * int(len) - bitlen(v) - 8;
}
inline int recent_score(uint32_t len, int i) {
    return 6 * int(len) - (i == 0 ? 4 : 6);
}

// A 4-byte match at a distance value of 2^16 or more costs more than its literals.
inline bool worth_new(uint32_t len, uint32_t v) {
    return len > 4 || v < 65536;
}

} // namespace

bool FastParser::begin(int level, int bits) {
    end();
    const LevelConfig c = level_config(std::clamp(level, 1, 3));
    bits = std::clamp(bits, 15, 22);
    n_ = 1u << bits;
    mask_ = n_ - 1;
    hash_bits_ = c.hash_bits;
    chain_bits_ = std::min(c.chain_bits, bits);
    chain_mask_ = (1u << chain_bits_) - 1;
    depth_ = c.depth;
    long_depth_ = c.long_depth;
    lazy_ = c.lazy;
    accel_ = c.accel;
    lazy_margin_ = c.lazy_margin;
    const bool ok =
        window_buf_.allocate(size_t(n_) + MIRROR) && heads_buf_.allocate(size_t(4) << hash_bits_) &&
        links_buf_.allocate(size_t(4) << chain_bits_) && far_buf_.allocate(size_t(4) << FAR_BITS) &&
        near_buf_.allocate(size_t(4) << NEAR_BITS) &&
        triple_buf_.allocate(size_t(4) << TRIPLE_BITS);
    if (!ok) {
        end();
        return false;
    }
    win_ = window_buf_.data();
    heads_ = reinterpret_cast<uint32_t*>(heads_buf_.data());
    links_ = reinterpret_cast<uint32_t*>(links_buf_.data());
    far_ = reinterpret_cast<uint32_t*>(far_buf_.data());
    near_ = reinterpret_cast<uint32_t*>(near_buf_.data());
    triple_ = reinterpret_cast<uint32_t*>(triple_buf_.data());
    end_ = cur_ = anchor_ = miss_from_ = inserted_ = 0;
    reset_walk();
    resume_ = false;
    std::memset(rep_, 0, sizeof rep_);
    return true;
}

void FastParser::end() {
    window_buf_.reset();
    heads_buf_.reset();
    links_buf_.reset();
    far_buf_.reset();
    near_buf_.reset();
    triple_buf_.reset();
    win_ = nullptr;
    heads_ = links_ = far_ = near_ = triple_ = nullptr;
}

size_t FastParser::memory_used() const {
    return window_buf_.size() + heads_buf_.size() + links_buf_.size() + far_buf_.size() +
           near_buf_.size() + triple_buf_.size();
}

void FastParser::start_stream() {
    if (!win_) return;
    const size_t heads_n = size_t(1) << hash_bits_;
    // Only the entries the stream's positions can have touched (all of them still in the ring
    // while it has not filled up), or everything.
    if (end_ <= n_ && end_ < heads_n / 4) {
        for (uint32_t x = 0; x < uint32_t(end_); x++) heads_[hash_at(x)] = 0;
        cleared_ += end_;
    } else {
        std::memset(heads_, 0, heads_n * 4);
        cleared_ += heads_n;
    }
    const size_t far_n = size_t(1) << FAR_BITS;
    if (end_ <= n_ && end_ < far_n) {
        for (uint32_t x = 0; x + FAR_KEY <= end_; x += FAR_STEP)
            far_[far_index(far_hash(win_ + x))] = 0;
        cleared_ += end_ / FAR_STEP;
    } else {
        std::memset(far_, 0, far_n * 4);
        cleared_ += far_n;
    }
    const size_t near_n = size_t(1) << NEAR_BITS;
    if (end_ <= n_ && end_ < near_n / 4) {
        for (uint32_t x = 0; x < uint32_t(end_); x++) near_[near_hash(load32(win_ + x))] = 0;
        cleared_ += end_;
    } else {
        std::memset(near_, 0, near_n * 4);
        cleared_ += near_n;
    }
    const size_t triple_n = size_t(1) << TRIPLE_BITS;
    if (end_ <= n_ && end_ < triple_n / 4) {
        for (uint32_t x = 0; x < uint32_t(end_); x++) triple_[triple_hash(load32(win_ + x))] = 0;
        cleared_ += end_;
    } else {
        std::memset(triple_, 0, triple_n * 4);
        cleared_ += triple_n;
    }
    const size_t links_n = std::min<uint64_t>(end_, uint64_t(chain_mask_) + 1);
    std::memset(links_, 0, links_n * 4);
    cleared_ += links_n;
    end_ = cur_ = anchor_ = miss_from_ = inserted_ = 0;
    reset_walk();
    resume_ = false;
}

void FastParser::reset_walk() {
    mean_length_ = 0;
    walk_ = depth_;
}

void FastParser::begin_file() {
    reset_walk();
    std::memset(rep_, 0, sizeof rep_);
}

void FastParser::begin_job() {
    reset_walk();
    // A distance value whose distance exceeds every window: no search takes it.
    for (uint32_t& r : rep_) r = 0xFFFFFFFEu;
}

size_t FastParser::copy_recent(uint8_t* out, size_t n) const {
    n = size_t(std::min<uint64_t>(n, std::min<uint64_t>(end_, n_)));
    const uint32_t from = uint32_t((end_ - n) & mask_);
    const size_t first = std::min<size_t>(n, n_ - from);
    std::memcpy(out, win_ + from, first);
    std::memcpy(out + first, win_, n - first);
    return n;
}

void FastParser::append(const uint8_t* data, size_t len) {
    while (len > 0) {
        const uint32_t r = uint32_t(end_ & mask_);
        const size_t chunk = std::min<size_t>(len, n_ - r);
        std::memcpy(win_ + r, data, chunk);
        if (r < MIRROR) std::memcpy(win_ + n_ + r, data, std::min<size_t>(chunk, MIRROR - r));
        end_ += chunk;
        data += chunk;
        len -= chunk;
    }
}

inline uint32_t FastParser::maxd(uint64_t p) const {
    return p < n_ - GUARD ? uint32_t(p) : n_ - GUARD;
}

inline uint32_t FastParser::hash_at(uint64_t p) const {
    return hash6(win_ + (uint32_t(p) & mask_), 64 - hash_bits_);
}

inline void FastParser::insert(uint64_t p) {
    if (p + 6 > end_) return; // its key reaches past the data
    uint32_t& head = heads_[hash_at(p)];
    links_[uint32_t(p) & chain_mask_] = head;
    head = uint32_t(p);
    const uint32_t first = load32(win_ + (uint32_t(p) & mask_));
    near_[near_hash(first)] = uint32_t(p);
    triple_[triple_hash(first)] = uint32_t(p);
    if (p % FAR_STEP == 0 && p + FAR_KEY <= end_) {
        const uint64_t h = far_hash(win_ + (uint32_t(p) & mask_));
        far_[far_index(h)] = uint32_t(p) << 8 | far_tag(h);
    }
}

void FastParser::index_resume() {
    resume_ = false;
    // Zones from old to new: beyond the links' reach, within it, the newest.
    const uint64_t from = resume_from_, to = resume_to_;
    const uint64_t linked = std::max<uint64_t>(from, to > chain_mask_ ? to - chain_mask_ - 1 : 0);
    const uint64_t dense = std::max<uint64_t>(linked, to > PRIME_DENSE ? to - PRIME_DENSE : 0);
    auto aligned = [](uint64_t x, uint32_t step) { return (x + step - 1) / step * step; };
    for (uint64_t x = aligned(from, PRIME_FAR_STEP); x < linked; x += PRIME_FAR_STEP) insert(x);
    for (uint64_t x = aligned(linked, PRIME_STEP); x < dense; x += PRIME_STEP) insert(x);
    for (uint64_t x = dense; x < to; x++) insert(x);
}

void FastParser::emit_literals(uint64_t from, uint64_t to) {
    for (uint64_t x = from; x < to; x++) enc_->put_literal(win_[uint32_t(x) & mask_]);
}

// Emits a match (a new distance that equals a recent one is coded as that recent one).
// `len` has been limited to what its symbol can carry.
inline void FastParser::emit_match(uint64_t p, uint32_t len, uint32_t dist, int rep) {
    if (hook_) hook_(hook_context_, dist, p, n_ - GUARD);
    const uint32_t v = dist - 1;
    if (rep >= 0) {
        enc_->put_match(SYM_FIRST_RECENT + rep, 0, int(len) - recent_distance_base(rep));
        for (int j = rep; j > 0; j--) rep_[j] = rep_[j - 1];
        rep_[0] = v;
    } else {
        enc_->put_match(new_distance_symbol(v), v, int(len) - new_distance_base(v));
        for (int j = RECENT_DISTANCES - 1; j > 0; j--) rep_[j] = rep_[j - 1];
        rep_[0] = v;
    }
}

// The best match at p (recent distances first, then the chain's candidates), entering p into
// the tables. All bytes up to p + 2 + 259 + 8 are known.
template <bool TAIL> inline FastParser::Found FastParser::search(uint64_t p, uint32_t md) {
    const uint32_t pr = uint32_t(p) & mask_;
    const uint8_t* s = win_ + pr;
    const uint32_t p32 = uint32_t(p);
    Found best{0, 0, -1, 0};
    // The longest match possible here: the parse runs LOOKAHEAD bytes behind the data except
    // at the end of a stretch.
    const uint64_t rem = TAIL ? end_ - p : MAX_MATCH;
    const uint32_t max = uint32_t(std::min<uint64_t>(rem, MAX_MATCH));
    inserted_ = p + 1;
    if (TAIL && rem < 4) {
        const uint32_t d = rep_[0] + 1;
        if (d > md) return best;
        const uint32_t len = common_length(win_ + ((pr - d) & mask_), s, max);
        if (len >= 2) best = {len, d, 0, recent_score(len, 0)};
        return best;
    }
    const uint32_t first = load32(s);
    for (int i = 0; i < RECENT_DISTANCES; i++) {
        const uint32_t d = rep_[i] + 1;
        if (d > md || (i > 0 && rep_[i] == rep_[0]) || (i > 1 && rep_[i] == rep_[1]) ||
            (i > 2 && rep_[i] == rep_[2]))
            continue;
        // Shorter matches than 4 bytes: from 2 bytes at the newest distance, from 3 at the
        // others (2-byte matches there displace more than they save).
        const uint8_t* c = win_ + ((pr - d) & mask_);
        const uint32_t top = 255u + uint32_t(recent_distance_base(i));
        uint32_t len;
        if (load32(c) == first) {
            len = std::min(4 + common_length(c + 4, s + 4, max - 4), top);
        } else {
            len = common_length(c, s, 3);
            if (len < (i == 0 ? 2u : 3u)) continue;
        }
        const int sc = recent_score(len, i);
        if (sc > best.score) best = {len, d, i, sc};
    }
    if (!TAIL || rem >= FAR_KEY) {
        const uint64_t h = far_hash(s);
        uint32_t& f = far_[far_index(h)];
        const uint32_t e = f, tag = far_tag(h);
        const uint32_t d = far_distance(p32, e);
        if (p % FAR_STEP == 0) f = p32 << 8 | tag;
        if ((e & 0xFF) == tag && d - 1 < md) {
            const uint8_t* c = win_ + ((pr - d) & mask_);
            if (load32(c) == first) {
                const uint32_t v = d - 1;
                const uint32_t top = 255u + uint32_t(new_distance_base(v));
                const uint32_t len = std::min(common_length(c, s, max), top);
                const int sc = new_score(len, v);
                if (sc > best.score && worth_new(len, v)) best = {len, d, -1, sc};
            }
        }
    }
    if (TAIL && rem < 6) return best;
    uint32_t& head = heads_[hash6(s, 64 - hash_bits_)];
    uint32_t x = head; // a position whose 6 bytes equal those at p + off
    links_[p32 & chain_mask_] = x;
    head = p32;
    uint32_t& near = near_[near_hash(first)];
    const uint32_t near_d = p32 - near;
    near = p32;
    if (best.len < 6 && near_d - 1 < md) {
        const uint8_t* c = win_ + ((pr - near_d) & mask_);
        if (load32(c) == first) {
            const uint32_t v = near_d - 1;
            const uint32_t top = 255u + uint32_t(new_distance_base(v));
            const uint32_t len = std::min(4 + common_length(c + 4, s + 4, max - 4), top);
            const int sc = new_score(len, v);
            if (sc > best.score && (len > 4 || v < 4096)) best = {len, near_d, -1, sc};
        }
    }
    uint32_t& triple = triple_[triple_hash(first)];
    const uint32_t triple_d = p32 - triple;
    triple = p32;
    if (best.len < 4 && triple_d - 1 < std::min(md, TRIPLE_REACH)) {
        const uint8_t* c = win_ + ((pr - triple_d) & mask_);
        if (((load32(c) ^ first) & 0xFFFFFF) == 0) {
            const uint32_t v = triple_d - 1;
            const uint32_t top = 255u + uint32_t(new_distance_base(v));
            const uint32_t len = std::min(3 + common_length(c + 3, s + 3, max - 3), top);
            const int sc = new_score(len, v);
            if (sc > best.score) best = {len, triple_d, -1, sc};
        }
    }
    if (best.len >= GOOD_RECENT) return best;
    // Newest candidates first. After each improvement the walk moves to the chain of the
    // bytes that end the new best match (any longer match contains them too), skipping the
    // entries nearer than the best, which the first chain has already shown.
    uint32_t off = 0, skip = 0;
    for (int k = 0; k < walk_; k++) {
        const uint32_t d = p32 + off - x;
        if (d - 1 >= md) break; // 0, or farther than the window reaches
        // The next link is fetched along with this candidate's bytes: both usually miss the
        // cache, and the walk waits for them once instead of twice. The last candidate's link,
        // or one already overwritten, is not fetched (a miss holds up the work after the walk).
        const bool linked = k + 1 < walk_ && p32 - x <= chain_mask_;
        const uint32_t nx = linked ? links_[x & chain_mask_] : 0;
        if (d > skip) {
            const uint8_t* c = win_ + ((pr - d) & mask_);
            const uint32_t bl = best.len;
            if (TAIL && bl >= max) break;
            if (c[bl] == s[bl] && load32(c) == first) {
                const uint32_t v = d - 1;
                const uint32_t top = std::min(max, 255u + uint32_t(new_distance_base(v)));
                const uint32_t len = std::min(4 + common_length(c + 4, s + 4, max - 4), top);
                const int sc = new_score(len, v);
                if (sc > best.score && worth_new(len, v)) {
                    best = {len, d, -1, sc};
                    if (len == top) break;
                    if (len >= 8) {
                        off = len - 5;
                        x = heads_[hash6(s + off, 64 - hash_bits_)];
                        skip = d;
                        continue;
                    }
                }
            }
        }
        if (!linked) break;
        if (p32 - nx <= p32 - x) break;
        x = nx;
    }
    return best;
}

// Parses up to `limit`; at the end of a stretch (TAIL) up to the end of the data, every
// search limited by the bytes left.
template <int LAZY, bool TAIL> void FastParser::run(uint64_t limit) {
    uint64_t p = cur_;
    while (p < limit) {
        Found m = search<TAIL>(p, maxd(p));
        if (m.len == 0) {
            if (p - anchor_ >= LITERAL_RUN) {
                emit_literals(anchor_, p);
                anchor_ = p;
            }
            p += 1 + std::min<uint64_t>((p - miss_from_) >> accel_, MAX_STEP - 1);
            continue;
        }
        // A match one or two positions later that scores better wins (p's byte becomes a
        // literal), however long the match at p (on text a copy found a byte later is often
        // much longer). Those searches read at most 2 + 269 bytes past p: known (LOOKAHEAD).
        for (int k = 0; k < LAZY; k++) {
            if (p + 1 - anchor_ >= LITERAL_RUN || m.len >= uint32_t(MAX_MATCH)) break;
            if (TAIL && p + 1 >= end_) break;
            const Found next = search<TAIL>(p + 1, maxd(p + 1));
            if (next.score <= m.score + lazy_margin_) break;
            p++;
            m = next;
        }
        uint32_t len = m.len;
        const uint32_t d = m.dist;
        int rep = m.rep;
        if (rep < 0) {
            for (int i = 0; i < RECENT_DISTANCES; i++)
                if (rep_[i] == d - 1) {
                    rep = i;
                    break;
                }
        }
        const uint32_t top =
            255u + uint32_t(rep >= 0 ? recent_distance_base(rep) : new_distance_base(d - 1));
        if (len > top) len = top;
        // Grow the match backwards over the literals held back.
        uint64_t s = p;
        while (s > anchor_ && len < top && s - 1 >= d &&
               win_[uint32_t(s - 1) & mask_] == win_[uint32_t(s - 1 - d) & mask_]) {
            s--;
            len++;
        }
        emit_literals(anchor_, s);
        emit_match(s, len, d, rep);
        mean_length_ += len - (mean_length_ >> MEAN_SHIFT);
        walk_ = mean_length_ >= (LONG_MEAN << MEAN_SHIFT) ? long_depth_ : depth_;
        const uint64_t e = s + len;
        // The table entry of a position a few steps on is fetched while this one is entered.
        const uint64_t sparse_from = len > 2 * DENSE_EDGE ? s + DENSE_EDGE : e;
        const uint64_t sparse_to = len > 2 * DENSE_EDGE ? e - DENSE_EDGE : e;
        uint64_t y = std::max(inserted_, s + 1);
        for (; y < sparse_from; y++) {
            __builtin_prefetch(&heads_[hash_at(y + 8)]);
            insert(y);
        }
        for (; y < sparse_to; y += SPARSE_STEP) insert(y);
        for (y = std::max(y, sparse_to); y < e; y++) {
            __builtin_prefetch(&heads_[hash_at(y + 8)]);
            insert(y);
        }
        if (inserted_ < e) inserted_ = e;
        p = e;
        anchor_ = e;
        miss_from_ = e;
    }
    cur_ = p;
}

void FastParser::parse(const uint8_t* data, size_t len) {
    while (len > 0) {
        const size_t chunk = std::min<uint64_t>(len, cur_ + WRITE_AHEAD - end_);
        append(data, chunk);
        data += chunk;
        len -= chunk;
        if (end_ - cur_ < LOOKAHEAD) continue;
        if (resume_) index_resume();
        const uint64_t limit = end_ - LOOKAHEAD + 1;
        if (lazy_ == 1)
            run<1, false>(limit);
        else
            run<2, false>(limit);
    }
}

void FastParser::finish_parse() {
    if (resume_) index_resume();
    if (lazy_ == 1)
        run<1, true>(end_);
    else
        run<2, true>(end_);
    emit_literals(anchor_, end_);
    anchor_ = cur_ = miss_from_ = end_;
    // The last positions, whose bytes reach past the data, are entered when the parse resumes.
    resume_ = true;
    resume_from_ = std::max(inserted_, end_ >= RESUME_INDEX ? end_ - RESUME_INDEX : 0);
    resume_to_ = end_;
    inserted_ = end_;
}

void FastParser::prime_window(const uint8_t* data, size_t n) {
    if (n == 0) return;
    if (!resume_) {
        resume_ = true;
        resume_from_ = std::max(inserted_, end_ >= RESUME_INDEX ? end_ - RESUME_INDEX : 0);
    }
    append(data, n);
    // Primed positions that will be out of reach when the parse resumes are not entered.
    const uint64_t keep = n_ - 2 * GUARD;
    if (end_ > keep) resume_from_ = std::max(resume_from_, end_ - keep);
    resume_to_ = end_;
    cur_ = anchor_ = miss_from_ = inserted_ = end_;
}
