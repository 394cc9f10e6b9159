// The 64-bit block cipher of the password layer: 16 Feistel rounds over two 32-bit halves with
// an 18-word P-array of round subkeys and four key-dependent 256-word S-boxes, keyed by the
// published schedule (the initial table of pi's digits, the key bytes XORed into the P-array
// most significant byte first, then every subkey and S-box entry replaced by successive
// encipherments of the all-zero block).
//
// Round function: F(x) = ((S0[x >> 24] + S1[(x >> 16) & 255]) ^ S2[(x >> 8) & 255]) + S3[x & 255]
// (mod 2^32). Enciphering: for i = 0..15 { L ^= P[i]; R ^= F(L); swap }, undo the last swap,
// R ^= P[16], L ^= P[17]. Deciphering runs P[17] down to P[0].
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t CIPHER_P_WORDS = 18;
inline constexpr size_t CIPHER_TABLE_WORDS = CIPHER_P_WORDS + 4 * 256;

// P[0..17], S0[0..255], S1, S2, S3 as published (initial_table.cpp).
extern const uint32_t CIPHER_INITIAL_TABLE[CIPHER_TABLE_WORDS];

// Round subkeys and S-boxes (S-box j entry i at s[j * 256 + i]).
struct BlockCipherKey {
    uint32_t p[CIPHER_P_WORDS];
    uint32_t s[4 * 256];
};

// The key schedule over `length` (1..72) key bytes, used cyclically.
void block_cipher_schedule(BlockCipherKey& key, const uint8_t* bytes, size_t length);

// One block in place, (left, right) halves.
void block_encipher(const BlockCipherKey& key, uint32_t& left, uint32_t& right);
void block_decipher(const BlockCipherKey& key, uint32_t& left, uint32_t& right);

// The round function.
inline uint32_t round_f(const uint32_t* s, uint32_t x) {
    // S2 through its own pointer: the compiler then folds its offset into the address instead
    // of adding it to the index (one instruction less in the hottest line).
    const uint32_t* s2 = s + 512;
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s2[(x >> 8) & 0xFF]) + s[768 + (x & 0xFF)];
}

// Eight independent blocks deciphered at once (the rounds of the eight interleave, which keeps
// the processor's units busy where one block alone waits on each S-box lookup). The chaining
// loop of PasswordCipher::decrypt runs the same rounds inline, with the last subkeys folded
// into its chain XOR (measurably faster than calling this).
inline void block_decipher8(const BlockCipherKey& key, uint32_t left[8], uint32_t right[8]) {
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
