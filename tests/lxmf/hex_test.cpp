/*
 * Checks the hex helpers: digit values, parsing and printing of 16-byte hashes, and `hash_equals`.
 * Unlike `from_hex`, which skips any character that is not a digit, `hex_to_hash` must refuse
 * anything but exactly 32 hex digits. On refusal it must leave the hash zeroed.
 */
#include <gtest/gtest.h>

#include "bytes_util.h"
#include "lxmf/hex.h"

TEST(Hex, DigitValues) {
    for (char c = '0'; c <= '9'; c++) EXPECT_EQ(hex_digit_value(c), c - '0');
    for (char c = 'a'; c <= 'f'; c++) EXPECT_EQ(hex_digit_value(c), c - 'a' + 10);
    for (char c = 'A'; c <= 'F'; c++) EXPECT_EQ(hex_digit_value(c), c - 'A' + 10);
    // '/' and ':' lie just outside '0'..'9', and '@' and '`' just before 'A' and 'a'. '\xff' is
    // negative where char is signed.
    for (char c : {'g', 'G', ' ', 'x', '\0', '/', ':', '@', '`', '\xff'})
        EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
}

TEST(Hex, HashText) {
    const std::string good = "0123456789abcdefABCDEF0123456789";
    Hash hash;
    ASSERT_TRUE(is_hex_hash(good));
    ASSERT_TRUE(hex_to_hash(good, hash));
    // Printing is always lowercase, whatever the case of the input digits.
    EXPECT_EQ(hash_hex(hash), "0123456789abcdefabcdef0123456789");

    // Either case gives the same hash, high digit first.
    Hash lower;
    ASSERT_TRUE(hex_to_hash("0aff000000000000000000000000000f", lower));
    ASSERT_TRUE(hex_to_hash("0AfF000000000000000000000000000F", hash));
    EXPECT_EQ(hash, lower);
    EXPECT_EQ(hash[0], 0x0a);
    EXPECT_EQ(hash[1], 0xff);
    EXPECT_EQ(hash[15], 0x0f);

    for (const std::string& bad : {
             good.substr(1),
             good + "0",
             good.substr(0, 31) + "g",
             "0x" + good.substr(2),
             " " + good.substr(1),
             good.substr(0, 31) + "\n",
             std::string("0123456789abcdef\0BCDEF0123456789", 32),
             std::string(),
         }) {
        // Filling with 0x55 first means a zeroed hash after each refusal proves the parser cleared
        // it.
        hash.fill(0x55);
        EXPECT_FALSE(is_hex_hash(bad)) << bad;
        EXPECT_FALSE(hex_to_hash(bad, hash)) << bad;
        EXPECT_EQ(hash, Hash{}) << bad;
    }
}

TEST(Hex, HashEqualsWantsExactlySixteenBytes) {
    Hash hash;
    for (std::size_t i = 0; i < hash.size(); i++) hash[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> same(hash.begin(), hash.end());
    EXPECT_TRUE(hash_equals(hash, same));

    std::vector<uint8_t> longer = same;
    longer.resize(32, 0);
    // The first 16 bytes match, so only the length makes this comparison fail.
    EXPECT_FALSE(hash_equals(hash, longer));
    EXPECT_FALSE(hash_equals(hash, std::span(same).first(15)));
    EXPECT_FALSE(hash_equals(hash, {}));
    same[15] ^= 1;
    EXPECT_FALSE(hash_equals(hash, same));
}
