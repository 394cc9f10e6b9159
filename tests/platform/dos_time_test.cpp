// DOS date-time packing, validity, clamping and the conversions to local time.
#include "platform/dos_time.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Runs the tests in a fixed time zone so local time is predictable.
class DosTime : public ::testing::Test {
  protected:
    // TZ is process-wide, so the old value is kept for TearDown; tzset() makes the C library take
    // up the new zone before local time is worked out.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // had_ tells an unset TZ from one set to an empty string, and the text is copied because
        // setenv may invalidate the pointer getenv gave.
        if (tz) saved_ = tz, had_ = true;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::string saved_;
    bool had_ = false;
};

} // namespace

TEST_F(DosTime, PackAndSplit) {
    DosDateTime f{2005, 3, 1, 7, 4, 58};
    uint32_t t = pack_dos_time(f);
    // From the top bit down the fields are year minus 1980, month, day, hour, minute and half the
    // seconds: 2005 gives 25 and 58 seconds give 29.
    EXPECT_EQ(t, (25u << 25) | (3u << 21) | (1u << 16) | (7u << 11) | (4u << 5) | 29u);
    DosDateTime g = split_dos_time(t);
    EXPECT_EQ(g.year, 2005);
    EXPECT_EQ(g.month, 3);
    EXPECT_EQ(g.day, 1);
    EXPECT_EQ(g.hour, 7);
    EXPECT_EQ(g.minute, 4);
    EXPECT_EQ(g.second, 58);
}

TEST_F(DosTime, Validity) {
    auto t = [](int y, int mo, int d, int h, int mi, int s) {
        return pack_dos_time({y, mo, d, h, mi, s});
    };
    EXPECT_TRUE(dos_time_valid(t(1980, 1, 1, 0, 0, 0)));
    EXPECT_TRUE(dos_time_valid(t(2107, 12, 31, 23, 59, 58)));
    EXPECT_TRUE(dos_time_valid(t(2000, 2, 29, 0, 0, 0)));
    // 2100 divides by 100 but not by 400, so it has no 29 February, unlike 2000.
    EXPECT_FALSE(dos_time_valid(t(2100, 2, 29, 0, 0, 0)));
    EXPECT_FALSE(dos_time_valid(t(2001, 2, 29, 0, 0, 0)));
    EXPECT_FALSE(dos_time_valid(t(2001, 4, 31, 0, 0, 0)));
    EXPECT_FALSE(dos_time_valid(t(2001, 0, 1, 0, 0, 0)));
    EXPECT_FALSE(dos_time_valid(t(2001, 13, 1, 0, 0, 0)));
    EXPECT_FALSE(dos_time_valid(t(2001, 1, 0, 0, 0, 0)));
    EXPECT_FALSE(dos_time_valid(t(2001, 1, 1, 24, 0, 0)));
    EXPECT_FALSE(dos_time_valid(t(2001, 1, 1, 0, 60, 0)));
    // 60 seconds pack as 30, which still fits the five-bit field, so the range check has to refuse
    // it.
    EXPECT_FALSE(dos_time_valid(t(2001, 1, 1, 0, 0, 60)));
    EXPECT_FALSE(dos_time_valid(0)); // month 0, day 0
}

TEST_F(DosTime, ConversionsAndClamping) {
    // 2005-03-01 07:04:59 UTC: odd seconds round down.
    time_t when = 1109660699;
    uint32_t d = dos_time_from_unix(when);
    EXPECT_EQ(d, pack_dos_time({2005, 3, 1, 7, 4, 58}));
    time_t back = 0;
    ASSERT_TRUE(unix_from_dos_time(d, back));
    EXPECT_EQ(back, when - 1);

    // Time 0 is in 1970, before the format's first year, and 5000000000 falls in 2128, past its
    // last; both move to the nearest end of the range.
    EXPECT_EQ(dos_time_from_unix(0), pack_dos_time({1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(dos_time_from_unix(time_t(5000000000LL)), pack_dos_time({2107, 12, 31, 23, 59, 58}));

    time_t untouched = 42;
    EXPECT_FALSE(unix_from_dos_time(pack_dos_time({2001, 2, 30, 0, 0, 0}), untouched));
    EXPECT_EQ(untouched, 42);
    EXPECT_TRUE(dos_time_valid(dos_time_now()));
}
