// Frame output: the back buffer diffed against the last frame and sent as
// one write, with colours reduced to the terminal's depth.
#pragma once

#include <cstdint>
#include <string>

#include "ui/cell_buffer.h"
#include "ui/term.h"

// Writes the buffer: every cell after a size change or a dropped frame,
// otherwise only the cells that changed. A frame whose write fails is not
// remembered, so the next one is written in full.
void term_present(Terminal& terminal, Cell_Buffer& buffer);
// One rendition sequence at current_caps().level.
void write_sgr(std::string& out, Rgb fg, Rgb bg, Cell_Attr attr);
// 0..15, ANSI order (red bit 0, green bit 1, blue bit 2, bright + 8).
int rgb_to_16(Rgb color);
// 16..255: the 6x6x6 cube, or the grey ramp for greys.
int rgb_to_256(Rgb color);
// What to print for a rune: controls as a space, and in ASCII mode lines,
// corners, blocks and arrows as their ASCII look-alikes, anything else
// beyond ASCII as "?".
uint32_t ascii_fallback(uint32_t rune);
