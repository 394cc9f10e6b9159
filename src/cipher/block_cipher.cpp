// The block cipher's rounds and key schedule (see block_cipher.h). The rounds are written out
// without swaps: even rounds update R from L, odd rounds L from R.
#include "cipher/block_cipher.h"

#include <cstring>

namespace {

inline uint32_t round_f(const uint32_t* s, uint32_t x) {
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) +
           s[768 + (x & 0xFF)];
}

} // namespace

void block_encipher(const BlockCipherKey& key, uint32_t& left, uint32_t& right) {
    const uint32_t* p = key.p;
    const uint32_t* s = key.s;
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= p[i];
        r ^= round_f(s, l);
        r ^= p[i + 1];
        l ^= round_f(s, r);
    }
    l ^= p[16];
    r ^= p[17];
    left = r;
    right = l;
}

void block_decipher(const BlockCipherKey& key, uint32_t& left, uint32_t& right) {
    const uint32_t* p = key.p;
    const uint32_t* s = key.s;
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= p[i];
        r ^= round_f(s, l);
        r ^= p[i - 1];
        l ^= round_f(s, r);
    }
    l ^= p[1];
    r ^= p[0];
    left = r;
    right = l;
}

void block_decipher8(const BlockCipherKey& key, uint32_t left[8], uint32_t right[8]) {
    const uint32_t* __restrict p = key.p;
    const uint32_t* __restrict s = key.s;
    // The eight lanes are separate variables (not an array) and the rounds are unrolled, so
    // that the compiler keeps the halves in registers and the subkeys at fixed offsets.
    uint32_t l0 = left[0], l1 = left[1], l2 = left[2], l3 = left[3];
    uint32_t l4 = left[4], l5 = left[5], l6 = left[6], l7 = left[7];
    uint32_t r0 = right[0], r1 = right[1], r2 = right[2], r3 = right[3];
    uint32_t r4 = right[4], r5 = right[5], r6 = right[6], r7 = right[7];
#pragma GCC unroll 8
    for (int i = 17; i > 1; i -= 2) {
        uint32_t k = p[i];
        l0 ^= k;
        r0 ^= round_f(s, l0);
        l1 ^= k;
        r1 ^= round_f(s, l1);
        l2 ^= k;
        r2 ^= round_f(s, l2);
        l3 ^= k;
        r3 ^= round_f(s, l3);
        l4 ^= k;
        r4 ^= round_f(s, l4);
        l5 ^= k;
        r5 ^= round_f(s, l5);
        l6 ^= k;
        r6 ^= round_f(s, l6);
        l7 ^= k;
        r7 ^= round_f(s, l7);
        k = p[i - 1];
        r0 ^= k;
        l0 ^= round_f(s, r0);
        r1 ^= k;
        l1 ^= round_f(s, r1);
        r2 ^= k;
        l2 ^= round_f(s, r2);
        r3 ^= k;
        l3 ^= round_f(s, r3);
        r4 ^= k;
        l4 ^= round_f(s, r4);
        r5 ^= k;
        l5 ^= round_f(s, r5);
        r6 ^= k;
        l6 ^= round_f(s, r6);
        r7 ^= k;
        l7 ^= round_f(s, r7);
    }
    const uint32_t p0 = p[0], p1 = p[1];
    left[0] = r0 ^ p0;
    left[1] = r1 ^ p0;
    left[2] = r2 ^ p0;
    left[3] = r3 ^ p0;
    left[4] = r4 ^ p0;
    left[5] = r5 ^ p0;
    left[6] = r6 ^ p0;
    left[7] = r7 ^ p0;
    right[0] = l0 ^ p1;
    right[1] = l1 ^ p1;
    right[2] = l2 ^ p1;
    right[3] = l3 ^ p1;
    right[4] = l4 ^ p1;
    right[5] = l5 ^ p1;
    right[6] = l6 ^ p1;
    right[7] = l7 ^ p1;
}

void block_cipher_schedule(BlockCipherKey& key, const uint8_t* bytes, size_t length) {
    std::memcpy(key.p, CIPHER_INITIAL_TABLE, sizeof key.p);
    std::memcpy(key.s, CIPHER_INITIAL_TABLE + CIPHER_P_WORDS, sizeof key.s);
    size_t at = 0;
    for (size_t i = 0; i < CIPHER_P_WORDS; i++) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++) {
            word = (word << 8) | (length ? bytes[at] : 0);
            if (length && ++at == length) at = 0;
        }
        key.p[i] ^= word;
    }
    uint32_t l = 0, r = 0;
    for (size_t i = 0; i < CIPHER_P_WORDS; i += 2) {
        block_encipher(key, l, r);
        key.p[i] = l;
        key.p[i + 1] = r;
    }
    for (size_t i = 0; i < 4 * 256; i += 2) {
        block_encipher(key, l, r);
        key.s[i] = l;
        key.s[i + 1] = r;
    }
}
