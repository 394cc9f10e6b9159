// The adaptive model of the SOUND block modes, shared by the decoder and the encoder so that
// both run it identically.
//
// Each byte of a SOUND stretch belongs to one of up to three channel models (by its position
// in a 4-byte frame). A model predicts the next byte as the last one plus an eighth of a
// weighted sum of its recent differences; every 32 bytes the weight change among nine
// candidates (one weight up or down by one, or none) with the smallest summed trial error is
// taken. When the plain same-as-last prediction has cost fewer bits over the last 256 to 512
// bytes, it is used instead. The residual's zigzag value is Huffman coded on one of three
// tables per model: two chosen by a running average of recent values, one for the value after
// a run of zero residuals (runs have symbols of their own).
#pragma once

#include "codec/decode/lz_format.h"

#include <cstdint>

inline constexpr int SOUND_SYM_MODE_SWITCH = 288;
inline constexpr int SOUND_RUN_SYMBOLS = 32; // symbols 0-31 in the normal state: runs 1..32

struct SoundModel {
    uint8_t last = 0;
    int8_t last_delta = 0;
    int32_t d[4] = {};    // last_delta and its three latest changes, newest first
    int32_t w[4] = {};    // weights, -17..17
    uint32_t acc[9] = {}; // trial errors of the nine weight changes
    uint32_t cost_pred = 0, cost_plain = 0, cost_pred_mark = 0, cost_plain_mark = 0;
    uint32_t count = 0;
    uint8_t run_state = 0; // 0 normal, 1 just after a run, 2 inside a run
    uint32_t run_left = 0;
    uint32_t average = 0;
    uint8_t selector = 0;
    bool operator==(const SoundModel&) const = default;
};

// The model of each position of a 4-byte frame, per SOUND mode (3..6), and the models in use.
inline constexpr uint8_t SOUND_CHANNEL_MAP[4][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {1, 0, 2, 0}};
inline constexpr int SOUND_MODELS[4] = {1, 2, 3, 3};
inline bool is_sound_mode(int mode) {
    return mode >= MODE_SOUND_8 && mode <= MODE_SOUND_16X2_BE;
}

// Bit length of |x| for x read as a signed byte (0 -> 0, 1 -> 1, 2-3 -> 2, ..., 128 -> 8).
struct SoundCostTable {
    uint8_t v[256];
    constexpr SoundCostTable() : v() {
        for (int x = 0; x < 256; x++) {
            int a = x < 128 ? x : 256 - x;
            int n = 0;
            while (a) {
                n++;
                a >>= 1;
            }
            v[x] = uint8_t(n);
        }
    }
};
inline constexpr SoundCostTable SOUND_COST;

// The weighted sum S of a model's history.
inline int32_t sound_sum(const SoundModel& m) {
    return m.w[0] * m.d[0] + m.w[1] * m.d[1] + m.w[2] * m.d[2] + m.w[3] * m.d[3];
}
// The prediction used for the next byte, from the weighted sum `s`.
inline uint8_t sound_predict(const SoundModel& m, int32_t s) {
    return m.cost_pred > m.cost_plain ? m.last : uint8_t(m.last + (s >> 3));
}
// The zigzag value of a residual byte (0, -1, 1, -2, ... -> 0, 1, 2, 3, ...) and back.
inline uint32_t sound_value(uint8_t r) {
    return r < 128 ? 2u * r : 511u - 2u * r;
}
inline uint8_t sound_residual(uint32_t v) {
    return uint8_t(v & 1 ? ~(v >> 1) : v >> 1);
}
// The running average of values and the table selector it gives.
inline void sound_average(SoundModel& m, uint32_t v) {
    m.average = m.average * 7 / 8 + v;
    m.selector = m.average > 40;
}

// Learns byte `b` of model `m`, whose weighted sum before it was `s`.
inline void sound_update(SoundModel& m, uint8_t b, int32_t s) {
    m.count++;
    const uint8_t q = uint8_t(m.last + (s >> 3));
    const int32_t e = int8_t(uint8_t(q - b));
    const int32_t big = 8 * e;
    for (int n = 0; n < 8; n++) {
        const int32_t t = n & 1 ? m.d[n >> 1] : -m.d[n >> 1];
        const int32_t x = big + t;
        m.acc[n] += uint32_t(x < 0 ? -x : x);
    }
    m.acc[8] += uint32_t(big < 0 ? -big : big);
    m.cost_pred += SOUND_COST.v[uint8_t(e)];
    m.cost_plain += SOUND_COST.v[uint8_t(b - m.last)];
    m.last_delta = int8_t(uint8_t(b - m.last));
    m.last = b;
    if ((m.count & 31) == 0) {
        int best = 0;
        for (int n = 1; n < 9; n++)
            if (m.acc[n] < m.acc[best]) best = n;
        for (uint32_t& a : m.acc) a = 0;
        if (best < 8) {
            int32_t& w = m.w[best >> 1];
            if (best & 1) {
                if (w <= 16) w++;
            } else if (w >= -16) {
                w--;
            }
        }
        if ((m.count & 255) == 0) {
            m.cost_pred -= m.cost_pred_mark;
            m.cost_pred_mark = m.cost_pred;
            m.cost_plain -= m.cost_plain_mark;
            m.cost_plain_mark = m.cost_plain;
        }
    }
    m.d[3] = m.d[2];
    m.d[2] = m.d[1];
    m.d[1] = m.last_delta - m.d[0];
    m.d[0] = m.last_delta;
}
