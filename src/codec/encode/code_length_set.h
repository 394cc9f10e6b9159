// The cheapest transmission of a given set of code lengths as a code-length set.
//
// A set is LAST (9 bits), LOWER and U (4 bits each), the U+1 three-bit lengths of the width
// code, then the raw values R[0..LAST] (length - LOWER, 0 for unused symbols) as differences
// modulo U in the width code, where the symbol U stands for a run of 4..19 zero differences
// followed by a 4-bit count. The lengths fix only part of this: LOWER may be any value below
// the shortest length, U any value above the largest raw value, and a run of zero differences
// may be cut into runs and single zeros in many ways (a run that reaches LAST may also claim
// more than is left, since the reader stops at LAST). The planner tries a few values of U
// (LOWER stays one below the shortest length), and for each the plain cut (runs as long as
// they come, at most 19, never reaching LAST) with the width code built for it, and the cut
// of every stretch of zeros into runs and singles at the lowest price under that width code,
// with the width code rebuilt for what it emits. The cheaper of the two is kept, so a plan is
// never dearer than the plain cut. Its cost is exact: writing the plan puts out exactly that
// many bits.
#pragma once

#include "codec/decode/huffman.h"
#include "codec/encode/bit_writer.h"

#include <cstdint>

struct LengthSetPlan {
    int last = 0;
    int lower = 0;
    int u = 0;
    uint16_t width_length[WIDTH_SYMBOLS + 1] = {}; // the width code written
    uint16_t cut_length[WIDTH_SYMBOLS + 1] = {};   // the prices the zero runs were cut at
    bool plain = false; // the zero runs cut as they come (at most 19, never at LAST)
    uint32_t bits = 0;  // the whole set, from LAST to the last raw value
};

// Finds the cheapest transmission of length[0..last] (at least one non-zero length, the
// longest at most 14 above the shortest) among those tried and returns its size in bits.
// `extra_u`: values of U tried above the least one (fewer is faster).
uint32_t plan_length_set(const uint16_t* length, int last, LengthSetPlan& plan, int extra_u = 2);

// Writes length[0..plan.last] as planned (exactly plan.bits bits).
void write_length_set(BitWriter& out, const uint16_t* length, const LengthSetPlan& plan);

// The cheapest set of all, for a table that nothing is decoded from (the length table of a
// block without matches): LAST 0, LOWER 0, U 0 and one run, every length 0. 25 bits.
inline constexpr uint32_t UNUSED_SET_BITS = 25;
void write_unused_set(BitWriter& out);
