// A small buffer in the "field" theme, and reading its rows back as text.
#pragma once

#include "ui/cell_buffer.h"
#include "ui/term_caps.h"
#include "ui/theme.h"
#include "ui/utf8.h"

#include <gtest/gtest.h>

#include <string>

class Draw_Test : public ::testing::Test {
protected:
    void SetUp() override {
        theme_bind_current(nullptr);
        theme_set_current(theme_by_name("field"));
        current_caps() = Term_Caps{};
        buffer = buffer_create(10, 4);
    }
    void TearDown() override { current_caps() = Term_Caps{}; }

    // The row's runes with their marks; a continuation cell shows as "|" so
    // that pairs are seen.
    std::string row(int64_t y) const { return row_of(buffer, y); }
    static std::string row_of(const Cell_Buffer& buffer, int64_t y) {
        std::string out;
        for (int64_t x = 0; x < buffer.width; x++) {
            uint32_t rune = buffer_cell(buffer, x, y)->rune;
            if (rune == WIDE_CONTINUATION) {
                out += '|';
            } else {
                utf8_append(out, rune);
                for (uint32_t mark : buffer_cell(buffer, x, y)->marks)
                    if (mark != 0) utf8_append(out, mark);
            }
        }
        return out;
    }
    const Cell& at(int64_t x, int64_t y) const { return *buffer_cell(buffer, x, y); }
    const Theme& theme() const { return theme_current(); }

    Cell_Buffer buffer;
};
