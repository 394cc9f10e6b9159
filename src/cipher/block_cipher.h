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

// Eight independent blocks deciphered at once (the rounds of the eight interleave, which keeps
// the processor's load units busy where one block alone waits on each S-box lookup).
void block_decipher8(const BlockCipherKey& key, uint32_t left[8], uint32_t right[8]);
