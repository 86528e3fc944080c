/*
 * Implements the shared sizing rules by clamping each result into its documented range, so
 * negative or very large inputs still give bounded sizes.
 */
#include "ui/layout_rules.h"

#include <algorithm>

#include "ui/rect.h"

int64_t list_row_cap(int64_t n) {
    int64_t rows = std::clamp<int64_t>(n, 1, 256);
    return std::clamp<int64_t>(6 * rows, 24, 256);
}

int64_t label_column_width(int64_t n) { return std::max<int64_t>(sat_add(n, -50), 8); }

int64_t card_count_for_height(int64_t h) {
    // For h=14: (14+1)/5 = 3 cards.
    return std::max<int64_t>(sat_add(std::max<int64_t>(h, 0), 1) / 5, 1);
}

int64_t status_right_room(int64_t width, int64_t used) {
    if (width <= 0) return 0;
    return std::max<int64_t>(0, sat_add(width, -sat_add(std::max<int64_t>(used, 0), 3)));
}
