// Sound and image files for the codec tests: a sampled signal in a wave file, smooth pixel
// rows with grain in a BMP or a header of text.
#pragma once

#include "encode_support.h"

#include <cmath>
#include <random>
#include <string>

namespace encode_test {

// A sampled signal: two tones, a slow wave and a little noise, as 8- or 16-bit samples
// (little-endian), mono or stereo.
inline Bytes samples(size_t frames, int channels, int bits, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    Bytes out;
    for (size_t i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++) {
            const double v = 0.3 * std::sin(double(i) * 0.031 * (c + 1)) +
                             0.2 * std::sin(double(i) * 0.0071 + c) + noise(rng);
            if (bits == 16) {
                const int s = int(v * 32767);
                out.push_back(uint8_t(s));
                out.push_back(uint8_t(s >> 8));
            } else {
                out.push_back(uint8_t(int(v * 127) + 128));
            }
        }
    }
    return out;
}

inline void put32(Bytes& b, uint32_t v) {
    for (int k = 0; k < 4; k++) b.push_back(uint8_t(v >> (8 * k)));
}
inline void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

inline Bytes wave_file(const Bytes& data, int channels, int bits) {
    Bytes f = {'R', 'I', 'F', 'F'};
    put32(f, uint32_t(36 + data.size()));
    for (char ch : std::string("WAVEfmt ")) f.push_back(uint8_t(ch));
    put32(f, 16);
    put16(f, 1);
    put16(f, uint32_t(channels));
    put32(f, 22050);
    put32(f, uint32_t(22050 * channels * bits / 8));
    put16(f, uint32_t(channels * bits / 8));
    put16(f, uint32_t(bits));
    for (char ch : std::string("data")) f.push_back(uint8_t(ch));
    put32(f, uint32_t(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Pixel rows of a smooth picture with grain: `planes` bytes per pixel, rows of `row` bytes.
inline Bytes picture(uint32_t width, uint32_t height, uint32_t planes, uint32_t row,
                     uint32_t seed = 6) {
    std::mt19937 rng(seed);
    Bytes out;
    for (uint32_t y = 0; y < height; y++) {
        const size_t start = out.size();
        for (uint32_t x = 0; x < width; x++) {
            const double base = 120 + 60 * std::sin(x * 0.05) + 40 * std::cos(y * 0.07);
            for (uint32_t p = 0; p < planes; p++)
                out.push_back(uint8_t(int(base * (1 + 0.2 * p)) + int(rng() % 5)));
        }
        out.resize(start + row, 0);
    }
    return out;
}

inline Bytes bitmap_file(uint32_t width, int32_t height, uint32_t bits, const Bytes& rows) {
    const uint32_t palette = bits == 8 ? 1024 : 0;
    Bytes f = {'B', 'M'};
    put32(f, uint32_t(54 + palette + rows.size()));
    put32(f, 0);
    put32(f, 54 + palette);
    put32(f, 40);
    put32(f, width);
    put32(f, uint32_t(height));
    put16(f, 1);
    put16(f, bits);
    put32(f, 0);
    put32(f, uint32_t(rows.size()));
    for (int k = 0; k < 4; k++) put32(f, 0);
    for (uint32_t c = 0; c < palette / 4; c++) put32(f, c * 0x010101);
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

inline Bytes text_header(const std::string& head, const Bytes& rows) {
    Bytes f(head.begin(), head.end());
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

} // namespace encode_test
