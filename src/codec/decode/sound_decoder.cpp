// The SOUND decoder (see sound_decoder.h and sound_model.h). Per byte: the model of the byte's
// frame position; unless inside a run, one symbol from the model's table for its state; the
// residual added to the model's prediction; the model learns the byte.
#include "codec/decode/sound_decoder.h"

// Decodes sound one byte per loop pass in output(), and reads the mode-switch fields for the PIC
// decoder as well. start() selects the channel map and leaves block_left_ at 0, which makes
// output() load tables before the first symbol. Models, run states and phase_ last between
// output() calls, so a stretch can be decoded in pieces.
void read_switch_fields(BitReader& in, ModeSwitch& s) {
    s.read = true;
    s.mode = uint8_t(in.read_bits(MODE_BITS));
    const int n = s.mode == MODE_DELTA ? DELTA_DISTANCE_BITS + DELTA_LENGTH_BITS
                  : s.mode == MODE_EXE ? EXE_FLAG_BITS
                                       : 0;
    if (n == 0) return;
    // DELTA's distance lies above its 17 length bits: 0x60005 gives distance 3, length 5. All
    // three fields are filled whatever the mode, so only those belonging to s.mode have a meaning.
    const uint32_t v = in.read_bits(n);
    s.exe_flag = uint8_t(v);
    s.delta_distance = uint8_t(v >> DELTA_LENGTH_BITS);
    s.delta_length = v & ((1u << DELTA_LENGTH_BITS) - 1);
}

SoundDecoder::SoundDecoder() {
    for (HuffmanTable& t : tables_) t.configure(SOUND_SYMBOLS, SOUND_LAST_LIMIT, SOUND_TABLE_BITS);
}

void SoundDecoder::start(int mode) {
    const int m = mode - MODE_SOUND_8;
    map_ = SOUND_CHANNEL_MAP[m];
    tables_used_ = 3 * SOUND_MODELS[m];
    for (SoundModel& s : models_) s = SoundModel{};
    block_left_ = 0;
    phase_ = 0;
}

bool SoundDecoder::read_tables(BitReader& in) {
    // A run of empty blocks ends with the packed data (past their end come 0-bits).
    do {
        if (in.exhausted()) return false;
        for (int t = 0; t < tables_used_; t++)
            if (!read_code_lengths(in, tables_[t])) return false;
        block_left_ = in.read_bits(BLOCK_COUNT_BITS);
    } while (block_left_ == 0);
    return true;
}

size_t SoundDecoder::output(BitReader& in, uint8_t* out, size_t n, ModeSwitch& sw) {
    for (size_t k = 0; k < n; k++) {
        // phase_ moves only on return, so phase_ + k is the position in the stretch. In mode 5,
        // position 7 is slot 3 and uses model 2.
        SoundModel& m = models_[map_[(phase_ + k) & 3]];
        const int c = int(&m - models_);
        uint8_t r = 0;
        if (m.run_state == 2) {
            if (m.run_left == 0)
                m.run_state = 1;
            else
                m.run_left--;
        } else {
            // Bytes inside a run take no symbol, so they never use up the block or load tables.
            if (block_left_ == 0 && !read_tables(in)) {
                sw.damaged = true;
                phase_ += uint32_t(k);
                return k;
            }
            block_left_--;
            const int s = decode_symbol(in, tables_[3 * c + (m.run_state ? 2 : m.selector)]);
            if (s == SOUND_SYM_MODE_SWITCH || s > SOUND_SYM_MODE_SWITCH) {
                if (s == SOUND_SYM_MODE_SWITCH)
                    read_switch_fields(in, sw);
                else
                    sw.damaged = true; // a refused table
                // Byte k was not produced, so the phase counts just the k bytes before it.
                phase_ += uint32_t(k);
                return k;
            }
            if (m.run_state == 1) {
                // The table used after a run has no run symbols: s is the zigzag value itself, and
                // the average stays as it was.
                m.run_state = 0;
                r = sound_residual(uint32_t(s));
            } else if (s < SOUND_RUN_SYMBOLS) {
                // This byte is the run's first zero, so symbol s covers s + 1 bytes. For s = 2
                // run_left drops to 1, the next byte makes it 0, and the third finds 0 and ends
                // the run.
                m.run_left = uint32_t(s);
                m.run_state = 2;
                if (m.run_left == 0)
                    m.run_state = 1;
                else
                    m.run_left--;
            } else {
                const uint32_t v = uint32_t(s - SOUND_RUN_SYMBOLS);
                sound_average(m, v);
                r = sound_residual(v);
            }
        }
        // The sum is taken before sound_update() changes weights and differences, and serves both
        // calls.
        const int32_t sum = sound_sum(m);
        const uint8_t b = uint8_t(sound_predict(m, sum) + r);
        out[k] = b;
        sound_update(m, b, sum);
    }
    phase_ += uint32_t(n);
    return n;
}
