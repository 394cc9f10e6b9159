// The key digest: the block layout of a password and the 80 rounds of the compression.
#include "cipher/key_digest.h"

#include <cstring>
#include <string.h>

namespace {

// Packs a password into one 64-byte block and compresses it once from fixed start words into five
// 32-bit words. Longer text is cut, so passwords that agree in their first 56 bytes give the same
// digest. Working copies are cleared with explicit_bzero, which the compiler may not drop as a
// dead store.
constexpr size_t MAX_DIGEST_TEXT = 56;

inline uint32_t rotl(uint32_t x, int n) {
    // Needs n in 1..31, since n = 0 would shift by 32, which is undefined.
    return (x << n) | (x >> (32 - n));
}

} // namespace

void digest_compress(uint32_t h[DIGEST_WORDS], const uint32_t w_in[16]) {
    uint32_t w[80];
    std::memcpy(w, w_in, 16 * sizeof(uint32_t));
    // Without a rotation, bit k of each word depends only on bit k of the input words; adding one
    // would change every key.
    for (int i = 16; i < 80; i++) w[i] = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rotl(a, 5) + f + e + w[i] + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    explicit_bzero(w, sizeof w);
}

void password_digest(std::string_view password, uint32_t out[DIGEST_WORDS]) {
    size_t length = password.size() < MAX_DIGEST_TEXT ? password.size() : MAX_DIGEST_TEXT;
    uint8_t block[64] = {};
    std::memcpy(block, password.data(), length);
    // At the full 56 bytes the mark lands at offset 56, still clear of the length, which is 448 =
    // 0x1C0 and stored as C0 01 00 00.
    block[length] = 0x80;
    uint32_t bits = uint32_t(length * 8);
    block[60] = uint8_t(bits);
    block[61] = uint8_t(bits >> 8);
    block[62] = uint8_t(bits >> 16);
    block[63] = uint8_t(bits >> 24);
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    std::memcpy(out, DIGEST_START, sizeof DIGEST_START);
    digest_compress(out, w);
    explicit_bzero(block, sizeof block);
    explicit_bzero(w, sizeof w);
}
