// The Config tab: its rows, the cycles, the value editor's rules, saving,
// and the layout of its two columns.
#include <fstream>

#include "app/client_data.h"
#include "app/config_screen.h"
#include "app/dispatch.h"
#include "app/views.h"
#include "app_fixture.h"
#include "store/config_load.h"
#include "support/test_env.h"
#include "ui/theme.h"

namespace {

// Opens the Config tab and builds its rows before each test, so the row indices used below refer
// to the list that refresh_config_entries fills.
class Config_Screen_Test : public App_Test {
protected:
    void SetUp() override {
        App_Test::SetUp();
        app->tab = Tab::Config;
        // Without this refresh the row list is empty and every row(i) call would index past its
        // end.
        refresh_config_entries(*app);
    }
    // Only moves the selection; nothing is dispatched, so the next Enter acts on this row.
    void on_row(int64_t row) { app->config_list.selected = row; }
    // Enter on the row, the text typed, Enter again.
    void edit(int64_t row, const std::string& text) {
        on_row(row);
        app_dispatch(*app, key(Event_Kind::Enter));
        // An ASSERT inside a void helper returns from the helper only, so the second Enter is not
        // sent if the editor did not open.
        ASSERT_TRUE(app->config_edit_mode);
        app->config_input.text = text;
        app_dispatch(*app, key(Event_Kind::Enter));
    }
    // Casts for vector indexing; callers pass only indices within the thirteen rows.
    std::string row(int64_t i) const { return app->config_list.items[static_cast<std::size_t>(i)]; }
    // Built as a std::string so EXPECT_EQ compares the text against literals.
    std::string status() const { return std::string(app->status_text); }
};

TEST_F(Config_Screen_Test, RowsAndSelection) {
    // Thirteen rows in all; rows 5 and 9 are not checked by their text here.
    ASSERT_EQ(app->config_list.items.size(), 13u);
    EXPECT_EQ(row(0), "Name: Anonymous");
    EXPECT_EQ(row(1), "Auto announce: yes");
    EXPECT_EQ(row(2), "Announce interval: 360s");
    EXPECT_EQ(row(3), "Color: auto");
    EXPECT_EQ(row(4), "Theme: field");
    // With no download directory set, the row shows the default under the fixture's root.
    EXPECT_EQ(row(7), "Download dir: (default " + root + "/data/downloads)");
    EXPECT_EQ(row(8), "Propagation node: none (select in Network > Propagation)");
    EXPECT_EQ(row(10), "Send method: Direct");
    EXPECT_EQ(row(11), "Restart Network Stack");
    EXPECT_EQ(row(12), "Save config");

    // Refreshing clamps the selection: 12 stays, -4 becomes 0, 40 becomes the last row 12, and 5
    // is unchanged.
    for (auto [before, after] : {std::pair<int64_t, int64_t>{12, 12}, {-4, 0}, {40, 12}, {5, 5}}) {
        app->config_list.selected = before;
        refresh_config_entries(*app);
        EXPECT_EQ(app->config_list.selected, after) << before;
    }
}

TEST_F(Config_Screen_Test, Cycles) {
    const struct {
        const char* from;
        const char* to;
    } colours[] = {{"auto", "256"},  {"256", "full"},      {"full", "compat"}, {"compat", "dumb"},
                   {"dumb", "auto"}, {"truecolor", "256"}, {"AUTO", "256"},    {"", "256"}};
    // Values outside the cycle, such as truecolor, upper-case AUTO or an empty string, all land on
    // 256, the step after auto, so the match is case-sensitive.
    for (const auto& c : colours) {
        app->config.color = c.from;
        on_row(3);
        app_dispatch(*app, key(Event_Kind::Enter));
        EXPECT_EQ(app->config.color, c.to) << c.from;
        EXPECT_EQ(row(3), std::string("Color: ") + c.to);
    }
    const struct {
        const char* from;
        const char* to;
    } themes[] = {{"field", "slate"}, {"slate", "amber"}, {"amber", "mono"},
                  {"mono", "field"},  {"neon", "slate"},  {"Mono", "slate"}};
    // Themes work the same way: neon and the mixed-case Mono both go to slate, the step after
    // field.
    for (const auto& c : themes) {
        app->config.theme = c.from;
        on_row(4);
        app_dispatch(*app, key(Event_Kind::Enter));
        EXPECT_EQ(app->config.theme, c.to) << c.from;
        // The palette is in use at once.
        EXPECT_EQ(theme_current().name, c.to);
    }
    // Starting from the fixture's Direct, each Enter gives Opportunistic, Propagated, Direct and
    // then Opportunistic again, and the compose method follows the config each time.
    const Delivery_Method methods[] = {Opportunistic, Propagated, Direct, Opportunistic};
    for (Delivery_Method m : methods) {
        on_row(10);
        app_dispatch(*app, key(Event_Kind::Enter));
        EXPECT_EQ(app->config.send_method, m);
        EXPECT_EQ(app->compose_method, m);
    }
    // Auto announce starts at yes, so one Enter turns it off and the row text follows.
    on_row(1);
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_FALSE(app->config.auto_announce);
    EXPECT_EQ(row(1), "Auto announce: no");
    // The flag on row 6 starts off; one Enter turns it on, and the status says the change is
    // written on Save.
    on_row(6);
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_TRUE(app->config.obfuscate_hops);
    EXPECT_EQ(status(), "obfuscate hops toggled (Save writes RNS local_hops_delta)");
    // With no node set, Enter on row 8 only points to the Network tab and changes nothing.
    on_row(8);
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(status(), "select a node in Network > Propagation (Enter)");
    // Any filled hash will do; once a node is set, Enter on the same row clears it instead.
    Hash node{};
    node.fill(0x5a);
    config_set_propagation_node(app->config, node);
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_FALSE(app->config.propagation_node);
    EXPECT_EQ(status(), "propagation node cleared (Save to persist)");
}

TEST_F(Config_Screen_Test, ValueEditor) {
    // Expected interval and name carry over between cases, since the record is never reset: a
    // refused case keeps the last accepted value (360, then 45, 64, 1000). Surrounding spaces, a
    // 0x prefix (0x40 is 64) and underscores (1_000 is 1000) are accepted. A suffix, empty text,
    // an exponent or a number too large to fit is refused. A name is trimmed, and a name of only
    // spaces leaves the old one.
    const struct {
        int64_t row;
        std::string typed;
        int64_t interval;
        std::string name;
        const char* status;
    } cases[] = {
        {2, "29", 360, "Anonymous", "interval min 30"},
        {2, "-45", 360, "Anonymous", "interval min 30"},
        {2, "45s", 360, "Anonymous", "not a whole number of seconds"},
        {2, "", 360, "Anonymous", "not a whole number of seconds"},
        {2, "abc", 360, "Anonymous", "not a whole number of seconds"},
        {2, "1e3", 360, "Anonymous", "not a whole number of seconds"},
        {2, "99999999999999999999999", 360, "Anonymous", "not a whole number of seconds"},
        {2, " 45 ", 45, "Anonymous", nullptr},
        {2, "0x40", 64, "Anonymous", nullptr},
        {2, "1_000", 1000, "Anonymous", nullptr},
        {0, "   ", 1000, "Anonymous", nullptr},
        {0, " Grace ", 1000, "Grace", nullptr},
        // Control characters never reach the record.
        {0, "Eve\x1b[31m\tred\x7f\xc2\x9b", 1000, "Eve [31m red", nullptr},
    };
    for (const auto& c : cases) {
        // A marker status before each case, so a refusal left from the previous case cannot
        // satisfy this case's check.
        set_status(*app, "-", STATUS_MESSAGE_NS);
        edit(c.row, c.typed);
        EXPECT_EQ(app->config.announce_interval_sec, c.interval) << c.typed;
        EXPECT_EQ(app->config.display_name, c.name) << c.typed;
        if (c.status) {
            // Refused: the text stays in the open editor until it is closed.
            EXPECT_EQ(status(), c.status) << c.typed;
            EXPECT_TRUE(app->config_edit_mode) << c.typed;
            EXPECT_EQ(input_text(app->config_input), c.typed);
            // Closing the refused editor makes the checks below hold for both the accepted and the
            // cancelled path.
            app_dispatch(*app, key(Event_Kind::Escape));
        }
        EXPECT_FALSE(app->config_edit_mode);
        // Whether the value was accepted or cancelled, closing empties the input.
        EXPECT_EQ(input_text(app->config_input), "");
    }
    // The row shows the sanitized name, the same as the record.
    EXPECT_EQ(row(0), "Name: Eve [31m red");

    // The editor opens on the value as it stands; the download directory on
    // its default when none is set, and an empty one restores the default.
    on_row(7);
    // The editor opens prefilled with the default path rather than empty.
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(input_text(app->config_input), root + "/data/downloads");
    app->config_input.text = "/tmp/dl";
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(row(7), "Download dir: /tmp/dl");
    // An empty path clears the setting, and the row goes back to showing the default.
    edit(7, "");
    EXPECT_EQ(row(7), "Download dir: (default " + root + "/data/downloads)");
    // Set directly on the record, bypassing the editor's filtering.
    app->config.display_name = "x\x01y";
    on_row(0);
    app_dispatch(*app, key(Event_Kind::Enter));
    // The prefill shows the control byte as a space, while the record keeps it until a value is
    // accepted; Escape leaves it as stored.
    EXPECT_EQ(input_text(app->config_input), "x y");
    app_dispatch(*app, key(Event_Kind::Escape));
    EXPECT_FALSE(app->config_edit_mode);
    EXPECT_EQ(app->config.display_name, "x\x01y");
}

// A value accepted ends the refusal said for it; a message said since, or a
// refusal said for another setting, stands.
TEST_F(Config_Screen_Test, AnAcceptedValueEndsTheRefusalSaidForIt) {
    // Points QEL_TEST_CLOCK at a stopped test clock, so the status timing in these cases does not
    // follow the real clock; the variable is removed at the end.
    const std::string clock = root + "/clock";
    write_stopped_test_clock(clock, steady_now_ns());
    setenv("QEL_TEST_CLOCK", clock.c_str(), 1);
    const std::string whole = "not a whole number of seconds";
    const struct {
        const char* name;
        std::string refused;
        std::string said;
        // Escape and the name's row accepted instead of the interval's.
        bool other_row;
        std::string shown;
    } cases[] = {
        {"not a number", "1m", "", false, ""},
        {"too small", "29", "", false, ""},
        {"a message since", "1m", "message from Pat", false, "message from Pat"},
        {"another setting", "1m", "", true, whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker lets ASSERT_NE prove that the refusal replaced it.
        set_status(*app, "before", STATUS_MESSAGE_NS);
        edit(2, c.refused);
        ASSERT_TRUE(app->config_edit_mode);
        ASSERT_NE(status(), "before");
        // A message said after the refusal, which the accepted value must leave in place.
        if (!c.said.empty()) set_status(*app, c.said, STATUS_MESSAGE_NS);
        if (c.other_row) {
            app_dispatch(*app, key(Event_Kind::Escape));
            // Accepting the name does not end the interval's refusal, so the refusal text stays
            // shown.
            edit(0, "Grace");
        } else {
            app->config_input.text = "45";
            app_dispatch(*app, key(Event_Kind::Enter));
            EXPECT_EQ(row(2), "Announce interval: 45s");
        }
        EXPECT_FALSE(app->config_edit_mode);
        // Ended, the line shows what it shows without a message.
        EXPECT_EQ(status(), c.shown.empty() ? "offline" : c.shown);
    }
    unsetenv("QEL_TEST_CLOCK");
}

TEST_F(Config_Screen_Test, SaveWritesTheFile) {
    // The save does not create missing directories, as the failing case below shows, so the data
    // directory is made first.
    std::filesystem::create_directories(root + "/data");
    edit(0, "Grace");
    on_row(12);
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(status(), "config saved");
    // Reloads from disk into a fresh default config with the same data dir, proving the name was
    // written to the file and not only held in memory.
    Config loaded = config_default();
    config_apply_cli_overrides(loaded, root + "/data", "", root + "/rns.conf");
    ASSERT_TRUE(config_load(loaded));
    EXPECT_EQ(loaded.display_name, "Grace");

    // A path under a missing directory makes the save fail; the selection is still on row 12, so
    // Enter saves again.
    app->config.config_path = root + "/missing/dir/config";
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(status(), "config save failed");
}

// -c is used for its start only: saving writes back the Reticulum path the
// file named (or none), and the next start without -c uses that again.
TEST_F(Config_Screen_Test, SaveKeepsTheFilesReticulumPathOverTheCommandLine) {
    const std::string file = root + "/data/config";
    // One pass with a named path and one with an empty value.
    for (const std::string named : {"/etc/rns", ""}) {
        std::filesystem::create_directories(root + "/data");
        // Rewrites a minimal file on each pass that names only the network config path.
        std::ofstream(file) << "[network]\nrns_config = " << named << "\n";
        Options options;
        options.data_dir = root + "/data";
        options.rns_config = root + "/cli.conf";
        // At load time the command-line path wins over the file's.
        client_config_load(app->config, &options);
        EXPECT_EQ(app->config.rns_config, root + "/cli.conf");
        on_row(12);
        app_dispatch(*app, key(Event_Kind::Enter));
        EXPECT_EQ(status(), "config saved");
        // The saved file keeps the path the file had named, not the command line's.
        EXPECT_NE(file_text(file).find("\nrns_config = " + named + "\n"), std::string::npos)
            << file_text(file);
        options.rns_config.clear();
        client_config_load(app->config, &options);
        // Loading again without the option gives back /etc/rns only when the file named it.
        EXPECT_EQ(app->config.rns_config == "/etc/rns", named == "/etc/rns") << named;
    }
}

TEST_F(Config_Screen_Test, Columns) {
    // The left column is 29 wide at width 60 and 42 at width 120; the detail column starts one
    // cell after it.
    for (auto [width, left] : {std::pair<int64_t, int64_t>{60, 29}, {120, 42}}) {
        Cell_Buffer b = buffer_create(width, 24);
        draw_config(*app, b, Rect{0, 1, width, 22});
        EXPECT_EQ(app->list_rect.w, left) << width;
        EXPECT_EQ(app->detail_rect.x, 1 + left);
        // Offline: no address, and the key line on row 6 of the column.
        EXPECT_EQ(app->address_rect, Rect{});
        // Buffer row 2 opens the detail column with the program's title line, and row 8 starts the
        // key help; the area begins at y=1.
        EXPECT_EQ(buffer_cell(b, 2 + left, 2)->rune, U'q');
        EXPECT_NE(buffer_row_text(b, 2).find("qel-tui "), std::string::npos);
        EXPECT_EQ(buffer_cell(b, 2 + left, 8)->rune, U'E');
        EXPECT_NE(buffer_row_text(b, 8).find("Enter edit/toggle"), std::string::npos);
    }
}

} // namespace
