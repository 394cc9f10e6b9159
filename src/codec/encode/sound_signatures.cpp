// The signature table of sound and music formats and its scan (see sound_signatures.h).
// The scan looks up each position's first two bytes in a 64K-bit map of the strings' first
// two bytes, so only the few candidate strings are compared (found by the key's rank among
// the map's bits, each by one masked word compare). Sixteen positions at a time, only those
// whose two bytes can start a string are looked up, first in a hashed map of the strings'
// first three bytes, which passes few of the capitals of text. With SSSE3 the two bytes are
// tested by their nibbles (the strings' keys in eight buckets, each byte's nibbles looked up
// in tables of the buckets that have them: a candidate lies in one bucket's sets), else with
// SSE2 by classes (a capital letter or one of a few bytes followed by one of a few, or one of
// three pairs). Text is mostly other pairs.
#include "codec/encode/sound_signatures.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Processors with SSSE3 (tested at run time) take the nibble filter: the build targets the
// x86-64 base, without byte shuffles.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KOZ_NIBBLE_FILTER 1
#include <tmmintrin.h>
#endif

namespace {

struct Row {
    std::string_view s[3];
};

using namespace std::string_view_literals;

// 0x1A, 0xFE, LF and the other control bytes are part of the strings.
const Row ROWS[] = {
    {{"FORM"sv, "AIFFCOMM"sv, "SSND"sv}},
    {{"2BIT"sv}},
    {{"RIFF"sv, "CDDA"sv, "fmt"sv}},
    {{"DiamondWare Digitized\n"sv}},
    {{"FSM\xFE"sv, "\nd\x01"
                   "a"sv}},
    {{"FORM"sv, "8SVX"sv, "BODY"sv}},
    {{"RIFF"sv, "NIFF"sv}},
    {{"RIFX"sv, "NIFF"sv}},
    {{"PACG"sv, "SND "sv}},
    {{"GF1PATCH110"sv}},
    {{"SCRS"sv}},
    {{"Creative Voice File\x1A"sv}},
    {{"RIFF"sv, "WAVE"sv, "fmt"sv}},
    {{"if"sv}},
    {{"JN"sv}},
    {{"Aley Mod"sv}},
    {{"AleyMod"sv}},
    {{"AWE Module"sv}},
    {{"AMM\x1A"sv, "AMS\x1A"sv}},
    {{"AMS\x1A"sv, "\x07"
                   "c "sv}},
    {{"RIFF"sv, "AMM2"sv, "INST"sv}},
    {{"Extreme"sv}},
    {{"AMShdr\x1A"sv}},
    {{"WUFF"sv, "EDIw"sv}},
    {{"DIGI Booster module"sv}},
    {{"DDMF"sv, "SMPI"sv}},
    {{"SONG"sv, "INST"sv}},
    {{"FAR\xFE"sv}},
    {{"FC-M"sv, "NAME"sv, "INST"sv}},
    {{"M1.0"sv}},
    {{"GT2"sv, "SAMP"sv}},
    {{"HNT!"sv}},
    {{"IMPM"sv, "IMPS"sv}},
    {{"Liquid Module:"sv}},
    {{"DMDL"sv, "SA"sv}},
    {{"MMD0"sv}},
    {{"MMD1"sv}},
    {{"M.K."sv}},
    {{"M!K!"sv}},
    {{"FLT4"sv}},
    {{"FLT8"sv}},
    {{"CHN6"sv}},
    {{"CHN8"sv}},
    {{"OKTASONGCMOD"sv, "SAMP"sv}},
    {{"PTMF"sv}},
    {{"XPKF"sv, "SQSH"sv}},
    {{"P40A"sv}},
    {{"P40B"sv}},
    {{"PLM\x1A"sv}},
    {{"!PM!"sv}},
    {{"PM40"sv}},
    {{"PS16\xFE"sv}},
    {{"PSM\xFE"sv}},
    {{"PTMF"sv}},
    {{"RTMM"sv, "RTSM"sv}},
    {{"SKYT"sv}},
    {{"XSNGXPRT"sv}},
    {{"DSNGXPRT"sv}},
    {{"JSNGXPRT"sv}},
    {{"DEWFFSSC"sv}},
    {{"DEWFSFX!"sv}},
    {{"!Scream!"sv}},
    {{"TFMX-SONG "sv}},
    {{"TRACKJOY"sv}},
    {{"MEXX"sv}},
    {{"CPLX_TP3"sv}},
    {{"MAS_UTrack_V0"sv}},
    {{"Extended module: "sv}},
};
constexpr int ROW_COUNT = int(sizeof ROWS / sizeof *ROWS);
constexpr int FIRST_BYTE_ONLY_A = 13, FIRST_BYTE_ONLY_B = 14; // "if", "JN"
// The first and second bytes of the strings other than capital letters (leaving out "if"
// and "JN"): any of the first (or a capital) followed by any of the second (or a capital).
constexpr char FEW_FIRST_BYTES[] = {'!', '2', '8'};
constexpr char FEW_SECOND_BYTES[] = {'!', '.', '1', '4', 'i', 'l', 'r', 'x'};
// The other first two bytes, as pairs (frequent bytes of text on one side).
constexpr char PAIRS[][2] = {{'f', 'm'}, {'\n', 'd'}, {'\x07', 'c'}};

#if defined(KOZ_NIBBLE_FILTER)
// The buckets of the nibble filter: the first two bytes of the strings in eight groups (a
// key missing here goes into the first), chosen on text so that few pairs of text bytes fall
// within the nibble sets of a group.
// (The first is two literals, so that the escape \x07 ends before the 'c'.)
constexpr const char* NIBBLE_BUCKETS[8] = {("TR8S\ndFC\x07"
                                            "cDDJSDSXSTFGFGT"),
                                           "CHLiCrExDiOK",
                                           "FO2BEDBODE",
                                           "!PRTRI",
                                           "AINIDMAlDIAM",
                                           "XPfmPSFSSMSCPMCPHNCDP4PTSS",
                                           "PLFANAIMINFLPAMM",
                                           "SOAWM1!SSQM!SKMAM.WUWASAMESN"};
#endif

// The hash of three bytes (little-endian) for Table::first_three: 14 bits.
constexpr int HASH3_BITS = 14;
inline uint32_t hash3(uint32_t v) {
    return (v * 2654435761u) >> (32 - HASH3_BITS);
}

// Every string once, with the rows that use it.
struct Table {
    std::string_view str[96];
    int n = 0;
    int index[ROW_COUNT][3]; // string number per row entry (-1: none)
    uint64_t first_two[65536 / 64] = {};
    // The string numbers ordered by their first two bytes (`key`), so that a position whose
    // two bytes pass the map compares only the strings that start with them.
    uint16_t key[96];
    uint8_t by_key[96];
    bool capitals_and_few = false;
    // Where the strings of each first-two-byte key start in by_key: the key's rank among the
    // set bits of first_two (the distinct keys in rising order), through the bits before
    // each word of the map.
    uint8_t rank_before[65536 / 64];
    uint8_t rank_start[97];
    // Each string's first (up to) 8 bytes as one little-endian word, with the mask of them.
    uint64_t head[96], head_mask[96];
    bool first_byte_only[96];
    // The first three bytes of the strings that may count past the file's first byte, hashed
    // to one bit each of 16K (a two-byte string with every third byte): most positions of
    // text that pass the quick filter fail here. Small, so that it stays in the cache beside
    // the match finder's tables.
    uint64_t first_three[(1 << HASH3_BITS) / 64] = {};
    // The nibble filter: for the first and the second byte, the buckets (bits) whose keys
    // have that low nibble, and those whose keys have that high nibble.
    alignas(16) uint8_t nibbles[4][16] = {};
    bool nibble_filter = false;
    Table() {
        for (int r = 0; r < ROW_COUNT; r++) {
            for (int k = 0; k < 3; k++) {
                index[r][k] = -1;
                std::string_view s = ROWS[r].s[k];
                if (s.empty()) continue;
                int f = 0;
                while (f < n && str[f] != s) f++;
                if (f == n) str[n++] = s;
                index[r][k] = f;
                const unsigned key = uint8_t(s[0]) | uint8_t(s[1]) << 8;
                first_two[key >> 6] |= uint64_t(1) << (key & 63);
            }
        }
        for (int f = 0; f < n; f++) by_key[f] = uint8_t(f);
        auto key_of = [this](int f) {
            return unsigned(uint8_t(str[f][0]) | uint8_t(str[f][1]) << 8);
        };
        std::sort(by_key, by_key + n, [&](uint8_t a, uint8_t b) { return key_of(a) < key_of(b); });
        for (int j = 0; j < n; j++) key[j] = uint16_t(key_of(by_key[j]));
        // Whether every string that may count past the file's first byte starts with a
        // capital letter or one of FEW_FIRST_BYTES, followed by a capital letter or one of
        // FEW_SECOND_BYTES, or is one of PAIRS (the quick filter of the scan relies on it).
        auto among = [](char c, const auto& few) {
            return (c >= 'A' && c <= 'Z') ||
                   std::find(std::begin(few), std::end(few), c) != std::end(few);
        };
        int distinct = 0;
        for (int w = 0; w < 65536 / 64; w++) {
            rank_before[w] = uint8_t(distinct);
            distinct += __builtin_popcountll(first_two[w]);
        }
        for (int j = 0, r = 0; j < n; j++)
            if (j == 0 || key[j] != key[j - 1]) rank_start[r++] = uint8_t(j);
        rank_start[distinct] = uint8_t(n);
        for (int f = 0; f < n; f++) {
            head[f] = head_mask[f] = 0;
            for (size_t b = 0; b < std::min<size_t>(8, str[f].size()); b++) {
                head[f] |= uint64_t(uint8_t(str[f][b])) << (8 * b);
                head_mask[f] |= uint64_t(0xFF) << (8 * b);
            }
            first_byte_only[f] =
                f == index[FIRST_BYTE_ONLY_A][0] || f == index[FIRST_BYTE_ONLY_B][0];
            const uint32_t two = uint8_t(str[f][0]) | uint32_t(uint8_t(str[f][1])) << 8;
            for (uint32_t third = 0; third < 256 && !first_byte_only[f]; third++) {
                if (str[f].size() > 2 && third != uint8_t(str[f][2])) continue;
                const uint32_t h = hash3(two | third << 16);
                first_three[h >> 6] |= uint64_t(1) << (h & 63);
            }
        }
#if defined(KOZ_NIBBLE_FILTER)
        for (int f = 0; f < n; f++) {
            if (first_byte_only[f]) continue;
            const uint8_t b0 = uint8_t(str[f][0]), b1 = uint8_t(str[f][1]);
            int bucket = 0;
            for (int k = 0; k < 8; k++)
                for (const char* q = NIBBLE_BUCKETS[k]; q[0] && q[1]; q += 2)
                    if (uint8_t(q[0]) == b0 && uint8_t(q[1]) == b1) bucket = k;
            const uint8_t bit = uint8_t(1u << bucket);
            nibbles[0][b0 & 15] |= bit;
            nibbles[1][b0 >> 4] |= bit;
            nibbles[2][b1 & 15] |= bit;
            nibbles[3][b1 >> 4] |= bit;
        }
        __builtin_cpu_init();
        nibble_filter = __builtin_cpu_supports("ssse3");
#endif
        capitals_and_few = true;
        for (int f = 0; f < n; f++) {
            if (!first_byte_only[f] &&
                !(among(str[f][0], FEW_FIRST_BYTES) && among(str[f][1], FEW_SECOND_BYTES)) &&
                std::none_of(std::begin(PAIRS), std::end(PAIRS), [&](const char* pair) {
                    return str[f][0] == pair[0] && str[f][1] == pair[1];
                }))
                capitals_and_few = false;
        }
    }
};

// Set bits of v (SWAR: the build targets processors without a popcount instruction).
inline int popcount(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return int((v * 0x0101010101010101u) >> 56);
}

#if defined(KOZ_NIBBLE_FILTER)
// The candidates among the 16 * `blocks` positions from p (reading p[0..16 * blocks]): bit k
// set when the bytes at k and k + 1 have the nibbles of some bucket's keys (every key's
// position is a candidate; few others of text are).
__attribute__((target("ssse3"))) uint64_t nibble_candidates(const uint8_t* p, int blocks,
                                                            const uint8_t (*nibbles)[16]) {
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i first_low = _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles[0]));
    const __m128i first_high = _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles[1]));
    const __m128i second_low = _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles[2]));
    const __m128i second_high = _mm_load_si128(reinterpret_cast<const __m128i*>(nibbles[3]));
    uint64_t m = 0;
    for (int b = 0; b < blocks; b++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * b + 1));
        const __m128i first =
            _mm_and_si128(_mm_shuffle_epi8(first_low, _mm_and_si128(v, low)),
                          _mm_shuffle_epi8(first_high, _mm_and_si128(_mm_srli_epi16(v, 4), low)));
        const __m128i second =
            _mm_and_si128(_mm_shuffle_epi8(second_low, _mm_and_si128(w, low)),
                          _mm_shuffle_epi8(second_high, _mm_and_si128(_mm_srli_epi16(w, 4), low)));
        const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(first, second), _mm_setzero_si128());
        m |= uint64_t(unsigned(~_mm_movemask_epi8(none)) & 0xFFFF) << (16 * b);
    }
    return m;
}
#endif

const Table& table() {
    static const Table t;
    return t;
}

} // namespace

namespace {
bool nibble_allowed = true;
} // namespace

void SoundSignatures::allow_nibble_filter(bool on) {
    nibble_allowed = on;
}

SoundSignatures::SoundSignatures() {
    reset();
}

void SoundSignatures::reset() {
    std::memset(found_, 0, sizeof found_);
    sound_ = false;
}

void SoundSignatures::scan(const uint8_t* p, size_t n, bool file_start) {
    if (sound_ || n < 2) return;
    const Table& t = table();
    const size_t positions = std::min<size_t>(n - 1, 2048); // each reads two bytes
    bool any = false;
    // The strings whose first two bytes are `key` (a key of the map) at position i.
    auto strings_at = [&](size_t i, unsigned key) {
        const uint64_t word = t.first_two[key >> 6];
        const int rank =
            t.rank_before[key >> 6] + popcount(word & ((uint64_t(1) << (key & 63)) - 1));
        for (int j = t.rank_start[rank]; j < t.rank_start[rank + 1]; j++) {
            const int f = t.by_key[j];
            const std::string_view s = t.str[f];
            if (found_[f] || s.size() > n - i) continue;
            if (n - i >= 8) {
                uint64_t x;
                std::memcpy(&x, p + i, 8);
                if ((x & t.head_mask[f]) != t.head[f]) continue;
                if (s.size() > 8 && std::memcmp(s.data() + 8, p + i + 8, s.size() - 8) != 0)
                    continue;
            } else if (std::memcmp(s.data(), p + i, s.size()) != 0) {
                continue;
            }
            // "if" and "JN" only as the file's first two bytes.
            if (t.first_byte_only[f] && !(file_start && i == 0)) continue;
            found_[f] = true;
            any = true;
        }
    };
    auto key_at = [&](size_t i) { return unsigned(p[i] | p[i + 1] << 8); };
    auto in_map = [&](unsigned key) { return t.first_two[key >> 6] >> (key & 63) & 1; };
    auto at = [&](size_t i) {
        const unsigned key = key_at(i);
        if (in_map(key)) strings_at(i, key);
    };
    // The positions of mask m (bits from position i > 0) whose first three bytes pass the
    // hashed map (two where the data ends within them), without a branch per position; then
    // their strings.
    auto candidates_at = [&](size_t i, uint64_t m) {
        uint64_t hits = 0;
        if (i + 64 + 2 <= n) {
            for (; m; m &= m - 1) {
                const unsigned k = unsigned(__builtin_ctzll(m));
                const uint32_t h = hash3(key_at(i + k) | uint32_t(p[i + k + 2]) << 16);
                hits |= (t.first_three[h >> 6] >> (h & 63) & 1) << k;
            }
        } else {
            for (; m; m &= m - 1) {
                const unsigned k = unsigned(__builtin_ctzll(m));
                hits |= uint64_t(in_map(key_at(i + k))) << k;
            }
        }
        for (; hits; hits &= hits - 1) {
            const size_t at = i + size_t(__builtin_ctzll(hits));
            const unsigned key = key_at(at);
            if (in_map(key)) strings_at(at, key);
        }
    };
    size_t i = 0;
#if defined(KOZ_NIBBLE_FILTER)
    if (t.nibble_filter && nibble_allowed && positions > 16) {
        // "if" and "JN" count only at position 0.
        at(0);
        i = 1;
        // Position i + 15 reads up to i + 16, within the n bytes since positions < n.
        for (; i + 64 <= positions; i += 64)
            candidates_at(i, nibble_candidates(p + i, 4, t.nibbles));
        for (; i + 16 <= positions; i += 16)
            candidates_at(i, nibble_candidates(p + i, 1, t.nibbles));
    }
#endif
#if defined(__SSE2__)
    // Sixteen positions at a time: only those whose two bytes can start a string that may
    // count there (each a capital letter or one of a few others, or one of PAIRS; "if" and
    // "JN" only at position 0) are looked up, and four such masks make one of 64 positions.
    if (i == 0 && t.capitals_and_few && positions > 16) {
        at(0);
        i = 1;
        const __m128i a = _mm_set1_epi8('A'), z = _mm_set1_epi8(25);
        auto capitals = [&](__m128i v) {
            const __m128i from_a = _mm_sub_epi8(v, a);
            return _mm_cmpeq_epi8(_mm_min_epu8(from_a, z), from_a);
        };
        auto candidates = [&](size_t at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
            __m128i first = capitals(v), second = capitals(w);
            for (const char c : FEW_FIRST_BYTES)
                first = _mm_or_si128(first, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
            for (const char c : FEW_SECOND_BYTES)
                second = _mm_or_si128(second, _mm_cmpeq_epi8(w, _mm_set1_epi8(c)));
            __m128i both = _mm_and_si128(first, second);
            for (const char* pair : PAIRS)
                both = _mm_or_si128(both, _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(pair[0])),
                                                        _mm_cmpeq_epi8(w, _mm_set1_epi8(pair[1]))));
            return uint64_t(unsigned(_mm_movemask_epi8(both)));
        };
        // Position i + 15 reads up to i + 16, within the n bytes since positions < n.
        for (; i + 64 <= positions; i += 64) {
            uint64_t m = candidates(i) | candidates(i + 16) << 16 | candidates(i + 32) << 32 |
                         candidates(i + 48) << 48;
            candidates_at(i, m);
        }
        for (; i + 16 <= positions; i += 16) candidates_at(i, candidates(i));
    }
#endif
    for (; i < positions; i++) at(i);
    if (!any) return;
    for (int r = 0; r < ROW_COUNT && !sound_; r++) {
        bool all = true;
        for (int k = 0; k < 3; k++)
            if (t.index[r][k] >= 0 && !found_[t.index[r][k]]) all = false;
        sound_ = all;
    }
}
