// An App built without a terminal or a network session: the records and
// widgets of a client in a fresh data directory, offline.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <string>

#include "app/app.h"
#include "app/frame.h"
#include "ui/cell_buffer.h"

class App_Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-app-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        app = std::make_unique<App>();
        app->config = config_default();
        config_apply_cli_overrides(app->config, root + "/data", "", root + "/rns.conf");
        directory_init(app->directory);
        conversations_init(app->conversations);
        app_init_widgets(*app);
        app->tab = Tab::Network;
        app->selected_message = -1;
    }
    void TearDown() override {
        app_release_widgets(*app);
        session_close(app->session);
        conversations_destroy(app->conversations);
        directory_destroy(app->directory);
        config_destroy_strings(app->config);
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // The whole client frame at a size, with the title and status it would show.
    Cell_Buffer draw_frame(int64_t w, int64_t h) {
        Cell_Buffer buffer = buffer_create(w, h);
        update_title_and_status(*app);
        app_draw(buffer, *app);
        return buffer;
    }

    // The page editor open on one line of `text`, not saved.
    void edit_unsaved(const std::string& text) {
        app->page.edit_lines.emplace_back();
        input_init(app->page.edit_lines.back());
        input_set_text(app->page.edit_lines.back(), text);
        app->page.edit_active = true;
    }

    static Input_Event key(Event_Kind kind) { return Input_Event{.kind = kind}; }
    static Input_Event rune(char32_t c) {
        return Input_Event{.kind = Event_Kind::Rune, .rune = static_cast<int32_t>(c)};
    }
    static Input_Event click(int64_t x, int64_t y) {
        return Input_Event{.kind = Event_Kind::Mouse, .x = x, .y = y, .button = 0, .pressed = true};
    }

    std::string root;
    std::unique_ptr<App> app;
};

// The runes of one buffer row with their marks as UTF-8, continuation cells
// left out; from column `from`, `columns` wide (-1: to the row's end).
std::string buffer_row_text(const Cell_Buffer& buffer, int64_t y, int64_t from = 0,
                            int64_t columns = -1);
