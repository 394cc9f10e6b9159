// A cheap test that keeps text out of the DELTA and SOUND estimates. Text (prose, source code,
// markup, formatted manuals) is almost all printable ASCII and white space; a table of binary
// records, sampled sound and machine code are not. Plain LZ77 with a large dictionary codes
// text far better than the short-history estimates of the detectors can see, and a DELTA or
// SOUND block over text always costs more than it saves, so text is never a candidate.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of p[0..n) that are printable ASCII, tab, line feed, form feed or carriage return.
size_t count_text_bytes(const uint8_t* p, size_t n);

// True when at least 15 of every 16 bytes of p[0..n) are text bytes (and n is not tiny).
inline bool looks_like_text(const uint8_t* p, size_t n) {
    return n >= 64 && count_text_bytes(p, n) * 16 >= n * 15;
}
