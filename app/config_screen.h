// The Config tab's rows and what Enter does on each: edit a value, toggle a
// flag, cycle a choice, clear the propagation node, restart the network
// stack, save.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"

constexpr int64_t CONFIG_ROW_COUNT = 13;
constexpr int64_t CONFIG_LEFT_MAX = 42;

// The row texts, from the configuration as it stands.
std::string config_row_text(const App& app, int64_t row);
// The name of the setting a row edits ("Name", ...); empty for the others.
std::string_view config_setting_name(int64_t row);
void config_activate_entry(App& app);
// Opens the value editor on a text, for the selected row's setting.
void start_config_edit(App& app, std::string_view text);
void cycle_color_mode(App& app);
void cycle_theme(App& app);
// After a save: the saved values reach the session, Compose and the theme.
void config_apply_to_session(App& app);
void restart_network_stack(App& app);
// A typed value as it may enter the configuration: control characters
// become blanks, white space at the ends goes.
std::string clean_config_value(std::string_view text);
