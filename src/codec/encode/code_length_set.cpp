// Planning and writing code-length sets: LOWER, U, the cut of the zero runs, the width code.
#include "codec/encode/code_length_set.h"

#include "codec/encode/huffman_encoder.h"

#include <algorithm>

namespace {

constexpr int RUN_MIN = 4;
constexpr int RUN_MAX = 19;
constexpr int RUN_COUNT_BITS = 4;
constexpr uint32_t NO_CODE = 1u << 20; // price of a width symbol without a code
constexpr int EXTRA_U = 2;             // values of U tried above the least one

// The differences of one choice of LOWER and U, with the zero runs found in them.
struct Differences {
    uint8_t d[MAX_CODE_SYMBOLS]; // R[i] - R[i-1] modulo U (R[0] for i = 0)
};

void differences(const uint16_t* length, int last, int lower, int u, Differences& out) {
    int prev = 0;
    for (int i = 0; i <= last; i++) {
        const int r = length[i] ? length[i] - lower : 0;
        out.d[i] = uint8_t((r - prev + u) % u);
        prev = r;
    }
}

// Runs and single zeros for a stretch of `z` zero differences at prices `zero` (one single)
// and `run` (a run symbol with its count). At the end of the set (`at_end`) the last run may
// claim more than is left. Returns the price; `runs` receives the number of runs.
uint32_t cut_zeros(int z, bool at_end, uint32_t zero, uint32_t run, int& runs) {
    uint32_t best = uint32_t(z) * zero;
    runs = 0;
    const int most = at_end ? (z + RUN_MAX - 1) / RUN_MAX : z / RUN_MIN;
    for (int k = 1; k <= most; k++) {
        const int singles = std::max(0, z - RUN_MAX * k);
        const uint32_t price = uint32_t(k) * run + uint32_t(singles) * zero;
        if (price < best) {
            best = price;
            runs = k;
        }
    }
    return best;
}

// Counts the width symbols that the cut at the prices of `price_length` emits (runs counted
// under symbol U) and returns the number of runs.
int count_symbols(const Differences& diff, int last, int u, const uint16_t* price_length,
                  uint32_t* freq) {
    auto price = [&](int s) { return price_length[s] ? uint32_t(price_length[s]) : NO_CODE; };
    const uint32_t zero = price(0);
    const uint32_t run = price(u) == NO_CODE ? NO_CODE : price(u) + RUN_COUNT_BITS;
    std::fill_n(freq, u + 1, 0u);
    int total_runs = 0;
    for (int i = 0; i <= last;) {
        if (diff.d[i]) {
            freq[diff.d[i]]++;
            i++;
            continue;
        }
        int z = 0;
        while (i + z <= last && diff.d[i + z] == 0) z++;
        int runs;
        cut_zeros(z, i + z > last, zero, run, runs);
        freq[u] += uint32_t(runs);
        total_runs += runs;
        freq[0] += uint32_t(std::max(0, z - RUN_MAX * runs));
        i += z;
    }
    return total_runs;
}

// The cut that count_symbols prices, written out.
void put_zeros(BitWriter& out, int z, bool at_end, int runs, int u, const uint16_t* wlen,
               const uint16_t* wcode) {
    int singles = std::max(0, z - RUN_MAX * runs);
    for (int k = 0; k < singles; k++) out.put_bits(wcode[0], wlen[0]);
    int left = z - singles; // covered by the runs
    for (int k = 0; k < runs; k++) {
        int take;
        if (at_end) {
            take = std::min(left, RUN_MAX); // the last run may claim beyond LAST
        } else {
            // Every later run still needs RUN_MIN.
            const int later = runs - 1 - k;
            take = std::min(RUN_MAX, left - RUN_MIN * later);
        }
        left -= take;
        out.put_bits(wcode[u], wlen[u]);
        out.put_bits(uint32_t(std::max(take, RUN_MIN) - RUN_MIN), RUN_COUNT_BITS);
    }
}

// The plain cut: from each position, the zero differences up to RUN_MAX that stop before
// LAST make a run when there are at least RUN_MIN of them; anything else is a single value.
// Calls emit(symbol, run length) for each width symbol (run length 0 for a single value).
template <class Emit> void plain_cut(const Differences& diff, int last, int u, Emit emit) {
    for (int i = 0; i <= last;) {
        int zeros = 0;
        while (i + zeros < last && zeros < RUN_MAX && diff.d[i + zeros] == 0) zeros++;
        if (zeros >= RUN_MIN) {
            emit(u, zeros);
            i += zeros;
        } else {
            emit(int(diff.d[i]), 0);
            i++;
        }
    }
}

// Cost of one LOWER/U choice: the plain cut with its own width code, or the cut priced by
// that code followed by a width code rebuilt for it, whichever is smaller. Fills `plan`'s
// cut and width code (not its LAST, LOWER and U).
uint32_t plan_choice(const uint16_t* length, int last, int lower, int u, LengthSetPlan& plan) {
    Differences diff;
    differences(length, last, lower, u, diff);
    const uint32_t fixed = 9 + 4 + 4 + 3 * uint32_t(u + 1);
    uint32_t freq[WIDTH_SYMBOLS + 1] = {};
    int runs = 0;
    plain_cut(diff, last, u, [&](int s, int run) {
        freq[s]++;
        runs += run > 0;
    });
    build_code_lengths(freq, u, WIDTH_LONGEST_CODE, plan.cut_length);
    uint32_t plain = fixed + RUN_COUNT_BITS * uint32_t(runs);
    for (int s = 0; s <= u; s++) plain += freq[s] * plan.cut_length[s];

    runs = count_symbols(diff, last, u, plan.cut_length, freq);
    build_code_lengths(freq, u, WIDTH_LONGEST_CODE, plan.width_length);
    uint32_t bits = fixed + RUN_COUNT_BITS * uint32_t(runs);
    for (int s = 0; s <= u; s++) bits += freq[s] * plan.width_length[s];
    plan.plain = plain <= bits;
    if (plan.plain) {
        std::copy_n(plan.cut_length, u + 1, plan.width_length);
        return plain;
    }
    return bits;
}

} // namespace

uint32_t plan_length_set(const uint16_t* length, int last, LengthSetPlan& plan) {
    int lo = 99, hi = 0;
    for (int i = 0; i <= last; i++)
        if (length[i]) {
            lo = std::min<int>(lo, length[i]);
            hi = std::max<int>(hi, length[i]);
        }
    plan.last = last;
    plan.bits = ~0u;
    // LOWER one below the shortest length keeps the raw values smallest (a lower LOWER
    // almost never wins); a U a little above the least one changes which differences
    // coincide and sometimes gives a cheaper width code.
    const int lower = lo - 1;
    const int need = hi - lower + 1;
    LengthSetPlan trial;
    for (int u = need; u <= std::min(need + EXTRA_U, WIDTH_SYMBOLS - 1); u++) {
        const uint32_t bits = plan_choice(length, last, lower, u, trial);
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
    const int last = plan.last, u = plan.u;
    out.put_bits(uint32_t(last), 9);
    out.put_bits(uint32_t(plan.lower), 4);
    out.put_bits(uint32_t(u), 4);
    uint16_t wcode[WIDTH_SYMBOLS + 1];
    assign_codes(plan.width_length, u, wcode);
    for (int s = 0; s <= u; s++) out.put_bits(plan.width_length[s], 3);

    Differences diff;
    differences(length, last, plan.lower, u, diff);
    if (plan.plain) {
        plain_cut(diff, last, u, [&](int s, int run) {
            out.put_bits(wcode[s], plan.width_length[s]);
            if (run) out.put_bits(uint32_t(run - RUN_MIN), RUN_COUNT_BITS);
        });
        return;
    }
    auto price = [&](int s) { return plan.cut_length[s] ? uint32_t(plan.cut_length[s]) : NO_CODE; };
    const uint32_t zero = price(0);
    const uint32_t run = price(u) == NO_CODE ? NO_CODE : price(u) + RUN_COUNT_BITS;
    for (int i = 0; i <= last;) {
        if (diff.d[i]) {
            out.put_bits(wcode[diff.d[i]], plan.width_length[diff.d[i]]);
            i++;
            continue;
        }
        int z = 0;
        while (i + z <= last && diff.d[i + z] == 0) z++;
        int runs;
        cut_zeros(z, i + z > last, zero, run, runs);
        put_zeros(out, z, i + z > last, runs, u, plan.width_length, wcode);
        i += z;
    }
}

void write_unused_set(BitWriter& out) {
    out.put_bits(0, 9 + 4 + 4); // LAST, LOWER, U
    out.put_bits(1, 3);         // the width code: the run symbol alone, coded as one 0-bit
    out.put_bits(0, 1);
    out.put_bits(0, RUN_COUNT_BITS); // a run of 4 zeros, cut at LAST
}
