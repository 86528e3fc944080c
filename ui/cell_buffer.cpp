/*
 * Creates, resizes and edits the cell grid. Every access by coordinate goes through cell_index,
 * which checks both the declared size and the vector's real length, so buffer_cell, buffer_set and
 * buffer_add_mark do nothing outside the grid. buffer_create fills the grid with the current
 * theme's colours. buffer_set writes a fresh Cell, which drops any marks the cell held.
 */
#include "ui/cell_buffer.h"

#include <algorithm>

#include "ui/theme.h"

Cell_Buffer buffer_create(int64_t width, int64_t height) {
    Cell_Buffer buffer;
    // Clamping before multiplying caps the grid at 4096 x 4096 cells; for example, a request of 0
    // x 10000 gives a 1 x 4096 buffer.
    buffer.width = std::clamp<int64_t>(width, 1, BUFFER_MAX_SIDE);
    buffer.height = std::clamp<int64_t>(height, 1, BUFFER_MAX_SIDE);
    const Theme& theme = theme_current();
    Cell blank{' ', theme.fg, theme.bg, ATTR_NONE};
    buffer.cells.assign(static_cast<std::size_t>(buffer.width * buffer.height), blank);
    return buffer;
}

void buffer_destroy(Cell_Buffer& buffer) { buffer = Cell_Buffer{}; }

void buffer_resize(Cell_Buffer& buffer, int64_t width, int64_t height) {
    // Only an exact match keeps the content. A request outside 1..BUFFER_MAX_SIDE never equals the
    // clamped size stored, so each such call creates the buffer blank again.
    if (buffer.width == width && buffer.height == height) return;
    buffer = buffer_create(width, height);
}

void buffer_clear(Cell_Buffer& buffer, Rgb background, Rgb foreground) {
    std::fill(buffer.cells.begin(), buffer.cells.end(),
              Cell{' ', foreground, background, ATTR_NONE});
}

namespace {

// Index of the cell at (x, y), or -1 outside; a record filled by hand may hold
// fewer cells than its size says.
int64_t cell_index(const Cell_Buffer& buffer, int64_t x, int64_t y) {
    if (x < 0 || y < 0 || x >= buffer.width || y >= buffer.height) return -1;
    int64_t index = y * buffer.width + x;
    return index < static_cast<int64_t>(buffer.cells.size()) ? index : -1;
}

} // namespace

Cell* buffer_cell(Cell_Buffer& buffer, int64_t x, int64_t y) {
    int64_t index = cell_index(buffer, x, y);
    return index < 0 ? nullptr : &buffer.cells[static_cast<std::size_t>(index)];
}

const Cell* buffer_cell(const Cell_Buffer& buffer, int64_t x, int64_t y) {
    int64_t index = cell_index(buffer, x, y);
    return index < 0 ? nullptr : &buffer.cells[static_cast<std::size_t>(index)];
}

void buffer_set(Cell_Buffer& buffer, int64_t x, int64_t y, uint32_t rune, Rgb foreground,
                Rgb background, Cell_Attr attr) {
    Cell* cell = buffer_cell(buffer, x, y);
    if (!cell) return;
    *cell = Cell{sanitize_rune(rune), foreground, background, attr};
}

void buffer_add_mark(Cell_Buffer& buffer, int64_t x, int64_t y, uint32_t mark) {
    Cell* cell = buffer_cell(buffer, x, y);
    // Marks go only to a cell holding a character itself. Once all CELL_MARKS slots are nonzero,
    // the loop finds no room and the mark is dropped.
    if (!cell || cell->rune == WIDE_CONTINUATION || !is_combining_mark(mark)) return;
    for (uint32_t& slot : cell->marks) {
        if (slot == 0) {
            slot = mark;
            return;
        }
    }
}

bool is_control_rune(uint32_t rune) { return rune < 32 || (rune >= 127 && rune <= 159); }

uint32_t sanitize_rune(uint32_t rune) { return is_control_rune(rune) ? ' ' : rune; }
