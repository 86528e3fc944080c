// Display widths of runes, from the generated width table and the fixed
// control rules, and UTF-8 reading.
#include "ui/cell_buffer.h"
#include "ui/utf8.h"
#include "ui/width_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Width_Case {
    uint32_t rune;
    int width;
};

TEST(Rune_Width, RangeEdgesAndTheirNeighbours) {
    const Width_Case cases[] = {
        // Controls, the continuation rune and the zero-width formats.
        {0x00, 0},
        {0x09, 0},
        {0x1F, 0},
        {0x20, 1},
        {0x7E, 1},
        {0x7F, 0},
        {0x80, 0},
        {0x9F, 0},
        {0xA0, 1},
        {0xE9, 1},
        {0x200A, 1},
        {0x200B, 0},
        {0x200C, 0},
        {0x200D, 0},
        {0x2010, 1},
        {0x2060, 0},
        {0xFEFF, 0},
        {WIDE_CONTINUATION, 0},
        // Hangul Jamo leading consonants are wide; the vowels after them join them.
        {0x10FF, 1},
        {0x1100, 2},
        {0x115F, 2},
        {0x1160, 0},
        {0x11FF, 0},
        {0x1200, 1},
        {0x2319, 1},
        {0x231A, 2},
        {0x231B, 2},
        {0x231C, 1},
        {0x3000, 2},
        {0x4E00, 2},
        {0x4E2D, 2},
        {0x9FFF, 2},
        {0xABFF, 1},
        {0xAC00, 2},
        {0xD7A3, 2},
        {0xD7A4, 1},
        {0xFF00, 1},
        {0xFF01, 2},
        {0xFF60, 2},
        {0xFF61, 1},
        {0x1F2FF, 1},
        {0x1F300, 2},
        {0x1F64F, 2},
        {0x1F650, 1},
        {0x1FFFF, 1},
        {0x20000, 2},
        {0x2A6E0, 2},
        {0x3FFFD, 2},
        {0x3FFFE, 1},
        {0x40000, 1},
        // Ambiguous, unassigned, spacing marks and the shown format characters
        // take one column.
        {0x00B1, 1},
        {0xFFFD, 1},
        {0xE0000, 1},
        {0x10FFFF, 1},
        {0x093F, 1},
        {0x00AD, 1},
        {0x0600, 1},
    };
    for (const Width_Case& c : cases)
        EXPECT_EQ(rune_width(c.rune), c.width) << std::hex << "U+" << c.rune;
}

// Terminals draw these on the character before them or not at all; a column
// counted for one shifts the rest of the row.
TEST(Rune_Width, MarksAndFormatCharactersTakeNoColumn) {
    struct Zero_Case {
        uint32_t rune;
        bool mark;
    };
    const Zero_Case cases[] = {
        {0x0300, true},  {0x0301, true},  {0x036F, true},   {0x0483, true},  // Latin, Cyrillic
        {0x05B4, true},  {0x064E, true},  {0x0E48, true},                    // Hebrew, Arabic, Thai
        {0x20DD, true},  {0x302A, true},  {0x3099, true},   {0xFE20, true},  // Me, wide marks
        {0x1161, true},  {0x11AB, true},  {0xD7B0, true},                    // Hangul V and T
        {0x200E, false}, {0x200F, false}, {0x202A, false},  {0x202E, false}, // bidi controls
        {0x2066, false}, {0x2069, false}, {0x2061, false},  {0xE0001, false}, // invisible formats
        {0xFE0F, false}, {0xFE00, false}, {0xE0100, false},                   // variation selectors
        {0x2028, false}, {0x2029, false}, {0x061C, false},                    // separators, ALM
    };
    for (const Zero_Case& c : cases) {
        EXPECT_EQ(rune_width(c.rune), 0) << std::hex << "U+" << c.rune;
        EXPECT_EQ(is_combining_mark(c.rune), c.mark) << std::hex << "U+" << c.rune;
    }
    for (uint32_t rune : {0x41u, 0xE9u, 0x4E2Du, WIDE_CONTINUATION, 0x0u})
        EXPECT_FALSE(is_combining_mark(rune)) << std::hex << "U+" << rune;
}

TEST(Rune_Width, TableIsSortedAndDisjoint) {
    ASSERT_GT(WIDTH_RANGE_COUNT, 0u);
    for (std::size_t i = 0; i < WIDTH_RANGE_COUNT; i++) {
        EXPECT_LE(WIDTH_RANGES[i].first, WIDTH_RANGES[i].last);
        if (i > 0) {
            const Width_Range& before = WIDTH_RANGES[i - 1];
            EXPECT_GT(WIDTH_RANGES[i].first, before.last);
            // Neighbours of one class would have been merged.
            if (WIDTH_RANGES[i].first == before.last + 1) {
                EXPECT_NE(WIDTH_RANGES[i].kind, before.kind) << i;
            }
        }
    }
}

struct Decode_Case {
    std::string bytes;
    uint32_t rune;
    std::size_t length;
};

TEST(Utf8, DecodeReadsOneRuneOrOneBadByte) {
    const Decode_Case cases[] = {
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE4\xB8\xAD", 0x4E2D, 3},
        {"\xF0\x9F\x8C\x80", 0x1F300, 4},
        {"\xF4\x8F\xBF\xBE", WIDE_CONTINUATION, 4},
        {"\xFF", 0xFFFD, 1},
        {"\x80", 0xFFFD, 1},
        {"\xC3", 0xFFFD, 1},             // cut short
        {"\xC0\xAF", 0xFFFD, 1},         // overlong
        {"\xED\xA0\x80", 0xFFFD, 1},     // surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1}, // past U+10FFFF
        {std::string("\0x", 2), 0, 1},
    };
    for (const Decode_Case& c : cases) {
        Utf8_Rune r = utf8_decode(c.bytes);
        EXPECT_EQ(r.rune, c.rune) << c.bytes;
        EXPECT_EQ(r.length, c.length) << c.bytes;
    }
    EXPECT_EQ(utf8_decode("").length, 0u);
}

TEST(Utf8, LastRuneLengthDecodesBackwards) {
    std::string text = "h\xC3\xA9\xE4\xB8\xAD\xFF";
    EXPECT_EQ(utf8_last_rune_length(text, 0), 0u);
    EXPECT_EQ(utf8_last_rune_length(text, 1), 1u);
    EXPECT_EQ(utf8_last_rune_length(text, 3), 2u);
    EXPECT_EQ(utf8_last_rune_length(text, 6), 3u);
    EXPECT_EQ(utf8_last_rune_length(text, 7), 1u);
    // A stray continuation byte or a cut-short sequence is one byte.
    EXPECT_EQ(utf8_last_rune_length("a\x80", 2), 1u);
    EXPECT_EQ(utf8_last_rune_length("\xE4\xB8", 2), 1u);
}

// A cut never splits a valid rune, and keeps stray bytes, which show one each.
TEST(Utf8, CutLeavesOutOnlyTheRuneItWouldSplit) {
    const std::string text = "h\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80!"; // h é 中 😀 !
    const std::size_t kept[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11, 11};
    for (std::size_t bytes = 0; bytes < std::size(kept); ++bytes)
        EXPECT_EQ(utf8_cut(text, bytes), kept[bytes]) << bytes;
    const struct {
        std::string text;
        std::size_t bytes, kept;
    } odd[] = {
        {std::string(200, '\x80'), 150, 150}, // stray continuation bytes
        {"a\xE4\xB8z", 2, 2},                 // a cut-short sequence is stray bytes
        {"\xEF\xBF\xBD\xEF\xBF\xBD", 4, 3},   // U+FFFD itself is a rune
        {"\xFF\xFE", 1, 1},
    };
    for (const auto& c : odd) EXPECT_EQ(utf8_cut(c.text, c.bytes), c.kept) << c.bytes;
}

TEST(Utf8, AppendRoundTripsAndReplacesNonScalars) {
    for (uint32_t rune : {0x41u, 0xE9u, 0x7FFu, 0x800u, 0x4E2Du, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string out;
        utf8_append(out, rune);
        Utf8_Rune r = utf8_decode(out);
        EXPECT_EQ(r.rune, rune);
        EXPECT_EQ(r.length, out.size());
    }
    std::string out;
    utf8_append(out, 0xD800);
    utf8_append(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf8_rune_count("h\xC3\xA9\xFF"), 3u);
}

} // namespace
