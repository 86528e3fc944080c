// What the client benchmarks build on: a client's records and widgets with no
// terminal and no network, and a screen whose frames go to /dev/null.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/app.h"
#include "app/frame.h"
#include "ui/loop.h"
#include "ui/present.h"
#include "ui/term_output.h"

struct Offline_App {
    std::unique_ptr<App> app = std::make_unique<App>();

    Offline_App() {
        app->config = config_default();
        directory_init(app->directory);
        conversations_init(app->conversations);
        app_init_widgets(*app);
    }
    ~Offline_App() {
        app_release_widgets(*app);
        conversations_destroy(app->conversations);
        directory_destroy(app->directory);
        config_destroy_strings(app->config);
    }
    Offline_App(const Offline_App&) = delete;
    Offline_App& operator=(const Offline_App&) = delete;
};

// The app's terminal at width x height in truecolour, presenting to /dev/null.
struct Null_Screen {
    Terminal& t;
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);

    Null_Screen(App& app, int64_t width, int64_t height) : t(app.terminal) {
        // The size comes from the environment once the output is no terminal.
        setenv("COLUMNS", std::to_string(width).c_str(), 1);
        setenv("LINES", std::to_string(height).c_str(), 1);
        output_fd = null_fd;
        t.theme = theme_by_name("field");
        t.caps.level = Color_Level::Truecolor;
        term_register_current(t);
        t.back = buffer_create(width, height);
    }
    ~Null_Screen() {
        buffer_destroy(t.back);
        term_close(t);
        term_unregister_current(t);
        output_fd = 1;
        close(null_fd);
    }
    Null_Screen(const Null_Screen&) = delete;
    Null_Screen& operator=(const Null_Screen&) = delete;

    // One frame drawn and presented; `full` forgets the last one first.
    void frame(App& app, bool full) {
        if (full) term_drop_previous(t);
        const Theme& theme = theme_current();
        buffer_clear(t.back, theme.bg, theme.fg);
        app_draw(t.back, app);
        term_present(t, t.back);
    }
};
