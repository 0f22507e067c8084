/*
 * Tests the named-set table: creating sets, adding items, counting them, fetching them by
 * position, clearing and destroying sets, and the table's capacity and name rules. The fixture
 * resets the table before and after each test, so no set carries over between tests.
 */
#include "crypto/sets/sets.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/include/mordan32.h"

using namespace mordan;

namespace {

// Items are taken as prefixes of this array, 1, 2 or 5 bytes long.
const uint8_t kBytes[] = {1, 2, 3, 4, 5};

class Sets : public ::testing::Test {
protected:
    void SetUp() override { SET_Init(); }
    void TearDown() override { SET_Destroy_All(); }
};

TEST_F(Sets, items_keep_their_order_and_are_copies) {
    ASSERT_EQ(SET_Create("passwords"), kSetOk);
    uint8_t first[] = {9, 8, 7};
    ASSERT_EQ(SET_AddItem("passwords", first, 3), kSetOk);
    ASSERT_EQ(SET_AddItem("passwords", kBytes, 5), kSetOk);
    // Changing the caller's array after adding it must not change item 1, which shows the set
    // stored a copy.
    first[0] = 0;
    uint32_t count = 99;
    EXPECT_EQ(SET_Count("passwords", count), kSetOk);
    EXPECT_EQ(count, 2u);
    const uint8_t* bytes = nullptr;
    uint32_t len = 0;
    // Positions start at 1, so item 1 is the first one added.
    ASSERT_EQ(SET_GetItem("passwords", 1, bytes, len), kSetOk);
    EXPECT_EQ(std::string(bytes, bytes + len), std::string("\x09\x08\x07"));
    ASSERT_EQ(SET_GetItem("passwords", 2, bytes, len), kSetOk);
    EXPECT_EQ(len, 5u);
}

TEST_F(Sets, every_operation_reports_its_number) {
    EXPECT_EQ(SET_Create("a"), kSetOk);
    EXPECT_EQ(SET_AddItem("a", kBytes, 1), kSetOk);
    EXPECT_EQ(SET_Create("a"), kSetExists);
    uint32_t count = 0;
    SET_Count("a", count);
    EXPECT_EQ(count, 1u) << "a second create keeps the items";

    // A zero length fails even for a missing set, so the length is checked before the name is
    // looked up.
    EXPECT_EQ(SET_AddItem("missing", kBytes, 0), kSetEmptyItem) << "length is tested first";
    EXPECT_EQ(SET_AddItem("missing", kBytes, 1), kSetNotFound);
    count = 7;
    EXPECT_EQ(SET_Count("missing", count), kSetNotFound);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(SET_Destroy("missing"), kSetNotFound);
    EXPECT_EQ(SET_Clear("missing"), kSetNotFound);

    const uint8_t* bytes = kBytes;
    uint32_t len = 3;
    // Position 0 and a position past the count both fail, and the outputs are reset to null and 0.
    EXPECT_EQ(SET_GetItem("a", 0, bytes, len), kSetNoItem);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(SET_GetItem("a", 2, bytes, len), kSetNoItem);
    EXPECT_EQ(SET_Clear("a"), kSetOk);
    EXPECT_EQ(SET_GetItem("a", 1, bytes, len), kSetNoItem) << "cleared, but still there";
    EXPECT_EQ(SET_Count("a", count), kSetOk);
}

TEST_F(Sets, the_table_holds_twenty_sets_with_names_of_49_characters) {
    // Filling every slot makes the next create fail; destroying set3 then frees one slot for the
    // 49-character name.
    for (int i = 0; i < kSetSlots; ++i) ASSERT_EQ(SET_Create(("set" + std::to_string(i)).c_str()), kSetOk) << i;
    EXPECT_EQ(SET_Create("one more"), kSetFull);
    SET_Destroy("set3");
    std::string long_name(49, 'x');
    long_name.back() = 'y';
    EXPECT_EQ(SET_Create(long_name.c_str()), kSetOk);
    EXPECT_EQ(SET_AddItem(long_name.c_str(), kBytes, 2), kSetOk);
    EXPECT_EQ(SET_AddItem(std::string(49, 'x').c_str(), kBytes, 2), kSetNotFound) << "names compare whole";
}

TEST_F(Sets, destroy_all_and_init_leave_no_set) {
    SET_Create("userpassword");
    SET_AddItem("userpassword", kBytes, 5);
    // Both the all-destroy call and SET_Init at 211 empty the whole table.
    EXPECT_EQ(VB_SET_Destroy_All(), 0);
    uint32_t count = 0;
    EXPECT_EQ(SET_Count("userpassword", count), kSetNotFound);
    SET_Create("envelopekey");
    SET_AddItem("envelopekey", kBytes, 5);
    EXPECT_EQ(SET_Init(), kSetOk);
    EXPECT_EQ(SET_Count("envelopekey", count), kSetNotFound);
    EXPECT_EQ(SET_Create("envelopekey"), kSetOk) << "the slot is free again";
}

}  // namespace
