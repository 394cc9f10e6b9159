// The block cipher's rounds and key schedule (see block_cipher.h). The rounds are written out
// without swaps: even rounds update R from L, odd rounds L from R.
#include "cipher/block_cipher.h"

#include <cstring>

// Runs 64-bit blocks through the sixteen rounds in either direction and fills the key tables those
// rounds read. The schedule must run before either direction is used, and it calls the enciphering
// routine on the half-built key, so a change to the rounds also changes every derived key. Both
// directions only read the key.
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
    // The halves leave crossed, so block_decipher's first XOR with p[17] cancels the one just
    // made.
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

void block_cipher_schedule(BlockCipherKey& key, const uint8_t* bytes, size_t length) {
    std::memcpy(key.p, CIPHER_INITIAL_TABLE, sizeof key.p);
    std::memcpy(key.s, CIPHER_INITIAL_TABLE + CIPHER_P_WORDS, sizeof key.s);
    size_t at = 0;
    for (size_t i = 0; i < CIPHER_P_WORDS; i++) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++) {
            word = (word << 8) | (length ? bytes[at] : 0);
            // Wraps within a word too; with 20 bytes, p[5] gets the same key word as p[0].
            if (length && ++at == length) at = 0;
        }
        key.p[i] ^= word;
    }
    uint32_t l = 0, r = 0;
    for (size_t i = 0; i < CIPHER_P_WORDS; i += 2) {
        // Each call already uses the entries replaced before it, so the order is fixed.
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
