// Screen rectangles and their splitting.
#pragma once

#include <cstdint>

struct Rect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t w = 0;
    int64_t h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle cut in two: the part asked for and what remains.
struct Rect_Split {
    Rect part;
    Rect rest;
};

// Moved in by n on every side; sizes never below 0.
Rect rect_inset(Rect rect, int64_t n);
// The top `height` rows (clamped to 0..h) and the rows below.
Rect_Split rect_split_top(Rect rect, int64_t height);
// The left `width` columns (clamped to 0..w) and the columns right of them.
Rect_Split rect_split_left(Rect rect, int64_t width);

// a + b, held at the int64 limits instead of overflowing.
int64_t sat_add(int64_t a, int64_t b);
