// Keying and the chaining loops of the password cipher. Deciphering takes eight blocks at a
// time (their decipherments are independent; only the XOR needs the previous ciphertext), so
// the rounds of eight blocks interleave; enciphering is one chain and goes block by block.
#include "cipher/password_cipher.h"

#include "cipher/key_digest.h"
#include "common/little_endian.h"

#include <string.h>

void PasswordCipher::set_up(std::string_view password) {
    wipe();
    if (password.empty()) return;
    uint32_t digest[DIGEST_WORDS];
    password_digest(password, digest);
    uint8_t bytes[4 * DIGEST_WORDS];
    for (size_t i = 0; i < DIGEST_WORDS; i++) {
        bytes[4 * i] = uint8_t(digest[i] >> 24);
        bytes[4 * i + 1] = uint8_t(digest[i] >> 16);
        bytes[4 * i + 2] = uint8_t(digest[i] >> 8);
        bytes[4 * i + 3] = uint8_t(digest[i]);
    }
    block_cipher_schedule(key_, bytes, sizeof bytes);
    explicit_bzero(digest, sizeof digest);
    explicit_bzero(bytes, sizeof bytes);
    active_ = true;
}

void PasswordCipher::wipe() {
    explicit_bzero(&key_, sizeof key_);
    chain_left_ = chain_right_ = 0;
    active_ = false;
}

void PasswordCipher::decrypt(uint8_t* data, size_t n) {
    if (!active_) return;
    size_t blocks = n / CIPHER_BLOCK;
    uint32_t cl = chain_left_, cr = chain_right_;
    size_t i = 0;
    const uint32_t* __restrict pk = key_.p;
    const uint32_t* __restrict sk = key_.s;
    for (; i + 8 <= blocks; i += 8) {
        uint8_t* p = data + i * CIPHER_BLOCK;
        // Eight blocks' rounds interleave (their decipherments are independent). The halves
        // stay in registers; the ciphertext the chain needs is read again from the buffer
        // afterwards (each block just before its place is overwritten) instead of being kept.
        uint32_t l[8], r[8];
        for (int j = 0; j < 8; j++) {
            l[j] = get_u32(p + 8 * j);
            r[j] = get_u32(p + 8 * j + 4);
        }
#pragma GCC unroll 8
        for (int k = 17; k > 1; k -= 2) {
            const uint32_t a = pk[k], b = pk[k - 1];
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++) {
                l[j] ^= a;
                r[j] ^= round_f(sk, l[j]);
            }
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++) {
                r[j] ^= b;
                l[j] ^= round_f(sk, r[j]);
            }
        }
        const uint32_t p0 = pk[0], p1 = pk[1];
        for (int j = 0; j < 8; j++) {
            uint32_t kl = get_u32(p + 8 * j), kr = get_u32(p + 8 * j + 4);
            put_u32(p + 8 * j, r[j] ^ p0 ^ cl);
            put_u32(p + 8 * j + 4, l[j] ^ p1 ^ cr);
            cl = kl;
            cr = kr;
        }
    }
    for (; i < blocks; i++) {
        uint8_t* p = data + i * CIPHER_BLOCK;
        uint32_t kl = get_u32(p), kr = get_u32(p + 4);
        uint32_t l = kl, r = kr;
        block_decipher(key_, l, r);
        put_u32(p, l ^ cl);
        put_u32(p + 4, r ^ cr);
        cl = kl;
        cr = kr;
    }
    chain_left_ = cl;
    chain_right_ = cr;
}

size_t PasswordCipher::encrypt(uint8_t* data, size_t n) {
    if (!active_) return n;
    size_t padded = round_to_block(n);
    if (padded > n) memset(data + n, 0, padded - n);
    uint32_t l = chain_left_, r = chain_right_;
    for (size_t at = 0; at < padded; at += CIPHER_BLOCK) {
        l ^= get_u32(data + at);
        r ^= get_u32(data + at + 4);
        block_encipher(key_, l, r);
        put_u32(data + at, l);
        put_u32(data + at + 4, r);
    }
    chain_left_ = l;
    chain_right_ = r;
    return padded;
}
