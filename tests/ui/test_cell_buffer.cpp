// Creating, resizing, clearing and writing cell buffers.
#include "ui/cell_buffer.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

namespace {

const Rgb RED{255, 0, 0};
const Rgb BLUE{0, 0, 255};

// The theme is set first so that the blank cell's colours are known. Sizes are clamped to at least
// 1 and at most BUFFER_MAX_SIDE, and buffer_destroy sets the width to zero and empties the cells.
TEST(Cell_Buffer, CreateIsAtLeastOneCellAndBlankInTheTheme) {
    theme_set_current(theme_by_name("field"));
    Cell_Buffer buffer = buffer_create(0, 0);
    EXPECT_EQ(buffer.width, 1);
    EXPECT_EQ(buffer.height, 1);
    ASSERT_EQ(buffer.cells.size(), 1u);
    const Theme& theme = theme_current();
    EXPECT_EQ(buffer.cells[0], (Cell{' ', theme.fg, theme.bg, ATTR_NONE}));

    Cell_Buffer negative = buffer_create(-5, 3);
    EXPECT_EQ(negative.width, 1);
    EXPECT_EQ(negative.height, 3);

    // A side of INT64_MAX is clamped, so the cell count is BUFFER_MAX_SIDE times 1 rather than an
    // overflowing product.
    Cell_Buffer huge = buffer_create(INT64_MAX, 1);
    EXPECT_EQ(huge.width, BUFFER_MAX_SIDE);
    EXPECT_EQ(huge.cells.size(), static_cast<std::size_t>(BUFFER_MAX_SIDE));
    buffer_destroy(huge);
    EXPECT_EQ(huge.width, 0);
    EXPECT_TRUE(huge.cells.empty());
}

// Cells are indexed y * width + x, so (1,2) in a buffer 4 wide is cell 9. Any coordinate outside
// gives null.
TEST(Cell_Buffer, CellIsRowMajorAndNullOutside) {
    Cell_Buffer buffer = buffer_create(4, 3);
    EXPECT_EQ(buffer_cell(buffer, 1, 2), &buffer.cells[2 * 4 + 1]);
    EXPECT_EQ(buffer_cell(buffer, 3, 0), &buffer.cells[3]);
    EXPECT_EQ(buffer_cell(buffer, -1, 0), nullptr);
    EXPECT_EQ(buffer_cell(buffer, 0, -1), nullptr);
    EXPECT_EQ(buffer_cell(buffer, 4, 0), nullptr);
    EXPECT_EQ(buffer_cell(buffer, 0, 3), nullptr);
}

TEST(Cell_Buffer, SetStoresCleanRunesAndIgnoresOutside) {
    Cell_Buffer buffer = buffer_create(3, 2);
    // A copy of the buffer, so that the three writes outside the bounds can be shown to change
    // nothing.
    Cell_Buffer before = buffer;
    buffer_set(buffer, -1, 0, 'x', RED, BLUE, ATTR_BOLD);
    buffer_set(buffer, 0, 2, 'x', RED, BLUE, ATTR_BOLD);
    buffer_set(buffer, 3, 1, 'x', RED, BLUE, ATTR_BOLD);
    EXPECT_EQ(buffer.cells, before.cells);

    buffer_set(buffer, 2, 1, 0x4E2D, RED, BLUE, ATTR_BOLD | ATTR_UNDERLINE);
    EXPECT_EQ(*buffer_cell(buffer, 2, 1), (Cell{0x4E2D, RED, BLUE, ATTR_BOLD | ATTR_UNDERLINE}));

    struct Case {
        uint32_t in;
        uint32_t stored;
    };
    // C0 controls, DEL and C1 controls from 0x80 to 0x9F are stored as a space. 0xA0 and above,
    // U+FFFD and WIDE_CONTINUATION are kept. buffer_set and sanitize_rune must agree on every
    // case.
    const Case cases[] = {{0x00, ' '},   {0x1B, ' '},   {0x1F, ' '},     {0x7F, ' '},
                          {0x80, ' '},   {0x9F, ' '},   {0xA0, 0xA0},    {'a', 'a'},
                          {0xFFFD, 0xFFFD}, {WIDE_CONTINUATION, WIDE_CONTINUATION}};
    for (const Case& c : cases) {
        buffer_set(buffer, 0, 0, c.in, RED, BLUE, ATTR_NONE);
        EXPECT_EQ(buffer_cell(buffer, 0, 0)->rune, c.stored) << std::hex << c.in;
        EXPECT_EQ(sanitize_rune(c.in), c.stored);
    }
}

TEST(Cell_Buffer, ClearAndResize) {
    Cell_Buffer buffer = buffer_create(3, 2);
    buffer_set(buffer, 1, 1, 'q', RED, RED, ATTR_REVERSE);
    // The first colour is the background and the second the foreground, so the cells end with fg
    // RED and bg BLUE.
    buffer_clear(buffer, BLUE, RED);
    for (const Cell& cell : buffer.cells) EXPECT_EQ(cell, (Cell{' ', RED, BLUE, ATTR_NONE}));

    // Same size: content kept. Other size: blank in the theme.
    buffer_set(buffer, 0, 0, 'k', RED, BLUE, ATTR_NONE);
    // Resizing to the same size keeps the content. A different size blanks every cell in the
    // theme's colours, not in the colours of the last clear.
    buffer_resize(buffer, 3, 2);
    EXPECT_EQ(buffer_cell(buffer, 0, 0)->rune, 'k');
    buffer_resize(buffer, 5, 1);
    EXPECT_EQ(buffer.width, 5);
    EXPECT_EQ(buffer.height, 1);
    ASSERT_EQ(buffer.cells.size(), 5u);
    EXPECT_EQ(buffer_cell(buffer, 0, 0)->rune, ' ');
    EXPECT_EQ(buffer_cell(buffer, 0, 0)->bg, theme_current().bg);
}

TEST(Rgb, PacksRedLowBlueHigh) {
    // Red goes in the low byte: {0x12,0x34,0x56} packs to 0x563412. rgb_unpack ignores the top
    // byte, here 0xFF.
    EXPECT_EQ(rgb_pack(Rgb{0x12, 0x34, 0x56}), 0x563412u);
    EXPECT_EQ(rgb_unpack(0xFF563412u), (Rgb{0x12, 0x34, 0x56}));
}

} // namespace
