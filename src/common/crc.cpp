// CRC register. Two ways to the same value:
//
// Slicing-by-16: table 0 is the classic byte table; table k maps a byte that still has k
// further zero bytes to pass through the register, so sixteen input bytes are folded in with
// sixteen independent lookups instead of a serial chain of sixteen.
//
// Carry-less multiplication (x86-64 processors with PCLMULQDQ, chosen at run time): the data
// are taken 64 bytes at a time in four 128-bit lanes; each lane is folded forward over the
// next 64 bytes by multiplying its two halves with x^(512+32) and x^(512-32) mod P (constants
// k1, k2), then the lanes are folded into one (k3, k4), the last 16-byte pieces likewise, and
// the 128 bits are reduced to 64 (k5) and by Barrett reduction to the 32-bit register. All
// values are bit-reflected, as the register is. Fewer than 64 bytes and the tail behind the
// last 16-byte piece go through the byte table then (the slicing tables are not made). With
// 512-bit carry-less multiplication (also chosen at run time) long pieces are folded sixteen
// lanes at a time first, 256 bytes per step, and end in the four lanes of the 128-bit way.
#include "common/crc.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KOZ_CRC_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
// The C library's header is C (its _Bool is known to g++ only).
#if !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#define KOZ_LIBC_CPU_FEATURES 1
#include <sys/platform/x86.h>
#endif
#endif

namespace {

constexpr int SLICES = 16;
// Pieces from this size on are folded by the 512-bit registers where the processor has them.
constexpr size_t WIDE_FROM = 512;

// The byte table, made by the compiler.
struct ByteTable {
    uint32_t t[256];
    constexpr ByteTable() : t() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
    }
};
constexpr ByteTable BYTE_TABLE;

// The slicing tables, made at the first use (only where carry-less multiplication is missing).
struct Tables {
    uint32_t t[SLICES][256];
    Tables() {
        for (uint32_t i = 0; i < 256; i++) t[0][i] = BYTE_TABLE.t[i];
        for (uint32_t i = 0; i < 256; i++)
            for (int k = 1; k < SLICES; k++)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

const Tables& tables() {
    static const Tables tab;
    return tab;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

uint32_t crc_bytes(uint32_t crc, const uint8_t* p, size_t n) {
    while (n--) crc = BYTE_TABLE.t[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc_tables(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = tables().t;
    while (n >= 16) {
        uint32_t a = load32(p) ^ crc;
        uint32_t b = load32(p + 4);
        uint32_t c = load32(p + 8);
        uint32_t d = load32(p + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        p += 16;
        n -= 16;
    }
    return crc_bytes(crc, p, n);
}

#ifdef KOZ_CRC_CLMUL

#define KOZ_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

KOZ_CLMUL_TARGET inline __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x's low half times k's low half XOR x's high half times k's high half, XOR next.
KOZ_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// Goes on from four lanes that hold the register folded up to `p` (the last 64 bytes before
// it, x1 first): n more bytes (a multiple of 16), then the reduction to 32 bits.
KOZ_CLMUL_TARGET uint32_t crc_clmul_lanes(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                          const uint8_t* p, size_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641); // mu and P
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

    while (n >= 64) {
        x1 = fold(x1, k1k2, load128(p));
        x2 = fold(x2, k1k2, load128(p + 16));
        x3 = fold(x3, k1k2, load128(p + 32));
        x4 = fold(x4, k1k2, load128(p + 48));
        p += 64;
        n -= 64;
    }
    x1 = fold(x1, k3k4, x2);
    x1 = fold(x1, k3k4, x3);
    x1 = fold(x1, k3k4, x4);
    while (n >= 16) {
        x1 = fold(x1, k3k4, load128(p));
        p += 16;
        n -= 16;
    }

    // 128 bits to 64.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    x = _mm_xor_si128(_mm_srli_si128(x, 4),
                      _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
    // Barrett reduction to 32 bits.
    __m128i y = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
    y = _mm_clmulepi64_si128(_mm_and_si128(y, low32), poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, y), 1));
}

// Folds n bytes (n >= 64, a multiple of 16) into the register.
KOZ_CLMUL_TARGET uint32_t crc_clmul(uint32_t crc, const uint8_t* p, size_t n) {
    const __m128i x1 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(int(crc)));
    return crc_clmul_lanes(x1, load128(p + 16), load128(p + 32), load128(p + 48), p + 64, n - 64);
}

// The same folding sixteen 128-bit lanes wide (processors with 512-bit carry-less
// multiplication): four registers of 64 bytes, each folded over the next 256 bytes with
// x^(2048+32) and x^(2048-32) mod P, then each into the next by 64 bytes (k1, k2); the last
// register's four 128-bit parts are the four lanes above.
#define KOZ_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

KOZ_WIDE_TARGET inline __m512i load512(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

KOZ_WIDE_TARGET inline __m512i fold_wide(__m512i x, __m512i k, __m512i next) {
    const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96); // lo ^ hi ^ next
}

// Folds n bytes (n >= 256, a multiple of 16) into the register.
KOZ_WIDE_TARGET uint32_t crc_wide(uint32_t crc, const uint8_t* p, size_t n) {
    const __m512i k256 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a,
                                          0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a);
    const __m512i k64 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4,
                                         0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
    __m512i x0 = _mm512_xor_si512(load512(p), _mm512_maskz_set1_epi32(1, int(crc)));
    __m512i x1 = load512(p + 64);
    __m512i x2 = load512(p + 128);
    __m512i x3 = load512(p + 192);
    p += 256;
    n -= 256;
    while (n >= 256) {
        x0 = fold_wide(x0, k256, load512(p));
        x1 = fold_wide(x1, k256, load512(p + 64));
        x2 = fold_wide(x2, k256, load512(p + 128));
        x3 = fold_wide(x3, k256, load512(p + 192));
        p += 256;
        n -= 256;
    }
    x1 = fold_wide(x0, k64, x1);
    x2 = fold_wide(x1, k64, x2);
    x3 = fold_wide(x2, k64, x3);
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, x3);
    return crc_clmul_lanes(lanes[0], lanes[1], lanes[2], lanes[3], p, n);
}

// The processor's features as the C library found them at start-up where it tells them (each
// CPUID instruction costs microseconds in a virtual machine); else CPUID leaf 1 (ECX bit 1
// PCLMULQDQ, bit 19 SSE4.1, bit 27 OSXSAVE) and leaf 7 (EBX bit 16 AVX-512F, ECX bit 10
// VPCLMULQDQ), with the system saving the vector registers (XCR0 bits 1, 2, 5, 6, 7).
bool have_clmul() {
#ifdef KOZ_LIBC_CPU_FEATURES
    static const bool yes = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
#else
    static const bool yes = [] {
        unsigned a, b, c, d;
        return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 1)) && (c & (1u << 19));
    }();
#endif
    return yes;
}

bool have_wide_clmul() {
#ifdef KOZ_LIBC_CPU_FEATURES
    static const bool yes =
        have_clmul() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(VPCLMULQDQ);
#else
    static const bool yes = [] {
        unsigned a, b, c, d;
        if (!have_clmul() || !__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 16)) || !(c & (1u << 10)))
            return false;
        unsigned lo, hi;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        return (lo & 0xE6) == 0xE6;
    }();
#endif
    return yes;
}

#endif

} // namespace

const uint32_t* crc_table() {
    return BYTE_TABLE.t;
}

uint32_t crc_update(uint32_t crc, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#ifdef KOZ_CRC_CLMUL
    if (have_clmul()) {
        if (n >= 64) {
            size_t bulk = n & ~size_t(15);
            crc = n >= WIDE_FROM && have_wide_clmul() ? crc_wide(crc, p, bulk)
                                                      : crc_clmul(crc, p, bulk);
            p += bulk;
            n -= bulk;
        }
        return crc_bytes(crc, p, n);
    }
#endif
    return crc_tables(crc, p, n);
}

uint32_t crc_update_portable(uint32_t crc, const void* data, size_t n) {
    return crc_tables(crc, static_cast<const uint8_t*>(data), n);
}
