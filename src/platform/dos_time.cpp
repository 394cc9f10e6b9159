// DOS date-time packing and the conversions to and from the system clock (local time).
#include "platform/dos_time.h"

namespace {

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap(year)) return 29;
    return days[month - 1];
}

} // namespace

DosDateTime split_dos_time(uint32_t t) {
    DosDateTime f;
    f.year = dos_year(t);
    f.month = dos_month(t);
    f.day = dos_day(t);
    f.hour = dos_hour(t);
    f.minute = dos_minute(t);
    f.second = dos_second(t);
    return f;
}

uint32_t pack_dos_time(const DosDateTime& f) {
    uint32_t years = uint32_t(f.year - 1980) & 0x7F;
    return (years << 25) | ((uint32_t(f.month) & 0x0F) << 21) | ((uint32_t(f.day) & 0x1F) << 16) |
           ((uint32_t(f.hour) & 0x1F) << 11) | ((uint32_t(f.minute) & 0x3F) << 5) |
           ((uint32_t(f.second) / 2) & 0x1F);
}

bool dos_time_valid(uint32_t t) {
    DosDateTime f = split_dos_time(t);
    if (f.month < 1 || f.month > 12) return false;
    if (f.day < 1 || f.day > days_in_month(f.year, f.month)) return false;
    if (f.hour > 23 || f.minute > 59 || f.second > 58) return false;
    return true;
}

uint32_t dos_time_from_unix(time_t t) {
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return pack_dos_time(DosDateTime{});
    int year = tm.tm_year + 1900;
    if (year < 1980) return pack_dos_time(DosDateTime{});
    if (year > 2107) return pack_dos_time(DosDateTime{2107, 12, 31, 23, 59, 58});
    DosDateTime f;
    f.year = year;
    f.month = tm.tm_mon + 1;
    f.day = tm.tm_mday;
    f.hour = tm.tm_hour;
    f.minute = tm.tm_min;
    f.second = tm.tm_sec > 59 ? 58 : tm.tm_sec & ~1; // a leap second counts as 58
    return pack_dos_time(f);
}

uint32_t dos_time_now() {
    return dos_time_from_unix(time(nullptr));
}

bool unix_from_dos_time(uint32_t dos, time_t& out) {
    if (!dos_time_valid(dos)) return false;
    DosDateTime f = split_dos_time(dos);
    struct tm tm {};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == time_t(-1)) return false;
    out = t;
    return true;
}
