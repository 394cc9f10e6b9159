// Tests of the archiver's built-in catalogue image (lines 0 to 717).
#include "texts/catalogue_koz.h"
#include "texts/message_ids_koz.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(KozCatalogue, BuiltinLoadsWithAllLines) {
    load_catalogue("", builtin_koz_catalogue(), KOZ_LAST_MESSAGE, KOZ_END_MARKER);
    EXPECT_STREQ(message(MSG_END_OF_DEKOZ_PART), "END OF DEKOZ PART");
    EXPECT_STREQ(message(MSG_OK), "Ok");
    EXPECT_STREQ(message(MSG_LEVEL_FASTEST), "F&astest");
    EXPECT_STREQ(message(MSG_END_OF_KOZ_PART), "END OF KOZ PART");
    EXPECT_STREQ(
        message(MSG_KOZ_USAGE_LINE),
        "Usage: KOZ <command> [-<sw1> ...] <archive> [<base_dir>\\] [<files>/@<filelist>]");
    EXPECT_STREQ(message(718), "");
    load_catalogue("", builtin_dekoz_catalogue(), DEKOZ_LAST_MESSAGE, DEKOZ_END_MARKER);
}
