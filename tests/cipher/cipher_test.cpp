// The password cipher against published results: the block cipher's test vectors (keys of
// eight bytes and longer keys through the general schedule), the digest's compression against
// published results of the first Secure Hash Algorithm, and the chaining rules of the format.
#include "cipher/block_cipher.h"
#include "cipher/key_digest.h"
#include "cipher/password_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> hex_bytes(const char* hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(uint8_t(std::stoul(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published vectors; blocks and keys are written most significant byte first.
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    // Longer keys: the prefixes of 1, 9, 20 (the length of the format's digest key) and 24
    // bytes of one key.
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233", "FEDCBA9876543210", "10851C0E3858DA9F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(BlockCipher, InitialTableIsThePublishedOne) {
    // First and last words of the P-array and of each S-box.
    EXPECT_EQ(CIPHER_INITIAL_TABLE[0], 0x243F6A88u);
    EXPECT_EQ(CIPHER_INITIAL_TABLE[17], 0x8979FB1Bu);
    EXPECT_EQ(CIPHER_INITIAL_TABLE[18], 0xD1310BA6u);
    EXPECT_EQ(CIPHER_INITIAL_TABLE[18 + 255], 0x6E85076Au);
    EXPECT_EQ(CIPHER_INITIAL_TABLE[18 + 256], 0x4B7A70E9u);
    EXPECT_EQ(CIPHER_INITIAL_TABLE[18 + 512], 0xE93D5A68u);
    EXPECT_EQ(CIPHER_INITIAL_TABLE[18 + 768], 0x3A39CE37u);
    EXPECT_EQ(CIPHER_INITIAL_TABLE[CIPHER_TABLE_WORDS - 1], 0x3AC372E6u);
}

TEST(BlockCipher, PublishedVectorsBothWays) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.key);
        std::vector<uint8_t> key = hex_bytes(v.key), plain = hex_bytes(v.plain),
                             cipher = hex_bytes(v.cipher);
        BlockCipherKey k;
        block_cipher_schedule(k, key.data(), key.size());
        uint32_t l = be32(plain.data()), r = be32(plain.data() + 4);
        block_encipher(k, l, r);
        EXPECT_EQ(l, be32(cipher.data()));
        EXPECT_EQ(r, be32(cipher.data() + 4));
        block_decipher(k, l, r);
        EXPECT_EQ(l, be32(plain.data()));
        EXPECT_EQ(r, be32(plain.data() + 4));
        // The eight-block form gives the single-block results in every lane.
        uint32_t ls[8], rs[8];
        for (int j = 0; j < 8; j++) {
            ls[j] = be32(cipher.data());
            rs[j] = be32(cipher.data() + 4);
        }
        block_decipher8(k, ls, rs);
        for (int j = 0; j < 8; j++) {
            EXPECT_EQ(ls[j], be32(plain.data()));
            EXPECT_EQ(rs[j], be32(plain.data() + 4));
        }
    }
}

// A message of at most 119 bytes padded as the standard pads it (big-endian words).
std::vector<std::array<uint32_t, 16>> standard_blocks(const std::string& m) {
    std::vector<uint8_t> b(m.begin(), m.end());
    b.push_back(0x80);
    while (b.size() % 64 != 56) b.push_back(0);
    uint64_t bits = uint64_t(m.size()) * 8;
    for (int i = 7; i >= 0; i--) b.push_back(uint8_t(bits >> (8 * i)));
    std::vector<std::array<uint32_t, 16>> out(b.size() / 64);
    for (size_t i = 0; i < out.size(); i++)
        for (int j = 0; j < 16; j++) out[i][j] = be32(&b[64 * i + 4 * j]);
    return out;
}

TEST(KeyDigest, CompressionGivesThePublishedResults) {
    struct Case {
        const char* message;
        uint32_t digest[5];
    } cases[] = {
        {"abc", {0x0164B8A9, 0x14CD2A5E, 0x74C4F7FF, 0x082C4D97, 0xF1EDF880}},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         {0xD2516EE1, 0xACFA5BAF, 0x33DFC1C4, 0x71E43844, 0x9EF134C8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        uint32_t h[5];
        std::memcpy(h, DIGEST_START, sizeof h);
        for (const auto& block : standard_blocks(c.message)) digest_compress(h, block.data());
        for (int i = 0; i < 5; i++) EXPECT_EQ(h[i], c.digest[i]) << i;
    }
}

TEST(KeyDigest, PasswordBlockLayout) {
    // The password block: bytes, 0x80, zeros, length in bits little-endian at 60..63, read as
    // little-endian words.
    std::string pw = "secret";
    uint32_t w[16] = {};
    uint8_t block[64] = {};
    std::memcpy(block, pw.data(), pw.size());
    block[pw.size()] = 0x80;
    block[60] = uint8_t(pw.size() * 8);
    for (int i = 0; i < 16; i++) std::memcpy(&w[i], block + 4 * i, 4);
    uint32_t expected[5];
    std::memcpy(expected, DIGEST_START, sizeof expected);
    digest_compress(expected, w);
    uint32_t got[5];
    password_digest(pw, got);
    for (int i = 0; i < 5; i++) EXPECT_EQ(got[i], expected[i]);
    // 56 characters fit; the 57th is not part of the key.
    std::string long56(56, 'x');
    uint32_t a[5], b[5];
    password_digest(long56, a);
    password_digest(long56 + "y", b);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    password_digest(long56.substr(0, 55), b);
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : v) {
        x = x * 1103515245u + 12345u;
        c = uint8_t(x >> 16);
    }
    return v;
}

TEST(PasswordCipher, EmptyPasswordLeavesDataAlone) {
    PasswordCipher c;
    c.set_up("");
    EXPECT_FALSE(c.active());
    std::vector<uint8_t> data = pattern(13, 1), copy = data;
    data.resize(16);
    EXPECT_EQ(c.encrypt(data.data(), 13), 13u);
    c.decrypt(data.data(), 16);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), data.begin()));
}

TEST(PasswordCipher, RoundTripInPiecesAcrossTheEightBlockPath) {
    // Enciphered in one piece, deciphered in pieces of every size class (single blocks, the
    // eight-block loop, a mix), with the chain running on between the pieces.
    std::vector<uint8_t> plain = pattern(1000, 2);
    PasswordCipher enc;
    enc.set_up("password");
    std::vector<uint8_t> data = plain;
    data.resize(round_to_block(plain.size()));
    ASSERT_EQ(enc.encrypt(data.data(), plain.size()), 1000u);
    EXPECT_NE(data, std::vector<uint8_t>(plain.begin(), plain.end()));
    for (size_t piece : {8, 16, 56, 64, 72, 136, 200, 1000}) {
        SCOPED_TRACE(piece);
        PasswordCipher dec;
        dec.set_up("password");
        std::vector<uint8_t> d = data;
        for (size_t at = 0; at < d.size(); at += piece)
            dec.decrypt(d.data() + at, std::min(piece, d.size() - at));
        EXPECT_EQ(d, plain);
    }
}

TEST(PasswordCipher, ChainStartsAtZeroForEachFile) {
    PasswordCipher c;
    c.set_up("k");
    std::vector<uint8_t> a(16, 0x41), b(16, 0x41);
    c.start_file();
    c.encrypt(a.data(), 16);
    c.start_file();
    c.encrypt(b.data(), 16);
    EXPECT_EQ(a, b);                                      // identical files, identical ciphertext
    EXPECT_NE(0, std::memcmp(a.data(), a.data() + 8, 8)); // identical blocks differ
}

TEST(PasswordCipher, ThirteenBytesBecomeSixteenAndComeBack) {
    std::vector<uint8_t> plain = pattern(13, 3), data = plain;
    data.resize(16, 0xEE);
    PasswordCipher c;
    c.set_up("abc");
    EXPECT_EQ(c.encrypt(data.data(), 13), 16u);
    PasswordCipher d;
    d.set_up("abc");
    d.decrypt(data.data(), 16);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin()));
    EXPECT_EQ(data[13], 0);
}

TEST(PasswordCipher, WrongPasswordGivesOtherBytesAndWipeForgetsTheKey) {
    std::vector<uint8_t> plain = pattern(64, 4), data = plain;
    PasswordCipher c;
    c.set_up("right");
    c.encrypt(data.data(), data.size());
    PasswordCipher d;
    d.set_up("wrong");
    std::vector<uint8_t> w = data;
    d.decrypt(w.data(), w.size());
    EXPECT_NE(w, plain);
    d.wipe();
    EXPECT_FALSE(d.active());
    std::vector<uint8_t> untouched = data;
    d.decrypt(untouched.data(), untouched.size());
    EXPECT_EQ(untouched, data);
}

} // namespace
