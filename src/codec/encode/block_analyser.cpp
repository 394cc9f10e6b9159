// The BlockAnalyser: block splitting of v2.0 compression (see block_analyser.h).
#include "codec/encode/block_analyser.h"

#include "codec/decode/lz_format.h"
#include "common/little_endian.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t WINDOW = 2048;
constexpr uint32_t MIN_RELOCATION_BYTES = 64;
// A file whose sound signatures turn up this far in is rarely sound data (stray strings in
// a program or a document): its SOUND tests are sampled like the DELTA tests.
constexpr uint64_t LATE_SOUND = 65536;
constexpr uint64_t NOT_SOUND = UINT64_MAX;

inline bool is_branch(uint8_t b) {
    return b == 0xE8 || b == 0xE9;
}

} // namespace

bool BlockAnalyser::MoveToFront::hit(uint32_t x) {
    // The first entry equal to x, or the last entry when none is: the entries before it move
    // back one place and x goes in front.
#if defined(__SSE2__)
    // All 32 entries compared at once.
    const __m128i key = _mm_set1_epi32(int(x));
    uint32_t equal = 0;
    for (int j = 0; j < 8; j++) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4 * j));
        equal |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(e, key)))) << (4 * j);
    }
    const bool found = equal != 0;
    const int k = found ? std::min(__builtin_ctz(equal), 31) : 31;
#else
    int k = 0;
    while (k < 31 && v[k] != x) k++;
    const bool found = v[k] == x;
#endif
    std::memmove(v + 1, v, size_t(k) * sizeof *v);
    v[0] = x;
    return found;
}

void BlockAnalyser::configure(bool delta, bool exe, bool sound, bool pic) {
    pic_on_ = pic;
    delta_on_ = delta;
    exe_on_ = exe;
    sound_on_ = sound;
}

void BlockAnalyser::begin_file() {
    queued_ = 0;
    coded_any_ = false;
    exe_flag_ = 1;
    lists_[0] = lists_[1] = ExeLists{};
    signatures_.reset();
    image_ = false;
    last_mode_ = 0;
    last_sound_mode_ = 0;
    delta_backoff_ = sound_backoff_ = Backoff{};
    sound_since_ = NOT_SOUND;
}

void BlockAnalyser::push_front(const BlockChoice& b) {
    if (queued_ == 3) queued_ = 2;
    std::memmove(queue_ + 1, queue_, size_t(queued_) * sizeof *queue_);
    queue_[0] = b;
    queued_++;
}

bool BlockAnalyser::mz_rule(const uint8_t* p, size_t n, BlockChoice& answer) {
    if (n < 0x1A || p[0] != 'M' || p[1] != 'Z') return false;
    const uint32_t r = 4 * get_u16(p + 6);
    if (r < MIN_RELOCATION_BYTES) return false;
    answer = {get_u16(p + 0x18), MODE_LZ77, 0};
    // The table of 4-byte relocations behind the header, as a DELTA block of distance 4.
    const uint32_t table = std::min(r, MAX_DELTA_BLOCK / 4 * 4);
    if (queued_ < 3) queue_[queued_++] = {table, MODE_DELTA, 4};
    return true;
}

bool BlockAnalyser::exe_window(const uint8_t* p, size_t n, uint64_t position, bool wide) {
    ExeLists& lists = lists_[wide ? 1 : 0];
    const size_t operand = wide ? 4 : 2;
    const uint32_t mask = wide ? 0xFFFFFFFFu : 0xFFFFu;
    int absolute = 0, relative = 0;
    size_t i = 0;
    while (i + operand < n) {
        const void* f = std::memchr(p + i, 0xE8, n - operand - i);
        if (!f) break;
        i = size_t(static_cast<const uint8_t*>(f) - p);
        const uint32_t v = wide ? get_u32(p + i + 1) : get_u16(p + i + 1);
        relative += lists.relative.hit(v);
        absolute += lists.absolute.hit((v + uint32_t(position + i)) & mask);
        i += 1 + operand;
    }
    return absolute > relative;
}

bool BlockAnalyser::exe_detect(const uint8_t* p, size_t n, uint64_t position, bool file_start,
                               BlockChoice& answer) {
    const bool widths[2] = {true, false};
    const int tries = file_start ? 2 : 1;
    for (int t = 0; t < tries; t++) {
        const bool wide = file_start ? widths[t] : exe_flag_ != 0;
        size_t len = 0;
        while (len < n) {
            const size_t w = std::min(WINDOW, n - len);
            if (!exe_window(p + len, w, position + len, wide)) break;
            len += w;
        }
        if (len == 0) continue;
        // No call or jump among the last 6 bytes or just after them, and no end 1 to 5
        // bytes before the piece's end.
        auto unsafe = [&](size_t end) {
            if (n - end >= 1 && n - end <= 5) return true;
            for (size_t k = end >= 6 ? end - 6 : 0; k <= end && k < n; k++)
                if (is_branch(p[k])) return true;
            return false;
        };
        while (len > 0 && unsafe(len)) len--;
        exe_flag_ = wide ? 1 : 0;
        answer = {uint32_t(len), MODE_EXE, exe_flag_};
        return true;
    }
    return false;
}

bool BlockAnalyser::pic_detect(const uint8_t* piece, size_t from, size_t end, uint64_t position,
                               BlockChoice& answer) {
    const uint8_t* p = piece + from;
    const size_t rest = end - from;
    if (position == 0) {
        image_ = rest > WINDOW && find_image_geometry(p, rest, geometry_);
        if (image_) {
            image_start_ = geometry_.header;
            image_end_ = image_start_ + uint64_t(geometry_.rows) * geometry_.row;
        }
    }
    if (!image_ || position >= image_end_) return false;
    if (position < image_start_) {
        answer = {uint32_t(std::min<uint64_t>(image_start_ - position, rest)), MODE_LZ77, 0};
        return true;
    }
    const uint32_t row = geometry_.row;
    const uint32_t into = uint32_t((position - image_start_) % row);
    if (into != 0) {
        // Behind a plain block cut at a piece's end: plain up to the row's end.
        answer = {row - into, MODE_LZ77, 0};
        return true;
    }
    const uint32_t stretch = std::max<uint32_t>(1, uint32_t(WINDOW) / row) * row;
    const uint64_t image_left = image_end_ - position;
    constexpr uint32_t MAX_PIC_BLOCK = 65536;
    uint32_t len = 0;
    bool pic = false;
    while (len < image_left && len < rest && len < MAX_PIC_BLOCK) {
        const uint32_t s = uint32_t(std::min<uint64_t>(stretch, image_left - len));
        const size_t avail = std::min<size_t>(s, rest - len);
        const size_t at = from + len;
        const bool has_up = at >= row && position + len - image_start_ >= row;
        const uint32_t pic_cost = pic_estimate(piece + at, avail, row, geometry_.planes, has_up);
        const size_t hist = std::min<size_t>(WINDOW, at);
        const uint32_t plain_cost = delta_.plain_estimate(piece + at - hist, hist, avail);
        const bool continues = len > 0 || last_mode_ == MODE_PIC;
        const bool choose = pic_cost < plain_cost && (s > OUTPUT_RESERVE || continues);
        if (len == 0) pic = choose;
        if (choose != pic) break;
        len += s;
        if (!pic) break; // a plain answer covers one stretch
    }
    // A PIC block that would end 1 to 5 bytes before the piece's end takes in the next
    // stretch too (it is then cut at the piece's end and goes on in the next piece), so that
    // the image's stretch is not broken by those few bytes.
    if (pic && len < image_left && len < rest && rest - len <= 5)
        len += uint32_t(std::min<uint64_t>(stretch, image_left - len));
    answer = {len, pic ? MODE_PIC : MODE_LZ77, pic ? geometry_.row | geometry_.planes << 16 : 0};
    return true;
}

bool BlockAnalyser::sound_detect(const uint8_t* piece, size_t from, size_t end, uint64_t position,
                                 BlockChoice& answer) {
    const uint8_t* p = piece + from;
    const size_t rest = end - from;
    if (position == 0) {
        // The header of a wave file goes plain; the samples start a frame.
        const uint32_t data = SoundDetector::wave_data_offset(p, rest);
        if (data > 0 && data < rest) {
            answer = {data, MODE_LZ77, 0};
            return true;
        }
    }
    uint32_t len = 0;
    uint8_t mode = 0;
    const bool in_sound = last_mode_ >= MODE_SOUND_8 && last_mode_ <= MODE_SOUND_16X2_BE;
    if (!sound_.detect(p, rest, from, last_sound_mode_, in_sound, delta_, len, mode)) return false;
    answer = {len, mode, 0};
    return true;
}

BlockChoice BlockAnalyser::analyse_block(const uint8_t* piece, size_t at, size_t end,
                                         uint64_t compressed) {
    const uint8_t* p = piece + at;
    const size_t rest = end - at;
    BlockChoice b;
    if (queued_ > 0 && queue_[0].mode != MODE_LZ77) {
        b = queue_[0];
        std::memmove(queue_, queue_ + 1, size_t(--queued_) * sizeof *queue_);
    } else {
        b = {uint32_t(rest), MODE_LZ77, 0};
        bool answered = false;
        for (size_t o = 0; o < rest && !answered; o += WINDOW) {
            const bool file_start = compressed == 0 && at == 0 && o == 0;
            BlockChoice a;
            if (rest - o <= 5) break;
            if (sound_on_) signatures_.scan(p + o, rest - o, file_start);
            answered = pic_on_ && pic_detect(piece, at + o, end, compressed + o, a);
            if (!answered) answered = file_start && exe_on_ && mz_rule(p, rest, a);
            if (sound_on_ && signatures_.is_sound() && sound_since_ == NOT_SOUND)
                sound_since_ = compressed + o;
            if (!answered && sound_on_ && signatures_.is_sound() &&
                !(sound_since_ > LATE_SOUND && sound_backoff_.skip())) {
                answered = sound_detect(piece, at + o, end, compressed + o, a);
                sound_backoff_.result(answered);
            }
            if (!answered && delta_on_ && !delta_backoff_.skip()) {
                uint32_t len = 0, d = 0;
                if (delta_.detect(p + o, rest - o, at + o, signatures_.is_sound(), len, d)) {
                    a = {len, MODE_DELTA, d};
                    answered = true;
                }
                // Only a clear failure makes the next offsets wait.
                if (answered || delta_.clear_miss()) delta_backoff_.result(answered);
            }
            if (!answered && exe_on_)
                answered = exe_detect(p + o, rest - o, compressed + o, file_start, a);
            if (!answered) continue;
            if (o == 0) {
                b = a;
            } else if (a.mode == MODE_LZ77) {
                b = {uint32_t(o + a.length), MODE_LZ77, 0};
            } else {
                if (queued_ < 3) queue_[queued_++] = a;
                b = {uint32_t(o), MODE_LZ77, 0};
            }
        }
        if (!answered) queued_ = 0;
    }
    // No block ends 1 to 5 bytes before the piece's end (EXE blocks were trimmed already).
    const bool sound = b.mode >= MODE_SOUND_8 && b.mode <= MODE_SOUND_16X2_BE;
    while ((b.mode == MODE_DELTA || sound) && b.length > 0 && b.length < rest &&
           rest - b.length <= 5) {
        const uint32_t step = sound ? 4 : b.parameter;
        b.length = b.length > step ? b.length - step : 0;
    }
    // A block longer than the piece: the rest waits (a DELTA block is cut at whole records,
    // a SOUND block at whole frames).
    if (b.length > rest) {
        uint32_t cut = uint32_t(rest);
        if (b.mode == MODE_DELTA) cut -= cut % b.parameter;
        if (sound) cut &= ~3u;
        push_front({b.length - cut, b.mode, b.parameter});
        b.length = cut;
    }
    if (b.length == 0) b = {uint32_t(std::min(WINDOW, rest)), MODE_LZ77, 0};
    // Every file body starts in plain LZ77 mode without a switch.
    if (!coded_any_ && b.mode != MODE_LZ77) {
        push_front(b);
        b = {0, MODE_LZ77, 0};
    }
    coded_any_ = true;
    if (b.length > 0) last_mode_ = b.mode;
    if (b.mode >= MODE_SOUND_8 && b.mode <= MODE_SOUND_16X2_BE) last_sound_mode_ = b.mode;
    return b;
}
