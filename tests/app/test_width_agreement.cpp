// The toolkit draws and measures with its width table and Micron lays pages
// out with its copy: a code point the two count differently puts a painted
// page out of line with its layout.
#include <gtest/gtest.h>

#include "micron/width.h"
#include "ui/cell_buffer.h"

namespace {

TEST(Widths, ToolkitAndMicronAgreeOnEveryCodePoint) {
    int differences = 0;
    for (uint32_t rune = 0; rune <= 0x10FFFF; ++rune) {
        // The toolkit's own marker for the right half of a wide cell.
        if (rune == WIDE_CONTINUATION) continue;
        if (rune_width(rune) == micron_rune_width(rune)) continue;
        if (++differences <= 5)
            ADD_FAILURE() << std::hex << "U+" << rune << ": toolkit " << rune_width(rune)
                          << ", Micron " << micron_rune_width(rune);
    }
    EXPECT_EQ(differences, 0);
}

} // namespace
