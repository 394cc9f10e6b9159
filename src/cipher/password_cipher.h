// The password cipher of file data runs: the block cipher keyed with the password's digest,
// in cipher-block chaining with a zero starting value for every file. A block is 8 bytes; its
// first four bytes (little-endian) are the left half, the next four the right half.
//
// Keying: the digest words H0..H4 go into the P-array as P[i] ^= H[i mod 5], which is the
// published schedule over the 20 digest bytes written most significant byte first.
// Chaining: enciphering XORs each block with the previous ciphertext block before the cipher;
// deciphering XORs the deciphered block with the previous ciphertext block. The chain value
// runs on across every piece of one file's data run and is reset by start_file.
//
// No salt, no key stretching, no check value: a wrong password only shows as wrong data.
#pragma once

#include "cipher/block_cipher.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t CIPHER_BLOCK = 8;

// The smallest multiple of the block size not below `n`.
inline constexpr size_t round_to_block(size_t n) {
    return (n + CIPHER_BLOCK - 1) / CIPHER_BLOCK * CIPHER_BLOCK;
}

class PasswordCipher {
  public:
    PasswordCipher() = default;
    ~PasswordCipher() { wipe(); }
    PasswordCipher(const PasswordCipher&) = delete;
    PasswordCipher& operator=(const PasswordCipher&) = delete;

    // Derives the key from `password` (an empty one leaves the cipher inactive: data passes
    // untouched) and resets the chain.
    void set_up(std::string_view password);
    bool active() const { return active_; }
    // Resets the chain value at the start of a file's data run.
    void start_file() { chain_left_ = chain_right_ = 0; }

    // Deciphers the whole blocks among `n` bytes in place (a trailing part block is left).
    void decrypt(uint8_t* data, size_t n);
    // Enciphers `n` bytes in place after padding them with zeros to whole blocks (the buffer
    // must have room for round_to_block(n) bytes). Returns the padded length; `n` unchanged
    // when the cipher is inactive.
    size_t encrypt(uint8_t* data, size_t n);

    // Forgets the key: subkeys, S-boxes and chain are overwritten.
    void wipe();

  private:
    BlockCipherKey key_{};
    uint32_t chain_left_ = 0;
    uint32_t chain_right_ = 0;
    bool active_ = false;
};
