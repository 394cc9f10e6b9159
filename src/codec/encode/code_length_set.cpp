// Planning and writing code-length sets: U, the cut of the zero stretches, the width code.
//
// Which differences are zero does not depend on U (a difference is zero where a raw value
// repeats), so a set is first reduced to tokens: each non-zero difference with the two raw
// values it lies between, and each stretch of zero differences with its length. Every
// choice of U and every cut is then priced over the tokens alone; the planner needs only
// their counts (each non-zero difference by value, each stretch by length), gathered once
// per set, and the writer walks the tokens themselves. The stretches of zero differences are
// found in a bit mask of the positions whose raw value repeats, a word at a time.
#include "codec/encode/code_length_set.h"

#include "codec/encode/huffman_encoder.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int RUN_MIN = 4;
constexpr int RUN_MAX = 19;
constexpr int RUN_COUNT_BITS = 4;
constexpr uint32_t NO_CODE = 1u << 20; // price of a width symbol without a code

// A non-zero difference (zeros 0) between raw values `prev` and `r`, or a stretch of `zeros`
// zero differences.
struct Token {
    uint8_t r;
    uint8_t prev;
    uint16_t zeros;
};

struct Tokens {
    Token t[MAX_CODE_SYMBOLS];
    int n = 0;
    bool ends_in_zeros = false; // the last token is a stretch that reaches LAST
};

// The raw values of a set and where they repeat: bit i of `same` is set when raw[i] equals
// the value before it (0 before the first), for i = 0..last only. The stretches of zero
// differences are the runs of set bits, found a word at a time instead of a value at a time
// (which value repeats is as good as random, and a branch on each mispredicts often).
constexpr int SAME_WORDS = (MAX_CODE_SYMBOLS + 63) / 64;
struct RawValues {
    // raw[i] at value[1 + i], the 0 before the first at value[0]; room to compare 16 at a time.
    uint8_t value[SAME_WORDS * 64 + 16];
    const uint8_t* raw = value + 1;
    uint64_t same[SAME_WORDS];
    int last;

    RawValues(const uint16_t* length, int last_, int lower) : last(last_) {
        value[0] = 0;
        for (int i = 0; i <= last; i++) value[1 + i] = uint8_t(length[i] ? length[i] - lower : 0);
        const int words = last / 64 + 1;
        std::fill(value + 2 + last, value + 1 + words * 64, uint8_t(0));
        for (int w = 0; w < words; w++) {
            uint64_t m = 0;
#if defined(__SSE2__)
            for (int k = 0; k < 64; k += 16) {
                const __m128i a =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + w * 64 + k));
                const __m128i b =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(value + w * 64 + k));
                m |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << k;
            }
#else
            for (int k = 0; k < 64; k++) m |= uint64_t(raw[w * 64 + k] == value[w * 64 + k]) << k;
#endif
            same[w] = m;
        }
        // Only positions 0..last.
        if ((last + 1) % 64) same[words - 1] &= ~(~uint64_t(0) << ((last + 1) % 64));
        std::fill(same + words, same + SAME_WORDS, 0);
    }
    // The first position at or after `from` whose bit is `bit` (SAME_WORDS * 64 when none).
    int next(int from, bool bit) const {
        int w = from >> 6;
        if (w >= SAME_WORDS) return SAME_WORDS * 64;
        uint64_t b = (bit ? same[w] : ~same[w]) & (~uint64_t(0) << (from & 63));
        while (b == 0) {
            if (++w == SAME_WORDS) return SAME_WORDS * 64;
            b = bit ? same[w] : ~same[w];
        }
        return w * 64 + __builtin_ctzll(b);
    }
    // Calls f(start, z) for each stretch of z zero differences from `start`, in order.
    template <class F> void stretches(F f) const {
        int i = 0;
        for (;;) {
            const int start = next(i, true);
            if (start > last) return;
            // The bits behind LAST are clear, so every stretch ends by LAST + 1.
            const int end = next(start, false);
            f(start, end - start);
            i = end;
        }
    }
};

void tokenize(const uint16_t* length, int last, int lower, Tokens& out) {
    const RawValues v(length, last, lower);
    out.n = 0;
    int i = 0;
    auto differences = [&](int to) {
        for (; i < to; i++) out.t[out.n++] = Token{v.raw[i], uint8_t(i ? v.raw[i - 1] : 0), 0};
    };
    v.stretches([&](int start, int z) {
        differences(start);
        out.t[out.n++] = Token{0, 0, uint16_t(z)};
        i = start + z;
    });
    differences(last + 1);
    out.ends_in_zeros = out.n > 0 && out.t[out.n - 1].zeros > 0;
}

int difference(const Token& t, int u) {
    const int d = int(t.r) - int(t.prev);
    return d < 0 ? d + u : d;
}

// The plain cut of a stretch: from each position the zeros up to RUN_MAX that stop before
// LAST make a run when there are at least RUN_MIN of them, anything else is a single zero.
template <class Sink> void plain_zeros(int z, bool at_end, Sink& sink) {
    int left = at_end ? z - 1 : z; // LAST itself is never in a run
    while (left > 0) {
        const int take = std::min(left, RUN_MAX);
        if (take >= RUN_MIN) {
            sink.run(take);
            left -= take;
        } else {
            sink.single();
            left--;
        }
    }
    if (at_end) sink.single();
}

// The number of runs for a stretch of `z` zeros at prices `zero` (a single) and `run` (a run
// symbol with its count): the fewest singles for each number of runs, the cheapest number
// (the fewest runs among equal prices). At the end of the set (`at_end`) the last run may
// claim more than is left.
//
// Up to z / RUN_MAX runs the price k * run + (z - RUN_MAX * k) * zero is linear in k, and
// beyond that k * run only rises, so the cheapest is no run, z / RUN_MAX runs or one more.
int priced_runs(int z, bool at_end, uint32_t zero, uint32_t run) {
    const int most = at_end ? (z + RUN_MAX - 1) / RUN_MAX : z / RUN_MIN;
    auto price = [&](int k) {
        return uint32_t(k) * run + uint32_t(std::max(0, z - RUN_MAX * k)) * zero;
    };
    uint32_t best = uint32_t(z) * zero;
    int runs = 0;
    for (int k = std::max(1, z / RUN_MAX); k <= std::min(most, z / RUN_MAX + 1); k++) {
        const uint32_t p = price(k);
        if (p < best) {
            best = p;
            runs = k;
        }
    }
    return runs;
}

template <class Sink> void priced_zeros(int z, bool at_end, int runs, Sink& sink) {
    const int singles = std::max(0, z - RUN_MAX * runs);
    for (int k = 0; k < singles; k++) sink.single();
    int left = z - singles; // covered by the runs
    for (int k = 0; k < runs; k++) {
        // Every later run still needs RUN_MIN, except at the end where a run may overreach.
        const int take =
            at_end ? std::min(left, RUN_MAX) : std::min(RUN_MAX, left - RUN_MIN * (runs - 1 - k));
        left -= take;
        sink.run(std::max(take, RUN_MIN));
    }
}

// Emits the width symbols of the tokens for U = `u`: the plain cut, or (with `cut_length`)
// the cut at the prices of those width lengths.
template <class Sink>
void emit(const Tokens& tokens, int u, const uint16_t* cut_length, Sink& sink) {
    uint32_t zero = 0, run = 0;
    if (cut_length) {
        zero = cut_length[0] ? cut_length[0] : NO_CODE;
        run = cut_length[u] ? cut_length[u] + RUN_COUNT_BITS : NO_CODE;
    }
    for (int k = 0; k < tokens.n; k++) {
        const Token& t = tokens.t[k];
        if (t.zeros == 0) {
            sink.value(difference(t, u));
            continue;
        }
        const bool at_end = k == tokens.n - 1 && tokens.ends_in_zeros;
        if (cut_length)
            priced_zeros(t.zeros, at_end, priced_runs(t.zeros, at_end, zero, run), sink);
        else
            plain_zeros(t.zeros, at_end, sink);
    }
}

struct Counter {
    int u;
    uint32_t freq[WIDTH_SYMBOLS + 1] = {};
    uint32_t runs = 0;
    void value(int d) { freq[d]++; }
    void single() { freq[0]++; }
    void run(int) {
        freq[u]++;
        runs++;
    }
    uint32_t bits(const uint16_t* width_length) const {
        uint32_t b = 9 + 4 + 4 + 3 * uint32_t(u + 1) + RUN_COUNT_BITS * runs;
        for (int s = 0; s <= u; s++) b += freq[s] * width_length[s];
        return b;
    }
};

// What the width symbols of a plan depend on, gathered once per set: the count of each
// non-zero difference (r - prev, -15..15), and the stretches of zeros by length (the one that
// reaches LAST apart). A Counter for any U and cut comes from these alone.
struct Summary {
    uint32_t diff[2 * WIDTH_SYMBOLS] = {}; // index r - prev + WIDTH_SYMBOLS
    uint16_t zeros[MAX_CODE_SYMBOLS];      // distinct stretch lengths, not at the end
    uint32_t times[MAX_CODE_SYMBOLS];      // how often each occurs
    int distinct = 0;
    int end_zeros = 0; // the stretch that reaches LAST (0: none)
    // The plain cut of all stretches: singles and runs.
    uint32_t plain_singles = 0, plain_runs = 0;
};

struct CutCounter {
    uint32_t singles = 0, runs = 0;
    void single() { singles++; }
    void run(int) { runs++; }
};

// The summary of length[0..last] at `lower`, straight from the raw values (the tokens that
// tokenize() would give, without keeping them).
void summarize(const uint16_t* length, int last, int lower, Summary& out) {
    const RawValues v(length, last, lower);
    // The non-zero differences: the positions between the stretches.
    int i = 0;
    auto differences = [&](int to) {
        for (; i < to; i++) out.diff[v.raw[i] - (i ? v.raw[i - 1] : 0) + WIDTH_SYMBOLS]++;
    };
    // Each stretch length's entry among the distinct ones (0xFF: none yet).
    uint8_t slot[MAX_CODE_SYMBOLS + 1];
    std::fill_n(slot, last + 2, uint8_t(0xFF));
    v.stretches([&](int start, int z) {
        differences(start);
        i = start + z;
        if (start + z > last) {
            out.end_zeros = z; // the last token, reaching LAST
            return;
        }
        if (slot[z] == 0xFF) {
            slot[z] = uint8_t(out.distinct);
            out.zeros[out.distinct] = uint16_t(z);
            out.times[out.distinct++] = 0;
        }
        out.times[slot[z]]++;
    });
    differences(last + 1);
    CutCounter c;
    for (int j = 0; j < out.distinct; j++) {
        CutCounter one;
        plain_zeros(out.zeros[j], false, one);
        c.singles += one.singles * out.times[j];
        c.runs += one.runs * out.times[j];
    }
    if (out.end_zeros) plain_zeros(out.end_zeros, true, c);
    out.plain_singles = c.singles;
    out.plain_runs = c.runs;
}

// The counts emit() would give for the summarized tokens at U = `u`: the plain cut, or (with
// `cut_length`) the cut at the prices of those width lengths.
void count_symbols(const Summary& sum, int u, const uint16_t* cut_length, Counter& c) {
    // Raw values lie below U, so every difference is smaller than U in size.
    for (int d = 1; d < u; d++) {
        c.freq[d] += sum.diff[WIDTH_SYMBOLS + d];
        c.freq[u - d] += sum.diff[WIDTH_SYMBOLS - d];
    }
    if (!cut_length) {
        c.freq[0] += sum.plain_singles;
        c.freq[u] += sum.plain_runs;
        c.runs += sum.plain_runs;
        return;
    }
    const uint32_t zero = cut_length[0] ? cut_length[0] : NO_CODE;
    const uint32_t run = cut_length[u] ? cut_length[u] + RUN_COUNT_BITS : NO_CODE;
    auto add = [&](int z, bool at_end, uint32_t times) {
        const int runs = priced_runs(z, at_end, zero, run);
        c.freq[0] += uint32_t(std::max(0, z - RUN_MAX * runs)) * times;
        c.freq[u] += uint32_t(runs) * times;
        c.runs += uint32_t(runs) * times;
    };
    for (int j = 0; j < sum.distinct; j++) add(sum.zeros[j], false, sum.times[j]);
    if (sum.end_zeros) add(sum.end_zeros, true, 1);
}

struct Writer {
    BitWriter& out;
    int u;
    const uint16_t* length;
    uint16_t code[WIDTH_SYMBOLS + 1];
    void value(int d) { out.put_bits(code[d], length[d]); }
    void single() { value(0); }
    void run(int n) {
        value(u);
        out.put_bits(uint32_t(n - RUN_MIN), RUN_COUNT_BITS);
    }
};

// Cost of one U: the plain cut with its own width code, or the cut priced by that code with
// a width code rebuilt for it, whichever is smaller. Fills the cut and width code of `plan`.
uint32_t plan_choice(const Summary& sum, int u, LengthSetPlan& plan) {
    Counter plain{u};
    count_symbols(sum, u, nullptr, plain);
    build_code_lengths(plain.freq, u, WIDTH_LONGEST_CODE, plan.cut_length);
    const uint32_t plain_bits = plain.bits(plan.cut_length);

    Counter priced{u};
    count_symbols(sum, u, plan.cut_length, priced);
    // The same counts as the plain cut (its cut was already the cheapest): the same code.
    if (priced.runs == plain.runs && std::equal(priced.freq, priced.freq + u + 1, plain.freq)) {
        plan.plain = true;
        std::copy_n(plan.cut_length, u + 1, plan.width_length);
        return plain_bits;
    }
    build_code_lengths(priced.freq, u, WIDTH_LONGEST_CODE, plan.width_length);
    const uint32_t bits = priced.bits(plan.width_length);
    plan.plain = plain_bits <= bits;
    if (plan.plain) {
        std::copy_n(plan.cut_length, u + 1, plan.width_length);
        return plain_bits;
    }
    return bits;
}

} // namespace

uint32_t plan_length_set(const uint16_t* length, int last, LengthSetPlan& plan, int extra_u) {
    // Without a branch per symbol (unused ones come and go at random), in 16-bit lanes that
    // the compiler vectorises: an unused symbol counts as 99 for the shortest.
    int16_t shortest = 99, longest = 0;
    for (int i = 0; i <= last; i++) {
        const int16_t l = int16_t(length[i]);
        shortest = std::min(shortest, int16_t(l + int16_t(l == 0) * 99));
        longest = std::max(longest, l);
    }
    const int lo = shortest, hi = longest;
    // LOWER one below the shortest length keeps the raw values smallest (a lower LOWER
    // almost never wins); a U a little above the least one changes which differences
    // coincide and sometimes gives a cheaper width code.
    const int lower = lo - 1;
    const int need = hi - lower + 1;
    Summary sum;
    summarize(length, last, lower, sum);
    plan.bits = ~0u;
    LengthSetPlan trial;
    for (int u = need; u <= std::min(need + extra_u, WIDTH_SYMBOLS - 1); u++) {
        const uint32_t bits = plan_choice(sum, u, trial);
        if (bits < plan.bits) {
            plan = trial;
            plan.bits = bits;
            plan.last = last;
            plan.lower = lower;
            plan.u = u;
        }
    }
    return plan.bits;
}

void write_length_set(BitWriter& out, const uint16_t* length, const LengthSetPlan& plan) {
    const int u = plan.u;
    out.put_bits(uint32_t(plan.last), 9);
    out.put_bits(uint32_t(plan.lower), 4);
    out.put_bits(uint32_t(u), 4);
    for (int s = 0; s <= u; s++) out.put_bits(plan.width_length[s], 3);
    Writer w{out, u, plan.width_length, {}};
    assign_codes(plan.width_length, u, w.code);
    Tokens tokens;
    tokenize(length, plan.last, plan.lower, tokens);
    emit(tokens, u, plan.plain ? nullptr : plan.cut_length, w);
}

void write_unused_set(BitWriter& out) {
    out.put_bits(0, 9 + 4 + 4); // LAST, LOWER, U
    out.put_bits(1, 3);         // the width code: the run symbol alone, coded as one 0-bit
    out.put_bits(0, 1);
    out.put_bits(0, RUN_COUNT_BITS); // a run of 4 zeros, cut at LAST
}
