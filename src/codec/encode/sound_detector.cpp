// The SOUND detector (see sound_detector.h).
#include "codec/encode/sound_detector.h"

#include "codec/decode/sound_model.h"
#include "codec/encode/delta_detector.h"
#include "codec/encode/text_probe.h"

#include <algorithm>
#include <cstring>

namespace {

// detect extends a block in these steps, and wave_data_offset looks no further than one. As a
// multiple of 4 it starts each piece on a whole frame, which the i & 1 and i & 3 of layout and
// estimate rely on.
constexpr size_t PIECE = 2048;
constexpr uint32_t MAX_BLOCK = 65536;
constexpr size_t HISTORY = 2048;

// Sixteenths of a bit for a residual of bit length L: about L + 1.5 bits, a zero less.
inline uint32_t residual_cost(uint8_t r) {
    // A residual of bit length 3 costs 16 * 3 + 24 = 72, or 4.5 bits; a zero costs three quarters
    // of a bit, since zeros are coded in runs.
    return r == 0 ? 12 : 16 * SOUND_COST.v[r] + 24;
}

} // namespace

// Summing starts at byte 4 so that all three predictors look back inside p and cover the same
// bytes. A tie goes to the earlier return.
uint8_t SoundDetector::layout(const uint8_t* p, size_t n, int last_mode) {
    uint64_t one = 0, two = 0, four[2] = {};
    for (size_t i = 4; i < n; i++) {
        one += SOUND_COST.v[uint8_t(p[i] - p[i - 1])];
        two += SOUND_COST.v[uint8_t(p[i] - p[i - 2])];
        four[i & 1] += SOUND_COST.v[uint8_t(p[i] - p[i - 4])];
    }
    uint64_t stereo = four[0] + four[1];
    if (last_mode == MODE_SOUND_8 || last_mode == 0) one -= one / 16;
    if (last_mode == MODE_SOUND_8X2) two -= two / 16;
    if (last_mode == MODE_SOUND_16X2_LE || last_mode == MODE_SOUND_16X2_BE) stereo -= stereo / 16;
    if (one <= two && one <= stereo) return MODE_SOUND_8;
    if (two <= stereo) return MODE_SOUND_8X2;
    return four[0] >= four[1] ? MODE_SOUND_16X2_LE : MODE_SOUND_16X2_BE;
}

uint32_t SoundDetector::estimate(const uint8_t* p, size_t n, uint8_t mode) {
    struct Reduced {
        uint8_t last = 0;
        int32_t d0 = 0, d1 = 0, w0 = 0, w1 = 0;
        uint32_t count = 0;
        uint32_t err[5] = {};
    } models[3];
    const uint8_t* map = SOUND_CHANNEL_MAP[mode - MODE_SOUND_8];
    uint32_t cost = 0;
    for (size_t i = 0; i < n; i++) {
        Reduced& m = models[map[i & 3]];
        const int32_t s = m.w0 * m.d0 + m.w1 * m.d1;
        const uint8_t b = p[i];
        // The weights count eighths, so the error is scaled by 8 to match s. The difference wraps:
        // b = 2 against a prediction of 254 gives 4, hence e = 32.
        const int32_t e = 8 * int8_t(uint8_t(b - uint8_t(m.last + (s >> 3))));
        cost += residual_cost(uint8_t(e / 8));
        // Trial errors: no change, w0 up, w0 down, w1 up, w1 down.
        m.err[0] += uint32_t(std::abs(e));
        // One step of w0 moves s by d0, so the error it would have left is e - d0; no second run
        // of the predictor is needed.
        m.err[1] += uint32_t(std::abs(e - m.d0));
        m.err[2] += uint32_t(std::abs(e + m.d0));
        m.err[3] += uint32_t(std::abs(e - m.d1));
        m.err[4] += uint32_t(std::abs(e + m.d1));
        const int32_t delta = int8_t(uint8_t(b - m.last));
        // Needs the previous d0, so it must come before d0 is replaced.
        m.d1 = delta - m.d0;
        m.d0 = delta;
        m.last = b;
        // Counted per model. A tie keeps the lowest index, so the weights change only when that is
        // strictly better.
        if ((++m.count & 63) == 0) {
            int best = 0;
            for (int k = 1; k < 5; k++)
                if (m.err[k] < m.err[best]) best = k;
            if (best == 1 && m.w0 < 16) m.w0++;
            if (best == 2 && m.w0 > -16) m.w0--;
            if (best == 3 && m.w1 < 16) m.w1++;
            if (best == 4 && m.w1 > -16) m.w1--;
            std::memset(m.err, 0, sizeof m.err);
        }
    }
    return cost;
}

bool SoundDetector::detect(const uint8_t* p, size_t n, size_t before, int last_mode, bool in_sound,
                           DeltaDetector& plain, uint32_t& length, uint8_t& mode) {
    const uint32_t cap = uint32_t(std::min<size_t>(n, MAX_BLOCK)) & ~3u;
    uint32_t total = 0;
    uint8_t chosen = 0;
    while (total < cap) {
        const uint32_t len = std::min<uint32_t>(uint32_t(PIECE), cap - total);
        const uint8_t* piece = p + total;
        if (len < 512 && (in_sound || total > 0)) {
            // A short tail stays with the SOUND block.
            if (!chosen) chosen = uint8_t(last_mode);
            total += len;
            break;
        }
        if (looks_like_text(piece, len)) break;
        const uint8_t m = layout(piece, len, chosen ? chosen : last_mode);
        if (chosen && m != chosen) break;
        uint64_t sound = estimate(piece, len, m);
        // Staying in SOUND is easier than entering it: an estimate of 900 becomes 800, and 1200
        // after the factor 3/2 below, so it need only be under three quarters of plain.
        if (in_sound || total > 0) sound = sound * 8 / 9;
        // Never reaches back past the `before` bytes in front of p.
        const size_t hist = std::min<size_t>(HISTORY, before + total);
        // The reduced model prices exact repeats of values (tables of small integers) as
        // cheaply as they code in LZ77, which the plain estimate sees only at short range:
        // SOUND must estimate below two thirds of plain.
        if (sound * 3 / 2 >= plain.plain_estimate(piece - hist, hist, len)) break;
        chosen = m;
        total += len;
    }
    // A short tail taken while last_mode is 0 leaves chosen at 0. On false, length and mode stay
    // untouched.
    if (total == 0 || chosen == 0) return false;
    length = total;
    mode = chosen;
    return true;
}

uint32_t SoundDetector::wave_data_offset(const uint8_t* p, size_t n) {
    n = std::min<size_t>(n, PIECE);
    if (n < 20 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return 0;
    size_t at = 12;
    while (at + 8 <= n) {
        const uint32_t size = uint32_t(p[at + 4]) | uint32_t(p[at + 5]) << 8 |
                              uint32_t(p[at + 6]) << 16 | uint32_t(p[at + 7]) << 24;
        // Tested before the size check, because the samples usually run past the clamped n. After
        // a 16-byte chunk at 12 the next header is at 12 + 8 + 16 = 36, so samples there begin at
        // 44.
        if (std::memcmp(p + at, "data", 4) == 0) return uint32_t(at + 8);
        if (size > n) return 0;
        at += 8 + size + (size & 1);
    }
    return 0;
}
