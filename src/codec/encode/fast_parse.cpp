// The fast parse of levels 1 to 3 (see fast_parse.h).
#include "codec/encode/fast_parse.h"

#include "codec/encode/common_length.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// newest PRIME_DENSE positions are entered, older ones up to PRIME_LINKED back every
// PRIME_STEP-th, and the oldest (mostly pushed out of the buckets by newer ones, but kept in
// the far table) every PRIME_FAR_STEP-th: a match into them is found a few bytes late and
// then grown backwards. A job's history costs little that way.
constexpr uint32_t RESUME_INDEX = 16;
constexpr uint32_t PRIME_DENSE = 65536;
constexpr uint32_t PRIME_LINKED = 1u << 19;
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
// 6-byte buckets cannot see; the triple table the same for 3-byte keys, for 3-byte matches
// at distance values below 8192 (the shortest such a distance can code).
constexpr int NEAR_BITS = 16;
constexpr int TRIPLE_BITS = 16;
constexpr uint32_t TRIPLE_REACH = 8192;
// Inside a match longer than 2 * DENSE_EDGE only every SPARSE_STEP-th position is entered
// between its first and last DENSE_EDGE positions: a later match into a long copy is found
// at its edges or a byte late (and grown backwards), and text has many long copies.
constexpr uint32_t DENSE_EDGE = 16;
constexpr uint32_t SPARSE_STEP = 2;
// The buckets get only every 4th position of a match (the level's bucket step) and its last
// BUCKET_EDGE ones (the near and triple tables get them all): a later copy of its bytes is
// found at the next such position and grown backwards, the slots of a bucket keep more
// distinct places, and an entry into a bucket costs more than one into the small tables.
constexpr uint32_t BUCKET_EDGE = 8;
// Where the running mean (over about 2^MEAN_SHIFT matches) of the match lengths reaches
// LONG_MEAN, as on text, a level walks its long_depth candidates instead of its depth: there
// the longer walk finds clearly better matches, on code (shorter matches) it costs more time
// than it saves bytes.
constexpr int MEAN_SHIFT = 5;
constexpr uint32_t LONG_MEAN = 16;

struct LevelConfig {
    int hash_bits;   // 2^hash_bits buckets
    int ways;        // positions per bucket
    int depth;       // candidates walked
    int long_depth;  // candidates walked where the recent matches are long
    int lazy;        // positions looked ahead before a match is taken
    int accel;       // the skip step grows by one every 2^accel positions without a match
    int lazy_margin; // score a later match needs beyond the current one's
    int bucket_step; // a power of two: see BUCKET_EDGE
};

LevelConfig level_config(int level) {
    switch (level) {
    case 1:
        return {15, 8, 5, 5, 1, 8, 4, 4};
    case 2:
        return {16, 8, 6, 8, 1, 8, 4, 4};
    default:
        return {16, 16, 8, 12, 1, 8, 4, 4};
    }
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Key of the 6 bytes at p (8 bytes are read; the ring's mirror makes that safe). Text has so
// many repeats of 4 and 5 bytes that shorter keys crowd the buckets.
inline uint64_t hash6(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return (v << 16) * 0xCF1BBCDCB7A56463ull;
}

// The entries of a bucket whose tag (low 8 bits) is `tag`, one bit each.
template <int W> inline uint32_t tag_mask(const uint32_t* e, uint32_t tag) {
#if defined(__SSE2__)
    const __m128i t = _mm_set1_epi32(int(tag)), low = _mm_set1_epi32(0xFF);
    uint32_t m = 0;
    for (int i = 0; i < W; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
        const __m128i eq = _mm_cmpeq_epi32(_mm_and_si128(v, low), t);
        m |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(eq))) << i;
    }
    return m;
#else
    uint32_t m = 0;
    for (int i = 0; i < W; i++) m |= uint32_t((e[i] & 0xFF) == tag) << i;
    return m;
#endif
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
    ways_ = c.ways;
    depth_ = c.depth;
    long_depth_ = c.long_depth;
    lazy_ = c.lazy;
    accel_ = c.accel;
    lazy_margin_ = c.lazy_margin;
    bucket_mask_ = uint32_t(c.bucket_step) - 1;
    bucket_shift_ = 64 - hash_bits_;
    // The tables share one buffer of whole huge pages: each is read at random, and with small
    // pages most of those reads would also miss the address translation cache.
    const size_t buckets_size = (size_t(4) << hash_bits_) * size_t(ways_);
    const size_t far_size = size_t(4) << FAR_BITS, near_size = size_t(4) << NEAR_BITS;
    const size_t triple_size = size_t(4) << TRIPLE_BITS;
    const size_t huge = MappedBuffer::HUGE_PAGE;
    const size_t tables_size =
        (buckets_size + far_size + near_size + triple_size + huge - 1) / huge * huge;
    const bool ok = window_buf_.allocate(size_t(n_) + MIRROR) && tables_buf_.allocate(tables_size);
    if (!ok) {
        end();
        return false;
    }
    win_ = window_buf_.data();
    buckets_ = reinterpret_cast<uint32_t*>(tables_buf_.data());
    far_ = buckets_ + buckets_size / 4;
    near_ = far_ + far_size / 4;
    triple_ = near_ + near_size / 4;
    end_ = cur_ = anchor_ = miss_from_ = inserted_ = 0;
    next_pos_ = ~uint64_t(0);
    reset_walk();
    resume_ = false;
    std::memset(rep_, 0, sizeof rep_);
    list_recent();
    return true;
}

void FastParser::end() {
    window_buf_.reset();
    tables_buf_.reset();
    win_ = nullptr;
    buckets_ = far_ = near_ = triple_ = nullptr;
}

size_t FastParser::memory_used() const {
    return window_buf_.size() + tables_buf_.size();
}

void FastParser::start_stream() {
    if (!win_) return;
    const size_t buckets_n = size_t(1) << hash_bits_;
    // Only the entries the stream's positions can have touched (all of them still in the ring
    // while it has not filled up), or everything.
    if (end_ <= n_ && end_ < buckets_n / 4) {
        for (uint32_t x = 0; x < uint32_t(end_); x++)
            std::memset(buckets_ + bucket_at(x), 0, size_t(ways_) * 4);
        cleared_ += end_ * uint64_t(ways_);
    } else {
        std::memset(buckets_, 0, buckets_n * size_t(ways_) * 4);
        cleared_ += buckets_n * size_t(ways_);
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
    end_ = cur_ = anchor_ = miss_from_ = inserted_ = 0;
    next_pos_ = ~uint64_t(0);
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
    list_recent();
}

void FastParser::begin_job() {
    reset_walk();
    // A distance value whose distance exceeds every window: no search takes it.
    for (uint32_t& r : rep_) r = 0xFFFFFFFEu;
    list_recent();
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

inline uint32_t FastParser::bucket_index(uint64_t h) const {
    return uint32_t(h >> bucket_shift_) * uint32_t(ways_);
}
inline uint32_t FastParser::bucket_tag(uint64_t h) const {
    return uint32_t(h >> (bucket_shift_ - 8)) & 0xFF;
}
template <int W> inline uint32_t* FastParser::bucket_of(uint64_t h) const {
    return buckets_ + uint32_t(h >> bucket_shift_) * uint32_t(W);
}
inline uint32_t FastParser::bucket_at(uint64_t p) const {
    return bucket_index(hash6(win_ + (uint32_t(p) & mask_)));
}

// Enters position p32 (with `tag`) as the newest of bucket b, the oldest dropping out.
// (`old` holds the bucket's entries as they were.)
template <int W>
inline void push_entry(uint32_t* b, const uint32_t* old, uint32_t p32, uint32_t tag) {
#if defined(__SSE2__)
    __m128i v[W / 4];
    for (int i = 0; i < W / 4; i++)
        v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(old + 4 * i));
    for (int i = W / 4 - 1; i > 0; i--)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 4 * i),
                         _mm_or_si128(_mm_slli_si128(v[i], 4), _mm_srli_si128(v[i - 1], 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b),
                     _mm_or_si128(_mm_slli_si128(v[0], 4), _mm_cvtsi32_si128(int(p32 << 8 | tag))));
#else
    uint32_t t[W];
    std::memcpy(t, old, sizeof t);
    std::memcpy(b + 1, t, sizeof t - 4);
    b[0] = p32 << 8 | tag;
#endif
}

// Fetches the entries a search at p reads (its bytes are known). Always inlined: on its own
// the compiler takes a function of nothing but fetches for one without effects and drops
// its calls.
[[gnu::always_inline]] inline void FastParser::prefetch_search(uint64_t p) {
    const uint8_t* s = win_ + (uint32_t(p) & mask_);
    const uint32_t first = load32(s);
    next_pos_ = p;
    next_hash6_ = hash6(s);
    next_far_hash_ = far_hash(s);
    __builtin_prefetch(buckets_ + bucket_index(next_hash6_));
    __builtin_prefetch(&far_[far_index(next_far_hash_)]);
    __builtin_prefetch(&near_[near_hash(first)]);
    __builtin_prefetch(&triple_[triple_hash(first)]);
}

template <int W, bool TAIL> inline void FastParser::insert(uint64_t p, bool bucket) {
    if (TAIL && p + 6 > end_) return; // its key reaches past the data
    if (bucket) {
        const uint64_t h = hash6(win_ + (uint32_t(p) & mask_));
        uint32_t* b = bucket_of<W>(h);
        push_entry<W>(b, b, uint32_t(p), bucket_tag(h));
    }
    const uint32_t first = load32(win_ + (uint32_t(p) & mask_));
    const uint32_t near_h = first * 2654435761u;
    near_[near_h >> (32 - NEAR_BITS)] =
        uint32_t(p) << 8 | ((near_h >> (32 - NEAR_BITS - 8)) & 0xFF);
    triple_[triple_hash(first)] = uint32_t(p);
    if (p % FAR_STEP == 0 && p + FAR_KEY <= end_) {
        const uint64_t h = far_hash(win_ + (uint32_t(p) & mask_));
        far_[far_index(h)] = uint32_t(p) << 8 | far_tag(h);
    }
}

template <int W> void FastParser::index_resume_ways() {
    resume_ = false;
    // Zones from old to new: beyond PRIME_LINKED, within it, the newest.
    const uint64_t from = resume_from_, to = resume_to_;
    const uint64_t reach = std::min<uint64_t>(PRIME_LINKED, n_);
    const uint64_t linked = std::max<uint64_t>(from, to > reach ? to - reach : 0);
    const uint64_t dense = std::max<uint64_t>(linked, to > PRIME_DENSE ? to - PRIME_DENSE : 0);
    auto aligned = [](uint64_t x, uint32_t step) { return (x + step - 1) / step * step; };
    auto zone = [&](uint64_t x, uint64_t stop, uint32_t step) {
        for (; x < stop; x += step) insert<W, true>(x);
    };
    zone(aligned(from, PRIME_FAR_STEP), linked, PRIME_FAR_STEP);
    zone(aligned(linked, PRIME_STEP), dense, PRIME_STEP);
    zone(dense, to, 1);
}

void FastParser::index_resume() {
    if (ways_ == 8)
        index_resume_ways<8>();
    else
        index_resume_ways<16>();
}

void FastParser::emit_literals(uint64_t from, uint64_t to) {
    for (uint64_t x = from; x < to; x++) enc_->put_literal(win_[uint32_t(x) & mask_]);
}

// Emits a match (a new distance that equals a recent one is coded as that recent one).
// `len` has been limited to what its symbol can carry.
// Lists the recent distances a search tries: each value once, at its first index.
void FastParser::list_recent() {
    recent_n_ = 0;
    for (int i = 0; i < RECENT_DISTANCES; i++) {
        bool seen = false;
        for (int j = 0; j < i; j++) seen |= rep_[j] == rep_[i];
        if (!seen) recent_index_[recent_n_++] = uint8_t(i);
    }
}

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
    list_recent();
}

// The best match at p (recent distances first, then the table's candidates), entering p into
// the tables. All bytes up to p + 2 + 259 + 8 are known.
template <int W, bool TAIL> inline FastParser::Found FastParser::search(uint64_t p, uint32_t md) {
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
    // The keys of p (worked out when p was the next position, as a rule), then the tables
    // of the next position are fetched while this one is searched.
    uint64_t key6 = 0, key_far = 0;
    if (!TAIL) {
        if (next_pos_ == p) {
            key6 = next_hash6_;
            key_far = next_far_hash_;
        } else {
            key6 = hash6(s);
            key_far = far_hash(s);
        }
        prefetch_search(p + 1);
    }
    const uint32_t first = load32(s);
    for (int j = 0; j < recent_n_; j++) {
        const int i = recent_index_[j];
        const uint32_t d = rep_[i] + 1;
        if (d > md) continue;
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
        const uint64_t h = TAIL ? far_hash(s) : key_far;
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
    // The bucket's positions as they were, then p as its newest.
    const uint64_t h = TAIL ? hash6(s) : key6;
    uint32_t* b = bucket_of<W>(h);
    const uint32_t tag = bucket_tag(h);
    uint32_t cand[W];
    std::memcpy(cand, b, sizeof cand);
    push_entry<W>(b, cand, p32, tag);
    const uint32_t near_h = first * 2654435761u;
    uint32_t& near = near_[near_h >> (32 - NEAR_BITS)];
    const uint32_t near_e = near, near_t = (near_h >> (32 - NEAR_BITS - 8)) & 0xFF;
    const uint32_t near_d = far_distance(p32, near_e);
    near = p32 << 8 | near_t;
    if (best.len < 6 && (near_e & 0xFF) == near_t && near_d - 1 < md) {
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
    // Newest candidates first, only those whose tag matches (the others have other bytes).
    // After each improvement the walk moves to the bucket of the bytes that end the new best
    // match (any longer match contains them too), skipping the entries nearer than the best,
    // which the first bucket has already shown.
    const uint32_t* e = cand;
    uint32_t m = tag_mask<W>(e, tag);
    uint32_t off = 0, skip = 0;
    for (int k = 0; m != 0 && k < walk_;) {
        const int i = __builtin_ctz(m);
        m &= m - 1;
        const uint32_t d = far_distance(p32 + off, e[i]);
        if (d - 1 >= md || d <= skip) continue;
        k++;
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
                    const uint64_t ho = hash6(s + off);
                    e = bucket_of<W>(ho);
                    m = tag_mask<W>(e, bucket_tag(ho));
                    skip = d;
                }
            }
        }
    }
    return best;
}

// Parses up to `limit`; at the end of a stretch (TAIL) up to the end of the data, every
// search limited by the bytes left.
template <int W, bool TAIL> void FastParser::run(uint64_t limit) {
    uint64_t p = cur_;
    while (p < limit) {
        Found m = search<W, TAIL>(p, maxd(p));
        if (m.len == 0) {
            if (p - anchor_ >= LITERAL_RUN) {
                emit_literals(anchor_, p);
                anchor_ = p;
            }
            p += 1 + std::min<uint64_t>((p - miss_from_) >> accel_, MAX_STEP - 1);
            continue;
        }
        // A match one position later that scores better wins (p's byte becomes a literal),
        // however long the match at p (on text a copy found a byte later is often much
        // longer). That search reads at most 2 + 269 bytes past p: known (LOOKAHEAD).
        for (int k = 0; k < lazy_; k++) {
            if (p + 1 - anchor_ >= LITERAL_RUN || m.len >= uint32_t(MAX_MATCH)) break;
            if (TAIL && p + 1 >= end_) break;
            const Found next = search<W, TAIL>(p + 1, maxd(p + 1));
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
        const uint64_t e = s + len;
        // The tables of the next search are fetched while the match is coded.
        if (!TAIL) prefetch_search(e);
        emit_literals(anchor_, s);
        emit_match(s, len, d, rep);
        mean_length_ += len - (mean_length_ >> MEAN_SHIFT);
        walk_ = mean_length_ >= (LONG_MEAN << MEAN_SHIFT) ? long_depth_ : depth_;
        const uint64_t sparse_from = len > 2 * DENSE_EDGE ? s + DENSE_EDGE : e;
        const uint64_t sparse_to = len > 2 * DENSE_EDGE ? e - DENSE_EDGE : e;
        const uint64_t bucket_edge = e - std::min<uint64_t>(len, BUCKET_EDGE);
        auto enter = [&](uint64_t y) {
            insert<W, TAIL>(y, ((y - s) & bucket_mask_) == 0 || y >= bucket_edge);
        };
        uint64_t y = std::max(inserted_, s + 1);
        for (; y < sparse_from; y++) enter(y);
        for (; y < sparse_to; y += SPARSE_STEP) enter(y);
        for (y = std::max(y, sparse_to); y < e; y++) enter(y);
        if (inserted_ < e) inserted_ = e;
        p = e;
        anchor_ = e;
        miss_from_ = e;
    }
    cur_ = p;
}

template <bool TAIL> void FastParser::run_to(uint64_t limit) {
    if (ways_ == 8)
        run<8, TAIL>(limit);
    else
        run<16, TAIL>(limit);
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
        run_to<false>(limit);
    }
}

void FastParser::finish_parse() {
    if (resume_) index_resume();
    run_to<true>(end_);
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
