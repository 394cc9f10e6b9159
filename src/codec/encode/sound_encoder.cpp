// The SoundCoder (see sound_encoder.h).
#include "codec/encode/sound_encoder.h"

#include "codec/decode/huffman.h"

#include <cstring>

namespace {
constexpr int SOUND_LONGEST_CODE = 10;
// Holds the place of a run whose length is not yet known. It is no real table and symbol, so
// write_block may run only when open_runs_ is 0.
constexpr uint32_t RESERVED = 0xFFFFFFFF;
} // namespace

void SoundEncoder::start(int mode) {
    const int m = mode - MODE_SOUND_8;
    map_ = SOUND_CHANNEL_MAP[m];
    tables_ = 3 * SOUND_MODELS[m];
    limit_ = size_t(SYMBOLS_PER_TABLE) * size_t(tables_);
    for (int c = 0; c < 3; c++) {
        models_[c] = SoundModel{};
        in_run_[c] = false;
        run_zeros_[c] = 0;
    }
    open_runs_ = 0;
    phase_ = 0;
    held_n_ = 0;
    symbols_.clear();
    std::memset(freq_, 0, sizeof freq_);
}

// The model is updated first, then the byte becomes a value, a counted zero or the end of a run.
// Five zeros and then v = 7 give symbol 4 in the reserved place and 7 on table 3 * c + 2; a 33rd
// zero also ends its run, giving 31 and then 0.
void SoundEncoder::code_byte(BitWriter& out, uint8_t b, bool force_full) {
    const int c = map_[phase_++ & 3];
    SoundModel& m = models_[c];
    const int32_t sum = sound_sum(m);
    const uint32_t v = sound_value(uint8_t(b - sound_predict(m, sum)));
    sound_update(m, b, sum);
    // When full, no run is opened and each model's open run closes at its next byte, so open_runs_
    // soon reaches 0 and the block can be written.
    const bool is_full = force_full || full();
    if (!in_run_[c]) {
        if (v != 0 || is_full) {
            append(3 * c + m.selector, int(v) + SOUND_RUN_SYMBOLS);
            sound_average(m, v);
        } else {
            run_place_[c] = symbols_.size();
            symbols_.push_back(RESERVED);
            open_runs_++;
            run_zeros_[c] = 1;
            in_run_[c] = true;
            return;
        }
    } else if (v == 0 && run_zeros_[c] < 32 && !is_full) {
        run_zeros_[c]++;
        return;
    } else {
        const int table = 3 * c + m.selector;
        const int symbol = int(run_zeros_[c]) - 1;
        symbols_[run_place_[c]] = uint32_t(table) << 16 | uint32_t(symbol);
        // Counted only now, as the length was unknown when the place was reserved.
        freq_[table][symbol]++;
        open_runs_--;
        in_run_[c] = false;
        append(3 * c + 2, int(v));
    }
    if (full() && open_runs_ == 0) write_block(out);
}

void SoundEncoder::write_block(BitWriter& out) {
    if (symbols_.empty()) return;
    for (int t = 0; t < tables_; t++)
        write_code_lengths(out, freq_[t], SOUND_LAST_LIMIT, SOUND_LONGEST_CODE, codes_[t]);
    out.put_bits(uint32_t(symbols_.size()), BLOCK_COUNT_BITS);
    for (const uint32_t e : symbols_) put_symbol(out, codes_[e >> 16], int(e & 0xFFFF));
    symbols_.clear();
    std::memset(freq_, 0, sizeof freq_);
}

void SoundEncoder::code(BitWriter& out, const uint8_t* data, size_t n) {
    // Bytes beyond the last 4 of all that are known can be coded now.
    while (n > 0) {
        // One more byte has arrived, so the oldest held one is no longer among the last 4.
        if (held_n_ == 4) {
            code_byte(out, held_[0], false);
            std::memmove(held_, held_ + 1, 3);
            held_n_ = 3;
        }
        // Passes by the buffer: of 10 bytes, 6 are coded directly and 4 are held.
        if (held_n_ == 0 && n > 4) {
            const size_t now = n - 4;
            for (size_t i = 0; i < now; i++) code_byte(out, data[i], false);
            data += now;
            n = 4;
        }
        held_[held_n_++] = *data++;
        n--;
    }
}

void SoundEncoder::end(BitWriter& out, int to_mode, uint32_t parameter) {
    // Four forced bytes visit all four places of map_, which closes each model's run; a shorter
    // stretch was held whole and never opened one.
    for (size_t i = 0; i < held_n_; i++) code_byte(out, held_[i], true);
    held_n_ = 0;
    if (to_mode >= 0) {
        const int c = map_[0];
        append(3 * c + models_[c].selector, SOUND_SYM_MODE_SWITCH);
    }
    write_block(out);
    if (to_mode < 0) return;
    out.put_bits(uint32_t(to_mode), MODE_BITS);
    if (to_mode == MODE_DELTA)
        out.put_bits(parameter, DELTA_DISTANCE_BITS + DELTA_LENGTH_BITS);
    else if (to_mode == MODE_EXE)
        out.put_bits(parameter, EXE_FLAG_BITS);
}
