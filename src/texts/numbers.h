// Number and name formats shared by listings, summaries, progress and the shell: sizes with a
// dot between thousands and K/M/G scaling, 9-character size columns, ratios in tenths of a
// percent, and names shortened to a fixed width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Decimal digits with a dot between each group of three: 1048576 -> "1.048.576".
std::string group_thousands(uint64_t v);

// Size form: while v is above 1048576 it is shifted right by 10 bits; the result is grouped
// with dots and followed by "K", "M" or "G" for one, two or three shifts (nothing for none;
// "T", "P", "E" beyond). 999 -> "999", 1048577 -> "1.024K", 3 GiB -> "3.072M".
std::string format_size(uint64_t v);

// Attribute bit of the shell's parent-directory entry.
inline constexpr uint32_t ATTR_PARENT_ENTRY = 0x100;

// A 9-character size column. A directory (attribute 0x10) shows 0x10 "SUB-DIR" 0x11, or
// 0x10 "UP--DIR" 0x11 with attribute 0x100 as well (texts from the catalogue). Otherwise v is
// shifted right by 10 while above 999999999, or while above 99999999 once shifted; unshifted
// "%9d", shifted "%8d" and "K", "M" or "G".
std::string format_size_column(uint64_t v, uint32_t attributes);

// packed / unpacked in tenths of a percent, rounded: both sizes are halved while packed is
// above 1048576 (unpacked is never halved to 0), then (packed * 1000 + unpacked / 2) /
// unpacked. 0 when unpacked is 0. Very large values are clamped to INT32_MAX.
int ratio_permille(uint64_t packed, uint64_t unpacked);

// "%d.%d%%" of ratio_permille.
std::string format_ratio(uint64_t packed, uint64_t unpacked);

// A text longer than `width` becomes "/.." and its last width - 4 characters (width - 1 in
// all); a text that fits is unchanged.
std::string shorten_name(std::string_view text, size_t width);

// A name as shown on the console: every control character (below 0x20, and 0x7F) becomes
// "?"; "\" becomes "/" when `system_separators` is set.
std::string visible_name(std::string_view name, bool system_separators = true);

// A name as it appears in messages: visible_name with "/" separators, shortened to `width`.
std::string shown(std::string_view name, size_t width);
