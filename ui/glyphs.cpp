/*
 * Picks box-drawing and cursor glyphs according to the terminal's ASCII capability.
 */
#include "ui/draw.h"
#include "ui/term_caps.h"

Box_Glyphs box_glyphs() {
    if (current_caps().ascii) return {'+', '+', '+', '+', '-', '|'};
    return {0x250C, 0x2510, 0x2514, 0x2518, 0x2500, 0x2502};
}

uint32_t cursor_glyph() { return current_caps().ascii ? '_' : 0x258C; }
