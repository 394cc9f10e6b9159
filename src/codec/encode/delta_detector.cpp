// The DELTA detector (see delta_detector.h). Costs are in sixteenths of a bit.
#include "codec/encode/delta_detector.h"

#include "codec/encode/filter_encoder.h"
#include "codec/encode/text_probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

constexpr size_t SAMPLE = 2048;
constexpr uint32_t MAX_PERIOD = 63;
constexpr size_t TEXT_HEAD = 512; // bytes of a text window tested for records
constexpr size_t HASH_SIZE = 4096;
constexpr size_t HISTORY = 2048;
constexpr uint32_t DENSE_BITS = 7;               // plain quick count per byte of dense data
constexpr uint32_t MAX_DISTANCE_PARAMETER = 255; // the 8-bit distance field
constexpr uint32_t MIN_GAIN = 16 * 96; // a DELTA block pays for its switch and its boundary

// 16 * log2(n) for n = 0..4096.
struct LogTable {
    uint16_t v[4097];
    LogTable() {
        v[0] = 0;
        for (int n = 1; n <= 4096; n++) v[n] = uint16_t(std::lround(16.0 * std::log2(double(n))));
    }
};
const LogTable& logs() {
    static const LogTable t;
    return t;
}

// Literals at their order-0 entropy (at most 8 bits each), and a few bits of table for each
// distinct one.
uint32_t literal_cost(const uint32_t* freq, uint32_t literals) {
    const LogTable& lg = logs();
    const uint32_t total_log = lg.v[std::min<uint32_t>(literals, 4096)];
    uint32_t cost = 0;
    // Without a branch: an unused value adds 0 (its count is 0 and so is its table share).
    for (int v = 0; v < 256; v++) {
        const uint32_t f = freq[v];
        cost += f * (total_log - lg.v[std::min<uint32_t>(f, 4096)]) + (f ? 16 * 4 : 0);
    }
    return std::min(cost, literals * 16 * 8 + 16 * 64);
}

// The bytes at p[0..4) as a little-endian word, and p[0..3) as one.
inline uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint32_t bytes3(const uint8_t* p) {
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// The estimates' hash of three bytes (as bytes3 packs them): HASH_SIZE entries.
inline uint32_t hash_of(uint32_t three) {
    return (three * 2654435761u) >> 20;
}

// The three bytes at b[i] of b[0..to) packed as bytes3 does, read as one word where the
// fourth byte is in range.
inline uint32_t three_at(const uint8_t* b, size_t i, size_t to) {
    return i + 3 < to ? load_u32(b + i) & 0xFFFFFF : bytes3(b + i);
}

// The order-0 cost of p[0..n) as literal_cost prices it (n at most 4096).
uint32_t order0_cost(const uint8_t* p, size_t n) {
    uint32_t freq[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        freq[0][p[i]]++;
        freq[1][p[i + 1]]++;
        freq[2][p[i + 2]]++;
        freq[3][p[i + 3]]++;
    }
    for (; i < n; i++) freq[0][p[i]]++;
    for (int v = 0; v < 256; v++) freq[0][v] += freq[1][v] + freq[2][v] + freq[3][v];
    return literal_cost(freq[0], uint32_t(n));
}

// The length of the common prefix of a and b, at most `limit`, when their first `len` bytes
// are known to agree; eight bytes at a time.
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t len, size_t limit) {
    while (len + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) return len + size_t(__builtin_ctzll(x ^ y)) / 8;
        len += 8;
    }
    while (len < limit && a[len] == b[len]) len++;
    return len;
}

// The first position inside a match of `len` bytes at distance `dist` whose hashing can
// matter. Inside a match closer than its length the bytes repeat every `dist`: a position
// holds the same three bytes as the one `dist` later, which is hashed after it into the same
// entry, so only the last dist + 2 positions need hashing (the table ends up the same).
inline size_t first_to_hash(size_t len, size_t dist) {
    return dist + 3 < len ? len - dist - 2 : 1;
}

inline uint32_t bit_length(uint32_t v) {
    return v ? 32 - uint32_t(__builtin_clz(v)) : 0;
}

// Whether text p[0..n) is a table of records d bytes wide: a quarter of its bytes equal the
// one d back, and twice as many as equal their neighbour (runs of blanks or rules are not
// records).
bool text_table(const uint8_t* p, size_t n, uint32_t d) {
    if (d < 2 || n <= 2 * d) return false;
    uint32_t at_d = 0, at_1 = 0;
    for (size_t i = d; i < n; i++) {
        at_d += p[i] == p[i - d];
        at_1 += p[i] == p[i - 1];
    }
    return at_d * 4 >= n && at_d >= 2 * at_1;
}

// Counts in count[d] the bytes of p[0..n) whose value last occurred d bytes earlier
// (d = 1..63) and answers the d with the highest count (the smallest on ties).
uint32_t recurrence_period(const uint8_t* p, size_t n, uint32_t* count) {
    int32_t last_at[256];
    std::fill_n(last_at, 256, -1000);
    // Branch-free: gaps beyond the longest period land in a spare counter; two sets of
    // counters take alternate bytes so that runs of one gap do not wait on one counter.
    uint32_t c[2][MAX_PERIOD + 2] = {};
    auto gap_slot = [](int32_t i, int32_t last) {
        const uint32_t gap = uint32_t(i - last);
        return gap <= MAX_PERIOD ? gap : MAX_PERIOD + 1;
    };
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint8_t b0 = p[i];
        c[0][gap_slot(int32_t(i), last_at[b0])]++;
        last_at[b0] = int32_t(i);
        const uint8_t b1 = p[i + 1];
        c[1][gap_slot(int32_t(i + 1), last_at[b1])]++;
        last_at[b1] = int32_t(i + 1);
    }
    if (i < n) c[0][gap_slot(int32_t(i), last_at[p[i]])]++;
    for (uint32_t k = 0; k <= MAX_PERIOD; k++) count[k] = c[0][k] + c[1][k];
    uint32_t best = 1;
    for (uint32_t k = 2; k <= MAX_PERIOD; k++)
        if (count[k] > count[best]) best = k;
    return best;
}

// Greedy LZ77 estimate of b[from..to) in sixteenths of a bit: 3-byte hashed candidates no older
// than `oldest`, a repeated distance cheaper than a new one, literals at their order-0 cost.
// `table` holds the newest position per hash and is updated; `last_dist` carries across calls.
uint32_t greedy_cost(const uint8_t* b, size_t from, size_t to, int32_t oldest, int32_t* table,
                     uint32_t& last_dist) {
    uint32_t freq[256] = {};
    uint32_t literals = 0;
    uint32_t cost = 0;
    size_t i = from;
    while (i < to) {
        if (i + 2 < to) {
            // A candidate c < i can be read as a word: c + 3 <= i + 2 < to.
            const uint32_t three = three_at(b, i, to);
            const uint32_t h = hash_of(three);
            const int32_t c = table[h];
            table[h] = int32_t(i);
            if (c >= oldest && (load_u32(b + c) & 0xFFFFFF) == three) {
                const size_t len = match_length(b + c, b + i, 3, std::min<size_t>(259, to - i));
                const uint32_t dist = uint32_t(i - size_t(c));
                cost += dist == last_dist ? 16 * 9 : 16 * (13 + bit_length(dist));
                last_dist = dist;
                const size_t end = std::min(i + len, to - 2);
                for (size_t j = i + first_to_hash(len, dist); j < end; j++) {
                    table[hash_of(three_at(b, j, to))] = int32_t(j);
                }
                i += len;
                continue;
            }
        }
        freq[b[i]]++;
        literals++;
        i++;
    }
    return cost + literal_cost(freq, literals);
}

} // namespace

DeltaDetector::DeltaDetector()
    : table_(HASH_SIZE), filtered_(HISTORY + MAX_DELTA_BLOCK + SAMPLE + 64),
      plain_run_(std::make_unique<Running>()), delta_run_(std::make_unique<Running>()) {}

DeltaDetector::~DeltaDetector() = default;

uint32_t DeltaDetector::quick_count(const uint8_t* b, size_t n, uint32_t* votes) {
    std::fill(table_.begin(), table_.end(), -1);
    uint32_t count = 0;
    uint32_t freq[256] = {};
    uint32_t literals = 0;
    size_t i = 0;
    while (i + 1 < n) {
        uint16_t two, at_c;
        std::memcpy(&two, b + i, 2);
        const uint32_t key = (b[i] ^ uint32_t(b[i + 1]) << 4) & (HASH_SIZE - 1);
        const int32_t c = table_[key];
        table_[key] = int32_t(i);
        if (c >= 0 && (std::memcpy(&at_c, b + c, 2), at_c == two)) {
            const size_t len = match_length(b + c, b + i, 2, std::min<size_t>(259, n - i));
            const size_t dist = i - size_t(c);
            if (votes && dist <= MAX_PERIOD) votes[dist] += 16;
            count += 8 * 16;
            i += len;
        } else {
            freq[b[i]]++;
            literals++;
            i++;
        }
    }
    if (i < n) {
        freq[b[i]]++;
        literals++;
    }
    // 8 per match start; the literals at 8 bits each, or less when their values are few
    // (their order-0 entropy), so that small differences count as the cheaper data they are.
    return count + literal_cost(freq, literals);
}

uint32_t DeltaDetector::estimate(const uint8_t* b, size_t history, size_t n) {
    std::fill(table_.begin(), table_.end(), -1);
    for (size_t i = 0; i + 2 < history; i += 2)
        table_[hash_of(three_at(b, i, history))] = int32_t(i);
    uint32_t last_dist = 0;
    return greedy_cost(b, history, history + n, 0, table_.data(), last_dist);
}

void DeltaDetector::Running::start(const uint8_t* b, size_t from, size_t to) {
    std::fill(std::begin(table), std::end(table), -1);
    for (size_t i = from; i + 2 < to; i += 2) table[hash_of(three_at(b, i, to))] = int32_t(i);
    last_dist = 0;
}

uint32_t DeltaDetector::Running::piece(const uint8_t* b, size_t from, size_t to) {
    // Candidates older than the 2048 bytes before the piece are not taken, as when the piece
    // is estimated on its own after that much history.
    const int32_t oldest = int32_t(from > HISTORY ? from - HISTORY : 0);
    return greedy_cost(b, from, to, oldest, table, last_dist);
}

bool DeltaDetector::detect(const uint8_t* p, size_t n, size_t before, bool sound, uint32_t& length,
                           uint32_t& d) {
    clear_miss_ = false;
    const size_t m = std::min(SAMPLE, n);
    const bool text = looks_like_text(p, m);

    // Text is a table only when its bytes plainly repeat at a record width (a list of
    // fixed-width codes), never merely because the file carries a sound signature. The
    // record width is looked for in its first bytes.
    uint32_t count[MAX_PERIOD + 1];
    if (text) {
        const size_t head = std::min(TEXT_HEAD, m);
        if (!text_table(p, head, recurrence_period(p, std::min<size_t>(head, 256), count)))
            return false;
    }

    // 1. The period.
    uint32_t best = recurrence_period(p, m, count);
    const bool recurring = count[best] * 5 > m;

    // 2. The quick test, over the candidate distances: the voted period, the recurrence
    //    period, the common record widths and multiples of the period. Samples of sound (and
    //    other dense numeric series) hardly recur byte for byte, yet their differences are
    //    small: data the plain pass cannot pack is tried as well, and judged by cost alone.
    if (n <= 259 + 64) return false;
    const size_t q = std::min(SAMPLE, n - 259);
    // Data that neither recurs nor is sound can only be dense, and dense data has literals
    // near 8 bits: bytes of a low order-0 entropy are not, and need no LZ77 pass to tell.
    if (!sound && !recurring && order0_cost(p, q) <= uint32_t(q) * 16 * DENSE_BITS) return false;
    uint32_t votes[MAX_PERIOD + 1];
    std::memcpy(votes, count, sizeof votes);
    const uint32_t plain = quick_count(p, q, votes);
    uint32_t voted = 1;
    for (uint32_t k = 2; k <= MAX_PERIOD; k++)
        if (votes[k] > votes[voted]) voted = k;
    const bool dense = plain > uint32_t(q) * 16 * DENSE_BITS;
    if (!sound && !recurring && !dense) return false;
    const uint32_t candidates[] = {voted, best, 2, 4, 8, 12, 2 * voted, 3 * voted};
    const size_t ncandidates = recurring ? 1 : dense ? std::size(candidates) : 2;
    uint32_t tried[std::size(candidates)];
    size_t ntried = 0;
    uint32_t chosen = 0, chosen_count = UINT32_MAX;
    for (size_t k = 0; k < ncandidates; k++) {
        const uint32_t c = candidates[k];
        if (k > 0 && (c > MAX_DISTANCE_PARAMETER || c * 4 > q)) continue;
        if (std::find(tried, tried + ntried, c) != tried + ntried) continue;
        tried[ntried++] = c;
        uint8_t last = 0;
        delta_encode(p, q, c, last, filtered_.data());
        const uint32_t cnt = quick_count(filtered_.data(), q, nullptr);
        if (cnt < chosen_count) chosen = c, chosen_count = cnt;
    }
    if (chosen == 0 || (!sound && chosen_count >= plain)) {
        clear_miss_ = chosen == 0 || uint64_t(chosen_count) * 8 >= uint64_t(plain) * 9;
        return false;
    }
    best = chosen;

    // 3. Judging piece by piece. The plain bytes and the filtered ones are each estimated by
    //    one running parse, so that the bytes before a piece are hashed only once.
    const uint32_t step = std::max<uint32_t>(1, uint32_t(SAMPLE) / best) * best;
    const uint32_t cap = uint32_t(std::min<size_t>(n, MAX_DELTA_BLOCK)) / best * best;
    const size_t history = std::min<size_t>(HISTORY, before);
    const uint8_t* base = p - history;
    uint8_t last = 0;
    delta_encode(base, history, best, last, filtered_.data());
    plain_run_->start(base, 0, history);
    delta_run_->start(filtered_.data(), 0, history);
    uint32_t total = 0;
    uint32_t gain = 0;
    while (total < cap) {
        const uint32_t len = std::min(step, cap - total);
        const uint8_t* piece = p + total;
        if (looks_like_text(piece, len) && !text_table(piece, len, best)) break;
        if (total > 0 && len < step / 2) {
            // A short tail at the block's limit goes with the block (an estimate of so few
            // bytes says little).
            total += len;
            break;
        }
        const size_t from = history + total;
        delta_encode(piece, len, best, last, filtered_.data() + from);
        const uint32_t plain_cost = plain_run_->piece(base, from, from + len);
        const uint32_t delta_cost = delta_run_->piece(filtered_.data(), from, from + len);
        if (delta_cost >= plain_cost) {
            clear_miss_ = total == 0 && uint64_t(delta_cost) * 8 >= uint64_t(plain_cost) * 9;
            break;
        }
        gain += plain_cost - delta_cost;
        total += len;
    }
    if (total == 0 || gain < MIN_GAIN) return false;
    length = total;
    d = best;
    return true;
}
