/*
 * Rectangle arithmetic held at the int64 limits: sat_add saturates, and the inset and both splits
 * derive their coordinates through it.
 */
#include "ui/rect.h"

#include <algorithm>
#include <limits>

int64_t sat_add(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Overflow can only go in the direction of b, so the sign of b picks the limit.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

Rect rect_inset(Rect rect, int64_t n) {
    int64_t twice = sat_add(n, n);
    return {sat_add(rect.x, n), sat_add(rect.y, n), std::max<int64_t>(sat_add(rect.w, -twice), 0),
            std::max<int64_t>(sat_add(rect.h, -twice), 0)};
}

Rect_Split rect_split_top(Rect rect, int64_t height) {
    // Cut lies in 0..max(h, 0): h = 10 with height 15 gives a part of 10 rows and a rest of 0.
    int64_t cut = std::clamp<int64_t>(height, 0, std::max<int64_t>(rect.h, 0));
    return {{rect.x, rect.y, rect.w, cut}, {rect.x, sat_add(rect.y, cut), rect.w, rect.h - cut}};
}

Rect_Split rect_split_left(Rect rect, int64_t width) {
    int64_t cut = std::clamp<int64_t>(width, 0, std::max<int64_t>(rect.w, 0));
    return {{rect.x, rect.y, cut, rect.h}, {sat_add(rect.x, cut), rect.y, rect.w - cut, rect.h}};
}
