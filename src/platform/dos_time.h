// DOS date-time values: a u32 with the date in the high half (years since 1980, month, day)
// and the time in the low half (hours, minutes, seconds / 2). Archive times are local time.
// This file holds the field packing, the validity test and the conversions to and from the
// system clock (local time, clamped to the years 1980..2107 the form can hold).
#pragma once

#include <cstdint>
#include <ctime>

// The fields of a DOS date-time value, in ordinary units.
struct DosDateTime {
    int year = 1980; // 1980..2107
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..58, always even
};

// Field extraction (no range check).
inline int dos_year(uint32_t t) {
    return int(t >> 25) + 1980;
}
inline int dos_month(uint32_t t) {
    return int((t >> 21) & 0x0F);
}
inline int dos_day(uint32_t t) {
    return int((t >> 16) & 0x1F);
}
inline int dos_hour(uint32_t t) {
    return int((t >> 11) & 0x1F);
}
inline int dos_minute(uint32_t t) {
    return int((t >> 5) & 0x3F);
}
inline int dos_second(uint32_t t) {
    return int(t & 0x1F) * 2;
}

// Splits a value into its fields (no range check).
DosDateTime split_dos_time(uint32_t t);
// Packs fields; each field is masked to its width (callers clamp first).
uint32_t pack_dos_time(const DosDateTime& f);

// True when every field is in range: month 1..12, day 1..(days of that month), hour 0..23,
// minute 0..59, seconds/2 0..29. A stored time that fails this is not applied to a file.
bool dos_time_valid(uint32_t t);

// Local time of `t` as a DOS value, clamped to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
// Odd seconds are rounded down.
uint32_t dos_time_from_unix(time_t t);
// The current local time as a DOS value.
uint32_t dos_time_now();
// The system time of a DOS value read as local time; false (out untouched) when the value is
// not valid.
bool unix_from_dos_time(uint32_t dos, time_t& out);
