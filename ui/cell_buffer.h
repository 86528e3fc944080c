// The grid of cells that views draw into and that frame output diffs, and the
// display width of one rune.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A colour as three bytes. Packed into one integer it is r | g << 8 | b << 16.
struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr uint32_t rgb_pack(Rgb c) {
    return uint32_t{c.r} | uint32_t{c.g} << 8 | uint32_t{c.b} << 16;
}
constexpr Rgb rgb_unpack(uint32_t packed) {
    return {static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>((packed >> 8) & 0xFF),
            static_cast<uint8_t>((packed >> 16) & 0xFF)};
}

// A byte of flags.
using Cell_Attr = uint8_t;
constexpr Cell_Attr ATTR_NONE = 0;
constexpr Cell_Attr ATTR_BOLD = 1;
constexpr Cell_Attr ATTR_DIM = 2;
constexpr Cell_Attr ATTR_UNDERLINE = 4;
constexpr Cell_Attr ATTR_REVERSE = 8;

// Stored in the cell right of a character two columns wide. Never printed.
constexpr uint32_t WIDE_CONTINUATION = 0x10FFFE;

// Combining marks one cell keeps with its character; further marks on the
// same character are not shown, so a pile of them cannot flood the output.
constexpr std::size_t CELL_MARKS = 2;

struct Cell {
    uint32_t rune = ' ';
    Rgb fg;
    Rgb bg;
    Cell_Attr attr = ATTR_NONE;
    // Written right after the character, in order; the first 0 ends them.
    std::array<uint32_t, CELL_MARKS> marks{};
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Row-major: the cell of column x and row y is cells[y * width + x].
struct Cell_Buffer {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<Cell> cells;
};

// Largest width or height of a buffer; larger requests are cut to it.
constexpr int64_t BUFFER_MAX_SIDE = 4096;

// At least 1 x 1 (at most BUFFER_MAX_SIDE a side); every cell a space in the
// current theme's fg on bg, no attributes.
Cell_Buffer buffer_create(int64_t width, int64_t height);
void buffer_destroy(Cell_Buffer& buffer);
// Re-creates the buffer blank when its size differs; keeps it otherwise.
void buffer_resize(Cell_Buffer& buffer, int64_t width, int64_t height);
// Every cell a space in the given colours, no attributes.
void buffer_clear(Cell_Buffer& buffer, Rgb background, Rgb foreground);
// The cell at (x, y), or null outside the buffer.
Cell* buffer_cell(Cell_Buffer& buffer, int64_t x, int64_t y);
const Cell* buffer_cell(const Cell_Buffer& buffer, int64_t x, int64_t y);
// Stores sanitize_rune(rune) with the colours and attributes, without marks;
// outside is ignored.
void buffer_set(Cell_Buffer& buffer, int64_t x, int64_t y, uint32_t rune, Rgb foreground,
                Rgb background, Cell_Attr attr);
// Adds a combining mark to the character at (x, y) while the cell has room;
// anything but a combining mark, a continuation cell and outside are ignored.
void buffer_add_mark(Cell_Buffer& buffer, int64_t x, int64_t y, uint32_t mark);

// C0, DEL and C1.
bool is_control_rune(uint32_t rune);
// Control characters become a space; everything else, the continuation rune
// included, is kept.
uint32_t sanitize_rune(uint32_t rune);
// 0, 1 or 2 columns: 0 for controls, the continuation rune, combining marks
// and the invisible format characters (zero-width spaces and joiners, bidi
// controls); 2 for East Asian Wide and Fullwidth; 1 otherwise.
int rune_width(uint32_t rune);
// A rune of no column that terminals draw on the character before it: general
// category Mn and Me, and the vowels and finals of conjoining Hangul. The other
// runes of no column are never drawn.
bool is_combining_mark(uint32_t rune);
