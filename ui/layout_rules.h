// Small sizing rules that several of the application's views share.
#pragma once

#include <cstdint>

// Entries a network list builds for n visible rows: 6 per row, 24..256.
int64_t list_row_cap(int64_t n);
// Width of the label column for a list n columns wide: n - 50, at least 8.
int64_t label_column_width(int64_t n);
// Cards of four rows plus a separating row that fit in h rows, at least 1.
int64_t card_count_for_height(int64_t h);
// Columns left for the status bar's right text after `used` of `width`.
int64_t status_right_room(int64_t width, int64_t used);
