// The Server tab's list, actions and details; the page cache view's rows,
// opening cached copies, saved page names and writing downloads.
#include <filesystem>
#include <fstream>

#include "app/dispatch.h"
#include "app/page_files.h"
#include "app/messaging.h"
#include "app/page.h"
#include "app/views.h"
#include "app_fixture.h"
#include "store/page_cache.h"
#include "support/test_env.h"

namespace {

std::string screen_text(const Cell_Buffer& buffer) {
    std::string text;
    for (int64_t y = 0; y < buffer.height; ++y) text += buffer_row_text(buffer, y) + "\n";
    return text;
}

class Server_Tab_Test : public App_Test {
protected:
    // An enabled server with three files on disk (no network node needed to
    // list and delete them).
    void serve_three() {
        Page_Server& server = app->session.page_server;
        server.enabled = true;
        std::filesystem::create_directories(root + "/served");
        for (const char* name : {"a.mu", "b.mu", "c.bin"}) {
            const std::string path = root + "/served/" + name;
            std::ofstream(path) << std::string(2048, 'x');
            server.items.push_back(Served_Item{std::string("/page/") + name, path, 2048, 3});
        }
        server.total_served = 9;
    }
};

TEST_F(Server_Tab_Test, DisabledServerShowsWhyAndRefusesActions) {
    app->tab = Tab::Server;
    refresh_server_list(*app);
    EXPECT_EQ(app->server_list.items, (std::vector<std::string>{"no served pages/files"}));
    app_dispatch(*app, rune('r'));
    EXPECT_EQ(app->status_text, "page server is not enabled");
    app_dispatch(*app, rune('X'));
    EXPECT_EQ(app->status_text, "page server is not enabled");
    // At 80 columns the details pane is 28 wide: every line says it whole,
    // and none names an option the client does not have.
    Cell_Buffer buffer = buffer_create(80, 20);
    draw_server(*app, buffer, Rect{0, 1, 80, 18});
    const std::string screen = screen_text(buffer);
    for (const char* line : {"Page server is disabled.", "Pages are served by",
                             "qel-listen --server", "on this data directory."})
        EXPECT_NE(screen.find(std::string(line) + " "), std::string::npos) << line;
    EXPECT_EQ(screen.find("Run with --server"), std::string::npos);
}

TEST_F(Server_Tab_Test, ListsDeletesAndShowsDetails) {
    app->tab = Tab::Server;
    serve_three();
    refresh_server_list(*app);
    EXPECT_EQ(app->server_list.items[0], "/page/a.mu    2.0KiB  hits=3");
    EXPECT_EQ(app->served_seen, 9);

    app->server_list.selected = 2;
    Cell_Buffer buffer = buffer_create(100, 20);
    draw_server(*app, buffer, Rect{0, 1, 100, 18});
    // Inner width 98: the list takes 50 columns.
    EXPECT_EQ(app->list_rect, (Rect{1, 2, 50, 16}));
    EXPECT_EQ(app->detail_rect, (Rect{51, 2, 48, 16}));
    const std::string shown = screen_text(buffer);
    for (const char* text : {"Total served: 9", "request: /page/c.bin", "size:    2.0KiB", "hits:    3",
                             "r rescan   x delete"})
        EXPECT_NE(shown.find(text), std::string::npos) << text;

    app_dispatch(*app, rune('x'));
    EXPECT_EQ(app->status_text, "removed /page/c.bin");
    EXPECT_FALSE(std::filesystem::exists(root + "/served/c.bin"));
    EXPECT_EQ(app->server_list.items.size(), 2u);
    EXPECT_EQ(app->server_list.selected, 1);

    // A request served meanwhile rebuilds the list at the next draw.
    app->session.page_server.items[0].served_count = 4;
    app->session.page_server.total_served = 10;
    draw_server(*app, buffer, Rect{0, 1, 100, 18});
    EXPECT_EQ(app->server_list.items[0], "/page/a.mu    2.0KiB  hits=4");
    EXPECT_EQ(app->server_list.selected, 1);

    // A file that cannot be deleted stays listed.
    std::filesystem::remove(root + "/served/b.mu");
    std::filesystem::create_directories(root + "/served/b.mu/x");
    app_dispatch(*app, rune('x'));
    EXPECT_EQ(app->status_text, "remove failed");
    EXPECT_EQ(app->server_list.items.size(), 2u);

    app->session.page_server.items.clear();
    refresh_server_list(*app);
    app_dispatch(*app, rune('x'));
    EXPECT_EQ(app->status_text, "select a served item");
    // A narrow body: two thirds of the inner width.
    draw_server(*app, buffer, Rect{0, 1, 62, 18});
    EXPECT_EQ(app->list_rect.w, 40);
}

class Page_Cache_Test : public App_Test {
protected:
    Hash node_of(uint8_t seed) {
        Hash h{};
        h.fill(seed);
        return h;
    }
    void cache(uint8_t seed, const std::string& path, const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        ASSERT_TRUE(page_cache_save(app->config, node_of(seed), path, bytes));
    }
};

TEST_F(Page_Cache_Test, RowsOfTheView) {
    Page_Cache_Entry entry;
    entry.node = node_of(0xAB);
    entry.path = "/page/index.mu";
    entry.size = 1536;
    entry.time = 0;
    EXPECT_EQ(page_cache_row(entry),
              "abababab  /page/index.mu" + std::string(30, ' ') + "   1.5KiB  -");
    // Padded by columns: a decomposed accent takes none, a wide letter two.
    entry.path = "/cafe\xCC\x81\xE4\xB8\xAD\xE6\x96\x87.mu";
    EXPECT_EQ(page_cache_row(entry), "abababab  /cafe\xCC\x81\xE4\xB8\xAD\xE6\x96\x87.mu" +
                                         std::string(32, ' ') + "   1.5KiB  -");
    entry.size = -5;
    entry.path = std::string(50, 'p');
    entry.time = 1;
    EXPECT_EQ(page_cache_row(entry), "abababab  " + std::string(50, 'p') + "       0B  " +
                                         relative_time_ago(1));
}

TEST_F(Page_Cache_Test, ViewOpensTheChosenCopy) {
    app->tab = Tab::Page;
    cache(1, "/page/one.mu", "one");
    cache(2, "/page/two.mu", "two");
    app_dispatch(*app, rune('c'));
    EXPECT_TRUE(app->page.cache_view_open);
    EXPECT_EQ(app->status_text, "page cache  Enter open  c/Esc close");
    ASSERT_EQ(app->page.cache_entries.size(), 2u);
    EXPECT_EQ(app->page.cache_list.items.size(), 2u);

    // The second row, whatever the order of equal times.
    app_dispatch(*app, key(Event_Kind::Down));
    const std::string want_path = app->page.cache_entries[1].path;
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_FALSE(app->page.cache_view_open);
    EXPECT_TRUE(app->page.cache_entries.empty());
    EXPECT_EQ(app->page.page_path, want_path);
    EXPECT_TRUE(app->page.has_node);
    EXPECT_EQ(app->status_text, "cached " + want_path);

    // An entry whose file is gone: the view closes all the same.
    app_dispatch(*app, rune('C'));
    std::filesystem::remove(page_cache_file_path(app->config, app->page.cache_entries[0].file_name));
    app->page.cache_list.selected = 0;
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_FALSE(app->page.cache_view_open);
    EXPECT_EQ(app->status_text, "cached copy missing");

    app_dispatch(*app, rune('c'));
    app_dispatch(*app, key(Event_Kind::Escape));
    EXPECT_FALSE(app->page.cache_view_open);
    EXPECT_EQ(app->status_text, "page cache closed");

    // Files: only the location of the cached copy is told, and whose it is
    // when it is not the node asked.
    cache(3, "/file/data.bin", "bytes");
    EXPECT_TRUE(file_cache_copy(*app, node_of(9), "/file/data.bin"));
    EXPECT_NE(app->status_text.find("cached copy: " + page_cache_file_path(app->config, "")),
              std::string::npos);
    EXPECT_TRUE(app->status_text.ends_with(" from " + hash_hex(node_of(3)).substr(0, 12)))
        << app->status_text;
    EXPECT_TRUE(file_cache_copy(*app, node_of(3), "/file/data.bin"));
    EXPECT_EQ(app->status_text.find(" from "), std::string::npos) << app->status_text;
    EXPECT_FALSE(file_cache_copy(*app, node_of(3), "/file/none.bin"));
}

// Home and End in the cache view go to its first and last entry, on the
// screen too; the page under the view does not scroll.
TEST_F(Page_Cache_Test, HomeAndEndMoveTheSelection) {
    app->tab = Tab::Page;
    cache(1, "/page/one.mu", "one");
    cache(2, "/page/two.mu", "two");
    cache(3, "/page/three.mu", "three");
    app->page.scroll = 2;
    app_dispatch(*app, rune('c'));
    ASSERT_EQ(app->page.cache_list.items.size(), 3u);
    const auto selected_row = [&] {
        Cell_Buffer buffer = draw_frame(80, 24);
        std::string shown;
        for (int64_t y = 0; y < 24; ++y) {
            const std::string row = buffer_row_text(buffer, y);
            if (row.find("> ") != std::string::npos) shown = row;
        }
        buffer_destroy(buffer);
        return shown;
    };
    const std::string first = app->page.cache_entries[0].path;
    const std::string last = app->page.cache_entries[2].path;
    app_dispatch(*app, key(Event_Kind::Down));
    app_dispatch(*app, key(Event_Kind::End));
    EXPECT_EQ(app->page.cache_list.selected, 2);
    EXPECT_NE(selected_row().find(last), std::string::npos) << selected_row();
    app_dispatch(*app, key(Event_Kind::Home));
    EXPECT_EQ(app->page.cache_list.selected, 0);
    EXPECT_NE(selected_row().find(first), std::string::npos) << selected_row();
    EXPECT_EQ(app->page.scroll, 2);
}

// A cached file chosen in the view is told by where its copy lies, never
// painted as a page; the page shown stays.
TEST_F(Page_Cache_Test, FileEntryIsToldNotPainted) {
    app->tab = Tab::Page;
    const std::string page = "page shown";
    page_apply_content(*app, node_of(1), "/page/shown.mu",
                       std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
    cache(3, "/file/data.bin", std::string("\x7f" "ELF\x02\x01\x00\x00binary", 14));
    app_dispatch(*app, rune('c'));
    ASSERT_EQ(app->page.cache_entries.size(), 1u);
    const std::string copy = page_cache_file_path(app->config, app->page.cache_entries[0].file_name);
    app->page.cache_list.selected = 0;
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_FALSE(app->page.cache_view_open);
    EXPECT_EQ(app->status_text, "cached copy: " + copy);
    EXPECT_EQ(app->page.source_text, page);
    EXPECT_EQ(app->page.page_path, "/page/shown.mu");
    EXPECT_EQ(app->page.node, node_of(1));

    // Its copy gone: the view says so and the page still stays.
    app_dispatch(*app, rune('c'));
    std::filesystem::remove(copy);
    app->page.cache_list.selected = 0;
    app_dispatch(*app, key(Event_Kind::Enter));
    EXPECT_EQ(app->status_text, "cached copy missing");
    EXPECT_EQ(app->page.source_text, page);
}

TEST_F(Page_Cache_Test, SavedPageNames) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/page/notes", "notes.mu"},       {"/page/Read.MU", "Read.MU"},
        {"/page/dir/", "index.mu"},        {"/page/../x.mu", "index.mu"},
        {"/page/a b.mu", "index.mu"},      {"/page/caf\xC3\xA9.mu", "index.mu"},
        {"/page/q.mu`a=1|b=2", "q.mu"},    {"", "index.mu"},
        {" /page/t.mu ", "t.mu"},          {"/page/.", "index.mu"},
        {"/page/a\\b", "index.mu"},        {"plain", "plain.mu"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_download_basename(c.path), c.name) << c.path;
}

TEST_F(Page_Cache_Test, DownloadsAreWrittenWholeIntoTheDirectory) {
    app->tab = Tab::Page;
    app_dispatch(*app, rune('d'));
    EXPECT_EQ(app->status_text, "no page loaded");

    app->config.download_dir = root + "/deep/down";
    app->page.source_text = "first";
    app->page.page_path = "/page/saved";
    app_dispatch(*app, rune('D'));
    const std::string path = root + "/deep/down/saved.mu";
    EXPECT_EQ(app->status_text, "saved " + path);
    EXPECT_EQ(file_text(path), "first");
    // A name taken already is kept: the next save gets a numbered name.
    app->page.source_text = "second";
    app_dispatch(*app, rune('d'));
    EXPECT_EQ(file_text(path), "first");
    EXPECT_EQ(file_text(root + "/deep/down/saved-1.mu"), "second");
    EXPECT_EQ(app->status_text, "saved " + root + "/deep/down/saved-1.mu");

    std::string written;
    EXPECT_FALSE(page_write_download("", "x", "y", written));
    EXPECT_FALSE(page_write_download(root, "", "y", written));
    std::ofstream(root + "/file") << "x";
    EXPECT_FALSE(page_write_download(root + "/file/sub", "x", "y", written));
}

TEST_F(Page_Cache_Test, LocalPagesOpenWithoutANode) {
    std::filesystem::create_directories(root + "/p");
    std::ofstream(root + "/p/local.mu") << "`[a link`/page/x.mu]\n";
    app->page.error_text = "old failure";
    page_open_local_file(*app, root + "/p/local.mu", "/page/local.mu");
    EXPECT_EQ(app->tab, Tab::Page);
    EXPECT_EQ(app->status_text, "local page /page/local.mu");
    EXPECT_EQ(app->page.local_path, root + "/p/local.mu");
    EXPECT_FALSE(app->page.has_node);
    EXPECT_TRUE(app->page.error_text.empty());
    EXPECT_EQ(app->page.focused_link, 0);

    // Unreadable or a link: the loaded page stays.
    symlink((root + "/p/local.mu").c_str(), (root + "/p/link.mu").c_str());
    for (const char* bad : {"/p/missing.mu", "/p/link.mu", "/p"}) {
        page_open_local_file(*app, root + bad, "/page/other.mu");
        EXPECT_EQ(app->status_text, "cannot open page file") << bad;
        EXPECT_EQ(app->page.page_path, "/page/local.mu");
    }
}

} // namespace
