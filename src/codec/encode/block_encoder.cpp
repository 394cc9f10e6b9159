// Block writing: code-length sets, symbol count, coded symbols, the adaptive block limit.
#include "codec/encode/block_encoder.h"

#include "codec/encode/code_length_set.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

namespace {

// Limit by (distinct literals - 1) / 12: blocks of varied literals are longer, so their
// larger tables are paid for by more symbols.
constexpr int LIMIT_TABLE[22] = {8100, 8200, 8300, 8325, 8350, 8375, 8400, 8425, 8450, 8475, 8500,
                                 8500, 8525, 8525, 8550, 8550, 8550, 8600, 8700, 8800, 9100, 9200};

// Smoothings tried for the code of a block: every used symbol's count is raised by this
// much before the lengths are built. A flatter code costs a few data bits but its lengths,
// sent as differences, cost fewer; in short blocks (short files) the table is a large part.
// The last one makes the code as flat as it gets (used lengths differing by one at most).
constexpr uint32_t SMOOTHINGS[] = {0, 1, 2, 4, 8, 100000};
// Blocks of at least this many symbols only try the first two.
constexpr int SMALL_BLOCK = 4096;
// Blocks shorter than this that make a whole file are short files (keep_statistics); about
// this many symbols of such files make up the statistics of a run of them.
constexpr int HISTORY_SPAN = 1024;
// Short files in a row after which the parse is priced by their decayed counts.
constexpr int SHORT_RUN = 8;
// Rare lengths tried for a split per block (plan_splits).
constexpr int SPLIT_TRIALS = 12;
// Lengths that occur at most this often in a block are tried.
constexpr uint32_t RARE = 1;

// Chooses the code of the smoothing with the lowest cost of table plus symbols, each set
// planned at its cheapest (code_length_set.h), and returns that cost in bits. A table with
// no used symbol is never decoded from and gets the shortest set there is.
uint64_t choose_code(const uint32_t* freq, int limit, int n_symbols, bool quick, HuffmanCode& code,
                     LengthSetPlan& plan) {
    int last = limit;
    while (last > 0 && freq[last] == 0) last--;
    std::fill_n(code.length, MAX_CODE_SYMBOLS, uint16_t(0));
    std::fill_n(code.code, MAX_CODE_SYMBOLS, uint16_t(0));
    plan.last = last;
    if (last == 0 && freq[0] == 0) {
        plan.u = -1; // the unused set
        return UNUSED_SET_BITS;
    }
    const int tries = n_symbols < SMALL_BLOCK && !quick ? int(std::size(SMOOTHINGS)) : 2;
    uint32_t smoothed[MAX_CODE_SYMBOLS];
    uint16_t length[MAX_CODE_SYMBOLS];
    uint64_t best_cost = ~uint64_t(0);
    LengthSetPlan trial;
    // Raising every used count by the same amount keeps their order: one sort serves all.
    // The quick levels take the faster radix order (equal counts by rising symbol).
    uint16_t order[MAX_CODE_SYMBOLS];
    const int used = quick ? order_by_frequency_and_symbol(freq, last, order)
                           : order_by_frequency(freq, last, order);
    uint16_t previous[MAX_CODE_SYMBOLS];
    for (int t = 0; t < tries; t++) {
        const uint32_t k = SMOOTHINGS[t];
        for (int s = 0; s <= last; s++) smoothed[s] = freq[s] ? freq[s] + k : 0;
        build_code_lengths_ordered(smoothed, last, MAIN_LONGEST_CODE, order, used, length);
        // The same lengths as the smoothing before cost the same; symbols alone that cost as
        // much as the best so far cannot win with a table added. Either way the set need not
        // be planned.
        if (t > 0 && std::equal(length, length + last + 1, previous)) continue;
        std::copy_n(length, last + 1, previous);
        uint64_t cost = 0;
        for (int s = 0; s <= last; s++) cost += uint64_t(freq[s]) * length[s];
        if (cost >= best_cost) continue;
        cost += plan_length_set(length, last, trial);
        if (cost < best_cost) {
            best_cost = cost;
            plan = trial;
            std::copy_n(length, last + 1, code.length);
        }
    }
    assign_codes(code.length, last, code.code);
    return best_cost;
}

void write_code(BitWriter& out, const HuffmanCode& code, const LengthSetPlan& plan) {
    if (plan.u < 0)
        write_unused_set(out);
    else
        write_length_set(out, code.length, plan);
}

} // namespace

int block_limit_for_literals(int n) {
    return LIMIT_TABLE[n <= 0 ? 0 : (n - 1) / 12];
}

void BlockEncoder::begin_body(EncodedSink* sink) {
    bits_.start(sink);
    body_blocks_ = 0;
    limit_ = START_LIMIT;
    n_main_ = 0;
    n_extra_ = 0;
    filter_block_ = false;
    std::memset(main_freq_, 0, sizeof main_freq_);
    std::memset(length_freq_, 0, sizeof length_freq_);
}

void BlockEncoder::reset_statistics() {
    short_run_ = 0;
    std::memset(history_main_, 0, sizeof history_main_);
    std::memset(history_length_, 0, sizeof history_length_);
    std::memset(last_main_freq_, 0, sizeof last_main_freq_);
    std::memset(last_length_freq_, 0, sizeof last_length_freq_);
    main_code_ = HuffmanCode{};
    length_code_ = HuffmanCode{};
    blocks_ = 0;
}

void BlockEncoder::put_mode_switch(int mode, uint32_t parameter) {
    main_[n_main_++] = SYM_MODE_SWITCH;
    main_freq_[SYM_MODE_SWITCH]++;
    extra_byte_[n_extra_] = uint8_t(mode);
    extra_value_[n_extra_++] = parameter;
    if (mode == MODE_DELTA || mode == MODE_EXE) filter_block_ = true;
    if (n_main_ >= limit_) close_block();
}

// A match of length symbol X may be written as a match of length symbol a at the same
// distance followed by a match at the newest recent distance (base 2) of length symbol b,
// with a + b = X - 2: the copy goes on where it stopped, and the recent distances end as
// they would after the one match. In a short block a length that occurs once can cost more
// in the length table (its entry breaks a stretch of unused symbols, and the longest one
// sets LAST) than the extra main symbol and length codes, when a and b are lengths the block
// uses anyway. The longest such lengths are tried, a few per block: the length table is
// planned without X (the other lengths kept), and the split is made when the table's saving
// and X's code outweigh the codes of a, b and the extra recent-distance symbol (priced from
// its count in the block, rounded up).
int BlockEncoder::plan_splits(Splits& sp) const {
    std::memcpy(sp.main_freq, main_freq_, sizeof sp.main_freq);
    std::memcpy(sp.length_freq, length_freq_, sizeof sp.length_freq);
    uint32_t* length_freq = sp.length_freq;
    int top = LENGTH_LAST_LIMIT;
    while (top > 0 && length_freq[top] == 0) top--;
    uint16_t len[MAX_CODE_SYMBOLS];
    build_code_lengths(length_freq, top, MAIN_LONGEST_CODE, len);
    LengthSetPlan plan;
    uint32_t table = plan_length_set(len, top, plan, 0);
    const uint32_t recent = main_freq_[SYM_FIRST_RECENT] + 1;
    const uint32_t recent_price =
        uint32_t(std::bit_width(uint32_t(n_main_) / recent)) + 1; // above log2(n / count)
    const int room = std::min(MAX_MAIN - n_main_, MAX_EXTRA - n_extra_);
    bool piece[MAX_CODE_SYMBOLS] = {};
    sp.added = 0;
    int splits = 0, trials = 0;
    for (int x = top; x >= 2 && splits < MAX_SPLITS && trials < SPLIT_TRIALS; x--) {
        const uint32_t n = length_freq[x];
        // A length that carries pieces of an earlier split stays (only the block's own
        // matches are split).
        if (n == 0 || n > RARE || piece[x] || sp.added + int(n) > room) continue;
        int best_a = -1;
        uint32_t best_f = 0;
        for (int a = 0; a <= x - 2; a++) {
            const int b = x - 2 - a;
            if (length_freq[a] && length_freq[b] && length_freq[a] + length_freq[b] > best_f) {
                best_f = length_freq[a] + length_freq[b];
                best_a = a;
            }
        }
        if (best_a < 0) continue;
        trials++;
        const int a = best_a, b = x - 2 - best_a;
        const uint16_t old = len[x];
        len[x] = 0;
        int new_top = top;
        while (new_top > 0 && len[new_top] == 0) new_top--;
        const uint32_t new_table = plan_length_set(len, new_top, plan, 0);
        if (new_table + n * (len[a] + len[b] + recent_price) >= table + n * old) {
            len[x] = old;
            continue;
        }
        table = new_table;
        top = new_top;
        length_freq[x] = 0;
        length_freq[a] += n;
        length_freq[b] += n;
        sp.added += int(n);
        piece[a] = piece[b] = true;
        sp.into[splits][0] = uint16_t(a);
        sp.into[splits][1] = uint16_t(b);
        sp.which[splits++] = x;
    }
    sp.main_freq[SYM_FIRST_RECENT] += uint32_t(sp.added);
    return splits;
}

// Writes each split match of `sp` as its two matches.
void BlockEncoder::apply_splits(const Splits& sp, int splits) {
    // Rebuild the buffer from its end so that each symbol moves once.
    int from_main = n_main_, from_extra = n_extra_;
    n_main_ += sp.added;
    n_extra_ += sp.added;
    int to_main = n_main_, to_extra = n_extra_;
    while (from_main > 0) {
        const int s = main_[--from_main];
        if (s < SYM_FIRST_RECENT) {
            main_[--to_main] = uint16_t(s);
            continue;
        }
        const uint8_t byte = extra_byte_[--from_extra];
        const uint32_t value = extra_value_[from_extra];
        int k = -1;
        if (s < SYM_MODE_SWITCH)
            for (int j = 0; j < splits; j++)
                if (sp.which[j] == byte) k = j;
        if (k >= 0) {
            main_[--to_main] = SYM_FIRST_RECENT;
            extra_byte_[--to_extra] = uint8_t(sp.into[k][1]);
            extra_value_[to_extra] = 0;
        }
        main_[--to_main] = uint16_t(s);
        extra_byte_[--to_extra] = k >= 0 ? uint8_t(sp.into[k][0]) : byte;
        extra_value_[to_extra] = value;
    }
}

// The statistics the parse prices the next block by are those of the block's own symbols.
// In a run of short files (each one short block) a file's counts are too few to price the
// next one by: from the SHORT_RUN-th such file on they are those of the last HISTORY_SPAN
// symbols or so, the counts of the run decayed by each file's share (kept in 1/256 units).
void BlockEncoder::keep_statistics() {
    if (body_blocks_ > 0 || n_main_ >= HISTORY_SPAN) {
        short_run_ = 0;
        std::memcpy(last_main_freq_, main_freq_, sizeof main_freq_);
        std::memcpy(last_length_freq_, length_freq_, sizeof length_freq_);
        for (int s = 0; s < MAX_CODE_SYMBOLS; s++) {
            history_main_[s] = uint64_t(main_freq_[s]) << 8;
            history_length_[s] = uint64_t(length_freq_[s]) << 8;
        }
        return;
    }
    const uint64_t keep = uint64_t(HISTORY_SPAN - n_main_);
    for (int s = 0; s < MAX_CODE_SYMBOLS; s++) {
        history_main_[s] = history_main_[s] * keep / HISTORY_SPAN + (uint64_t(main_freq_[s]) << 8);
        history_length_[s] =
            history_length_[s] * keep / HISTORY_SPAN + (uint64_t(length_freq_[s]) << 8);
    }
    if (++short_run_ < SHORT_RUN) {
        std::memcpy(last_main_freq_, main_freq_, sizeof main_freq_);
        std::memcpy(last_length_freq_, length_freq_, sizeof length_freq_);
        return;
    }
    for (int s = 0; s < MAX_CODE_SYMBOLS; s++) {
        last_main_freq_[s] = uint32_t((history_main_[s] + 128) >> 8);
        last_length_freq_[s] = uint32_t((history_length_[s] + 128) >> 8);
    }
}

void BlockEncoder::close_block() {
    if (n_main_ == 0) return;
    keep_statistics();
    LengthSetPlan main_plan, length_plan;
    const uint64_t cost =
        choose_code(main_freq_, MAIN_LAST_LIMIT, n_main_, quick_tables_, main_code_, main_plan) +
        choose_code(length_freq_, LENGTH_LAST_LIMIT, n_main_, quick_tables_, length_code_,
                    length_plan);
    if (n_main_ < SMALL_BLOCK && n_extra_ > 0 && !quick_tables_) {
        // Splits are made only when the block as written gets smaller.
        Splits sp;
        const int splits = plan_splits(sp);
        if (splits > 0) {
            HuffmanCode main_code, length_code;
            LengthSetPlan split_main_plan, split_length_plan;
            const uint64_t split_cost =
                choose_code(sp.main_freq, MAIN_LAST_LIMIT, n_main_ + sp.added, false, main_code,
                            split_main_plan) +
                choose_code(sp.length_freq, LENGTH_LAST_LIMIT, n_main_ + sp.added, false,
                            length_code, split_length_plan);
            if (split_cost < cost) {
                apply_splits(sp, splits);
                main_code_ = main_code;
                length_code_ = length_code;
                main_plan = split_main_plan;
                length_plan = split_length_plan;
            }
        }
    }
    BitWriter& out = bits_;
    write_code(out, main_code_, main_plan);
    write_code(out, length_code_, length_plan);
    out.put_bits(uint32_t(n_main_), BLOCK_COUNT_BITS);

    write_symbols();

    int literals = 0;
    for (int b = 0; b < 256; b++)
        if (main_code_.length[b]) literals++;
    limit_ = block_limit_for_literals(literals);

    std::memset(main_freq_, 0, sizeof main_freq_);
    std::memset(length_freq_, 0, sizeof length_freq_);
    n_main_ = 0;
    n_extra_ = 0;
    blocks_++;
    body_blocks_++;
}

// The symbols of the block, each main symbol with its extra bits and, for a match, its length
// symbol. A table entry per main symbol holds the number of bits of its code and extra bits
// (low byte), the code shifted over the extra bits and the mask of the extra bits, so a main
// symbol is one load and one put; a length entry is code << 8 | length. A literal puts its
// length "symbol" too, masked to nothing, and reads (but does not use) the extra fields of
// the next match: no branch on the kind of symbol but the rare mode switch.
void BlockEncoder::write_symbols() {
    uint64_t main_entry[SYM_MODE_SWITCH + 1];
    for (int s = 0; s <= SYM_MODE_SWITCH; s++) {
        const uint32_t n = main_code_.length[s];
        const uint32_t k =
            s >= SYM_FIRST_RECENT && s < SYM_MODE_SWITCH ? distance_extra_bits(s) : 0;
        const uint64_t code = main_code_.code[s] & ((uint32_t(1) << n) - 1);
        main_entry[s] = (n + k) | code << k << 8 | uint64_t((uint32_t(1) << k) - 1) << 40;
    }
    uint32_t length_entry[256];
    for (int s = 0; s < 256; s++) {
        const uint32_t n = length_code_.length[s];
        length_entry[s] = (length_code_.code[s] & ((uint32_t(1) << n) - 1)) << 8 | n;
    }
    // Read by the literals after the last match (and masked out).
    extra_byte_[n_extra_] = 0;
    extra_value_[n_extra_] = 0;

    BitWriter::Local out(bits_);
    int i = 0, x = 0;
    while (i < n_main_) {
        const int end = i + int(std::min(out.steps(), size_t(n_main_ - i)));
        for (; i < end; i++) {
            const uint32_t s = main_[i];
            const uint64_t e = main_entry[s];
            if (s == SYM_MODE_SWITCH) [[unlikely]] {
                const uint32_t mode = extra_byte_[x];
                const uint32_t value = extra_value_[x++];
                out.put(e >> 8, unsigned(e) & 63);
                out.put(mode, MODE_BITS);
                constexpr int DELTA_BITS = DELTA_DISTANCE_BITS + DELTA_LENGTH_BITS;
                if (mode == MODE_DELTA)
                    out.put(value & ((uint32_t(1) << DELTA_BITS) - 1), DELTA_BITS);
                else if (mode == MODE_EXE)
                    out.put(value & ((uint32_t(1) << EXE_FLAG_BITS) - 1), EXE_FLAG_BITS);
                continue;
            }
            out.put(uint32_t(e >> 8) | (extra_value_[x] & uint32_t(e >> 40)), unsigned(e) & 63);
            const uint32_t match = s >> 8; // 1 for a match, 0 for a literal
            const uint32_t length = length_entry[extra_byte_[x]] & (0 - match);
            out.put(length >> 8, length & 63);
            x += int(match);
        }
        out.sync();
    }
}

bool BlockEncoder::end_file_body() {
    close_block();
    return bits_.flush_bits();
}
