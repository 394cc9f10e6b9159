// The key digest of a password: one compression of the first Secure Hash Algorithm (FIPS 180,
// 1993, the form without the rotation in the message schedule) over a single 64-byte block
// laid out in this format's own way: the password bytes, 0x80, zeros, and the password's
// length in bits as a little-endian u32 at offsets 60..63; the block is read as 16
// little-endian words. The result is the five chaining words H0..H4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t DIGEST_WORDS = 5;
inline constexpr uint32_t DIGEST_START[DIGEST_WORDS] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                                        0x10325476, 0xC3D2E1F0};

// The 80-round compression function: h += rounds(h, w). `w` is the message block as 16 words.
void digest_compress(uint32_t h[DIGEST_WORDS], const uint32_t w[16]);

// The key digest of `password`; at most its first 56 bytes are used (the most a block holds
// before the 0x80 mark and the length).
void password_digest(std::string_view password, uint32_t out[DIGEST_WORDS]);
