// Tests of the message table and the catalogue loader with the extractor's built-in image.
#include "texts/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(CatalogueDefault, MessagesWorkBeforeLoading) {
    EXPECT_STREQ(message(MSG_YES), "Yes");
    EXPECT_STREQ(message(MSG_ERROR_TITLE), "Error");
    EXPECT_STREQ(message(MSG_NO_MEMORY), "Not enough memory to perform operation.");
    EXPECT_STREQ(message(MSG_END_OF_DEKOZ_PART), "END OF DEKOZ PART");
    EXPECT_STREQ(message(128), "");
    EXPECT_STREQ(message(-1), "");
    EXPECT_EQ(answer_hot_key(0), 'Y');
}
