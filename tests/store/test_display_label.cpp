#include "store/display_label.h"

#include "lxmf/hex.h"

#include <gtest/gtest.h>

TEST(Display_Label, CleansControlsInvalidBytesAndLength) {
    struct Case {
        std::string in;
        std::string out;
    };
    std::string seventy(70, 'a');
    std::string runes70;
    for (int i = 0; i < 70; i++) runes70 += "\xc3\xa9"; // é
    std::string runes64;
    for (int i = 0; i < 64; i++) runes64 += "\xc3\xa9";
    const Case cases[] = {
        {"", ""},
        {"Alice", "Alice"},
        {"a\tb\nc", "a b c"},
        {std::string("x\0y", 3), "x y"},
        {"\x1b[31mred", " [31mred"},
        {"del\x7f", "del "},
        {"c1\xc2\x9b", "c1 "}, // U+009B, the one-byte CSI
        {"\xff", "\xef\xbf\xbd"},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},                 // truncated sequence
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {seventy, std::string(64, 'a')},
        {runes70, runes64},
        // Bidirectional embeddings, overrides (U+202A-U+202E), isolates (U+2066-U+2069)
        // and direction marks (U+200E, U+200F) are dropped; their neighbours stay.
        {"a\xe2\x80\xaa"
         "b",
         "ab"},                                     // U+202A LRE
        {"evil\xe2\x80\xaegnp.exe", "evilgnp.exe"}, // U+202E RLO
        {"\xe2\x81\xa6x\xe2\x81\xa9", "x"},         // U+2066 LRI, U+2069 PDI
        {"\xe2\x81\xa7\xe2\x81\xa8", ""},           // U+2067 RLI, U+2068 FSI
        {"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"}, // U+202F, U+2065, U+206A
        // Line and paragraph separators break lines in some terminals: spaces, like
        // the other line breaks; U+061C is a direction mark.
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a b c"}, // U+2028, U+2029
        {"a\xd8\x9c" "b", "ab"},                      // U+061C ALM
        {"\xd8\x9b\xd8\x9d", "\xd8\x9b\xd8\x9d"},         // U+061B, U+061D
        {"a\xe2\x80\x8e" "b\xe2\x80\x8f", "ab"},                 // U+200E LRM, U+200F RLM
        {"\xe2\x80\x8d\xe2\x80\x90", "\xe2\x80\x8d\xe2\x80\x90"},     // U+200D, U+2010
        {"\xe2\x80\xae" + seventy, std::string(64, 'a')},     // a dropped rune takes no room
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_display_label(c.in), c.out) << c.in;
}

TEST(Display_Label, CleaningTwiceChangesNothing) {
    std::string once = sanitize_display_label("\x1b\xff\xc2\x9b name \x07");
    EXPECT_EQ(sanitize_display_label(once), once);
}

TEST(Display_Label, HopTexts) {
    EXPECT_EQ(hops_label(0, true), "hops=?");
    EXPECT_EQ(hops_label(5, true), "hops=5");
    EXPECT_EQ(hops_label(5, false), "hops=?");
    EXPECT_EQ(hops_label(255, true), "hops=255");
}

TEST(Display_Label, HashHex) {
    Hash h;
    for (int i = 0; i < 16; i++) h[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(hash_hex(h), "000102030405060708090a0b0c0d0e0f");
}
