// Block writing: code-length sets, symbol count, coded symbols, the adaptive block limit.
#include "codec/encode/block_encoder.h"

#include "codec/encode/code_length_set.h"

#include <algorithm>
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
constexpr uint32_t SMOOTHINGS[] = {0, 1, 2, 4, 8};
// Blocks of at least this many symbols only try the first two.
constexpr int SMALL_BLOCK = 4096;

// Writes the code-length set of the smoothing with the lowest cost of table plus symbols,
// each set planned at its cheapest (code_length_set.h). A table with no used symbol is
// never decoded from and gets the shortest set there is.
void write_cheapest_code(BitWriter& out, const uint32_t* freq, int limit, int n_symbols,
                         HuffmanCode& code) {
    int last = limit;
    while (last > 0 && freq[last] == 0) last--;
    std::fill_n(code.length, MAX_CODE_SYMBOLS, uint16_t(0));
    std::fill_n(code.code, MAX_CODE_SYMBOLS, uint16_t(0));
    if (last == 0 && freq[0] == 0) {
        write_unused_set(out);
        return;
    }
    const int tries = n_symbols < SMALL_BLOCK ? int(std::size(SMOOTHINGS)) : 2;
    uint32_t smoothed[MAX_CODE_SYMBOLS];
    uint16_t length[MAX_CODE_SYMBOLS];
    uint64_t best_cost = ~uint64_t(0);
    LengthSetPlan plan, best_plan;
    for (int t = 0; t < tries; t++) {
        const uint32_t k = SMOOTHINGS[t];
        for (int s = 0; s <= last; s++) smoothed[s] = freq[s] ? freq[s] + k : 0;
        build_code_lengths(smoothed, last, MAIN_LONGEST_CODE, length);
        uint64_t cost = plan_length_set(length, last, plan);
        for (int s = 0; s <= last; s++) cost += uint64_t(freq[s]) * length[s];
        if (cost < best_cost) {
            best_cost = cost;
            best_plan = plan;
            std::copy_n(length, last + 1, code.length);
        }
    }
    write_length_set(out, code.length, best_plan);
    assign_codes(code.length, last, code.code);
}

} // namespace

int block_limit_for_literals(int n) {
    return LIMIT_TABLE[n <= 0 ? 0 : (n - 1) / 12];
}

void BlockEncoder::begin_body(EncodedSink* sink) {
    bits_.start(sink);
    limit_ = START_LIMIT;
    n_main_ = 0;
    n_extra_ = 0;
    filter_block_ = false;
    std::memset(main_freq_, 0, sizeof main_freq_);
    std::memset(length_freq_, 0, sizeof length_freq_);
}

void BlockEncoder::reset_statistics() {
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

void BlockEncoder::close_block() {
    if (n_main_ == 0) return;
    BitWriter& out = bits_;
    write_cheapest_code(out, main_freq_, MAIN_LAST_LIMIT, n_main_, main_code_);
    write_cheapest_code(out, length_freq_, LENGTH_LAST_LIMIT, n_main_, length_code_);
    out.put_bits(uint32_t(n_main_), BLOCK_COUNT_BITS);

    int x = 0;
    for (int i = 0; i < n_main_; i++) {
        const int s = main_[i];
        put_symbol(out, main_code_, s);
        if (s < SYM_FIRST_RECENT) continue;
        if (s < SYM_MODE_SWITCH) {
            if (s >= SYM_FIRST_EXTRA) {
                const int k = distance_extra_bits(s);
                out.put_bits(extra_value_[x] - (uint32_t(1) << k), k);
            }
            put_symbol(out, length_code_, extra_byte_[x]);
        } else {
            const int mode = extra_byte_[x];
            out.put_bits(uint32_t(mode), MODE_BITS);
            if (mode == MODE_DELTA)
                out.put_bits(extra_value_[x], DELTA_DISTANCE_BITS + DELTA_LENGTH_BITS);
            else if (mode == MODE_EXE)
                out.put_bits(extra_value_[x], EXE_FLAG_BITS);
        }
        x++;
    }

    int literals = 0;
    for (int b = 0; b < 256; b++)
        if (main_code_.length[b]) literals++;
    limit_ = block_limit_for_literals(literals);

    std::memcpy(last_main_freq_, main_freq_, sizeof main_freq_);
    std::memcpy(last_length_freq_, length_freq_, sizeof length_freq_);
    std::memset(main_freq_, 0, sizeof main_freq_);
    std::memset(length_freq_, 0, sizeof length_freq_);
    n_main_ = 0;
    n_extra_ = 0;
    blocks_++;
}

bool BlockEncoder::end_file_body() {
    close_block();
    return bits_.flush_bits();
}
