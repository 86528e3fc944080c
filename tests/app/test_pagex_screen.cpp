// The cache view, saved pages and files, the search and the local page
// editor in a real terminal (tmux), with a node process and a second client
// on a fresh bus.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "net/page_server.h"
#include "store/config.h"
#include "store/conversations.h"
#include "store/page_cache.h"
#include "store/peer_directory.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/tmux_session.h"
#include "node_screen_fixture.h"

namespace {

class Pagex_Screen : public Node_Screen_Test {
protected:
    void TearDown() override {
        tmux_kill(other);
        stop(listener);
        Node_Screen_Test::TearDown();
    }
    // Types the query into a fresh search overlay.
    void search(const std::string& query) {
        keys({"C-f"});
        ASSERT_TRUE(shows("conversations peers pages files"));
        tmux_send_text(tmux, query);
    }
    void quit(Tmux_Session& session) {
        keys(session, {"C-q"});
        ASSERT_TRUE(tmux_wait_exit(session).has_value());
    }

    Child listener;
    Tmux_Session other;
};

TEST_F(Pagex_Screen, CachedPageOpensAfterTheNodeIsGone) {
    std::ofstream(node_data + "/pages/index.mu") << "Cached body text\n";
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client());
    open_url(node_hex);
    ASSERT_TRUE(shows("Cached body text"));
    quit(tmux);
    stop(node);

    ASSERT_TRUE(start_client());
    keys({"3", "c"});
    ASSERT_TRUE(shows("Page Cache   Enter open   c/Esc close"));
    ASSERT_TRUE(shows(node_hex.substr(0, 8) + "  /page/index.mu"));
    keys({"Enter"});
    ASSERT_TRUE(shows("Cached body text"));
    EXPECT_TRUE(shows(node_hex.substr(0, 12) + "  /page/index.mu  [view]"));
}

TEST_F(Pagex_Screen, SavedPageAndDownloadedFileAreFoundAndOpen) {
    std::ofstream(node_data + "/pages/notes.mu") << "Notes from the node\n`[Get`:/file/data.txt]\n";
    std::ofstream(node_data + "/files/data.txt") << "downloaded words\n";
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client());
    open_url(node_hex + ":/page/notes.mu");
    ASSERT_TRUE(shows("Notes from the node"));
    keys({"d"});
    ASSERT_TRUE(wait_until([&] { return file_text(data + "/downloads/notes.mu") != ""; }, 10));
    keys({"Enter"});
    ASSERT_TRUE(
        wait_until([&] { return file_text(data + "/downloads/data.txt") == "downloaded words\n"; }, 20));

    search("NOTES");
    ASSERT_TRUE(shows("[page] notes.mu"));
    keys({"Enter"});
    ASSERT_TRUE(shows("-  /page/notes.mu  [view]"));
    ASSERT_TRUE(shows("Notes from the node"));

    // Found among the downloads as the file it is, not as a served page.
    search("data.t");
    ASSERT_TRUE(shows("[file] data.txt"));
    keys({"Enter"});
    EXPECT_TRUE(shows("already in downloads: "));
    quit(tmux);

    // What the user fetched is not published by their own node.
    listener = child_start(QEL_LISTEN_BIN, {"--data-dir", data, "--server", "-t", "0"},
                           {{"HOME", root + "/home"}, {"QEL_RNS_CONFIG", rns_config}});
    ASSERT_TRUE(child_wait_output(listener, "page server enabled", 20)) << listener.err;
    Child fetch = child_start(std::string(QEL_TEST_BIN_DIR) + "/net_test_peer",
                              {rns_config, node_data + "/identity", "fetch", node_hex_of(data),
                               root + "/answer", "/page/notes.mu", "/file/data.txt", "/page/index.mu"},
                              {});
    ASSERT_EQ(child_finish(fetch, 20).status, 0);
    EXPECT_EQ(file_text(root + "/answer0"), PAGE_NOT_FOUND);
    EXPECT_EQ(file_text(root + "/answer1"), FILE_NOT_FOUND);
    EXPECT_EQ(file_text(root + "/answer2"), DEFAULT_INDEX_PAGE);
}

// A data directory of an earlier version holds its page cache in "pages".
TEST_F(Pagex_Screen, CacheOfAnEarlierVersionStillOpens) {
    Hash node{};
    node[0] = 0xab;
    const std::string name = page_cache_safe_name(node, "/page/old.mu");
    std::filesystem::create_directories(data + "/pages");
    std::ofstream(data + "/pages/" + name) << "Kept from before\n";
    std::ofstream(data + "/pages/cache.index") << name << "\t" << hash_hex(node) << "\t/page/old.mu\n";
    ASSERT_TRUE(start_client());
    keys({"3", "c"});
    ASSERT_TRUE(shows("ab000000  /page/old.mu"));
    keys({"Enter"});
    EXPECT_TRUE(shows("Kept from before"));
}

TEST_F(Pagex_Screen, SearchOpensAConversationAndAPeerAndTheServerTabShowsServingOff) {
    Config config = config_default();
    config_apply_cli_overrides(config, data, "", rns_config);
    ASSERT_TRUE(config_ensure_data_dir(config));
    Conversations conversations;
    conversations_init(conversations);
    Hash friend_hash{};
    friend_hash.fill(0x42);
    Stored_Message message;
    message.content = "meet at the lighthouse tonight";
    message.timestamp = 1700000000;
    ASSERT_TRUE(conversations_add_and_save(conversations, config, friend_hash, message, "Frieda"));
    conversations_destroy(conversations);
    Directory directory;
    directory_init(directory);
    directory_bind_spill(directory, config);
    Hash node_hash{};
    node_hash.fill(0x17);
    directory_upsert(directory, node_hash, node_hash, Peer_Kind::Node, "Harbour Node", std::nullopt, 2);
    ASSERT_TRUE(directory_save_all(directory));
    directory_destroy(directory);
    config_destroy_strings(config);

    ASSERT_TRUE(start_client());
    keys({"S"});
    ASSERT_TRUE(shows("Page server is disabled."));
    EXPECT_TRUE(shows("qel-listen --server"));
    EXPECT_TRUE(shows("no served pages/files"));

    search("lighthouse");
    ASSERT_TRUE(shows("[conv] Frieda  | meet at the lighthouse tonight"));
    keys({"Enter"});
    ASSERT_TRUE(shows("Qel TUI  r rename  Enter reply"));
    EXPECT_TRUE(shows("Frieda"));

    search("harbour");
    ASSERT_TRUE(shows("[peer] Harbour Node  nomad 1717171717171717"));
    keys({"Enter"});
    ASSERT_TRUE(shows("l/n/p views"));
    // The peer's row is the selected one.
    EXPECT_TRUE(shows(">   Harbour Node  1717171717"));
}

TEST_F(Pagex_Screen, NewPageIsEditedSavedAndServed) {
    ASSERT_TRUE(start_client());
    keys({"3", "N"});
    ASSERT_TRUE(shows("new page name (saved under data_dir/pages)"));
    tmux_send_text(tmux, "mine");
    keys({"Enter"});
    ASSERT_TRUE(shows("preview  (Tab focus)"));
    ASSERT_TRUE(shows("`! New page. Edit and Ctrl+S to save."));
    // On the heading line: typed text, a split, a join back with Backspace,
    // and the empty second line joined away with Delete.
    keys({"End"});
    tmux_send_text(tmux, " page");
    keys({"Left", "Left", "Left", "Left", "Enter"});
    ASSERT_TRUE(shows("page"));
    keys({"BSpace"});
    keys({"End", "DC"});
    tmux_send_text(tmux, "!");
    keys({"Tab"});
    keys({"Tab", "C-s"});
    const std::string path = data + "/pages/mine.mu";
    const std::string want = "> mine.mu page!\n`! New page. Edit and Ctrl+S to save.";
    ASSERT_TRUE(wait_until([&] { return file_text(path) == want; }, 10)) << file_text(path);
    ASSERT_TRUE(shows("mine.mu page!"));
    // The frame that closes the editor shows the page's hints, not the
    // editor's.
    keys({"Escape"});
    // Waited for by the hints, drawn last: a capture may catch a frame
    // still being written.
    std::string screen;
    EXPECT_TRUE(wait_until([&] {
        screen = tmux_capture_text(tmux);
        return screen.find("c cache  e edit") != std::string::npos;
    }, 10)) << screen;
    EXPECT_EQ(screen.find("preview  (Tab focus)"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Esc done"), std::string::npos) << screen;
    quit(tmux);

    listener = child_start(QEL_LISTEN_BIN, {"--data-dir", data, "--server", "-t", "0"},
                           {{"HOME", root + "/home"}, {"QEL_RNS_CONFIG", rns_config}});
    ASSERT_TRUE(child_wait_output(listener, "page server enabled", 20)) << listener.err;
    ASSERT_TRUE(start_client(other, root + "/other"));
    open_url(other, node_hex_of(data) + ":/page/mine.mu");
    ASSERT_TRUE(shows(other, "mine.mu page!"));
    EXPECT_TRUE(shows(other, "New page. Edit and Ctrl+S to save."));
}

// At 80x24, lines typed in the editor never go on one key: Esc, Ctrl+Q and a
// search hit opened from another tab are each held back with the way to save
// or discard; saved, Esc closes at once; Ctrl+Q pressed again quits.
TEST_F(Pagex_Screen, UnsavedEditorLinesWaitForTheUsersWord) {
    std::filesystem::create_directories(data + "/pages");
    std::ofstream(data + "/pages/other.mu") << "Other page words\n";
    ASSERT_TRUE(start_client(80, 24));
    keys({"3", "N"});
    ASSERT_TRUE(shows("new page name"));
    tmux_send_text(tmux, "mine");
    keys({"Enter"});
    ASSERT_TRUE(shows("preview  (Tab focus)"));
    tmux_send_text(tmux, "Typed ");
    ASSERT_TRUE(shows("Typed > mine.mu"));
    keys({"Escape"});
    ASSERT_TRUE(shows("unsaved changes: Ctrl+S save, Esc again discards"));
    keys({"C-q"});
    ASSERT_TRUE(shows("unsaved changes: Ctrl+S save, Ctrl+Q again quits"));
    // Away by a click on the tab bar; the search's page hit waits.
    tmux_send_bytes(tmux, "\033[<0;3;1M");
    ASSERT_TRUE(shows("r rename"));
    search("other");
    ASSERT_TRUE(shows("[page] other.mu"));
    keys({"Enter"});
    ASSERT_TRUE(shows("page not opened, unsaved changes: Ctrl+S save, Esc discards"));
    // The refused hit leaves the search as it was; Esc leaves it for the editor.
    EXPECT_TRUE(shows("[page] other.mu"));
    keys({"Escape"});
    EXPECT_TRUE(shows("Typed > mine.mu"));
    EXPECT_TRUE(shows("preview  (Tab focus)"));

    const std::string path = data + "/pages/mine.mu";
    keys({"C-s"});
    ASSERT_TRUE(shows("saved " + path));
    EXPECT_EQ(file_text(path), "Typed > mine.mu\n\n`! New page. Edit and Ctrl+S to save.");
    keys({"Escape"});
    ASSERT_TRUE(shows("edit closed"));
    ASSERT_TRUE(shows("c cache  e edit"));
    keys({"e"});
    ASSERT_TRUE(shows("preview  (Tab focus)"));
    tmux_send_text(tmux, "z");
    ASSERT_TRUE(shows("zTyped"));
    keys({"C-q"});
    ASSERT_TRUE(shows("Ctrl+Q again quits"));
    quit(tmux);
    EXPECT_EQ(file_text(path), "Typed > mine.mu\n\n`! New page. Edit and Ctrl+S to save.");
}

// At 80x24, a line keeps what was typed until it is used or closed: a
// refused address or page name stays in its open line with the reason, and
// a search hit does not close a new page line holding a name.
TEST_F(Pagex_Screen, LinesKeepTheirTextUntilUsedOrClosed) {
    std::filesystem::create_directories(data + "/pages");
    std::ofstream(data + "/pages/other.mu") << "Other page words\n";
    ASSERT_TRUE(start_client(80, 24));
    keys({"3"});
    const std::string digits = "0123456789abcdef0123456789abcde";
    open_url(digits);
    ASSERT_TRUE(shows("unsupported link"));
    EXPECT_TRUE(shows("page URL"));
    EXPECT_TRUE(shows(digits));
    keys({"Escape"});
    // Gone before the next key, which would otherwise read as Alt+N.
    ASSERT_TRUE(wait_until([&] { return tmux_capture_text(tmux).find("page URL") == std::string::npos; }, 10));

    keys({"N"});
    ASSERT_TRUE(shows("new page name"));
    tmux_send_text(tmux, "my notes");
    keys({"Enter"});
    ASSERT_TRUE(shows("bad page name (letters digits . _ - ~)"));
    EXPECT_TRUE(shows("new page name"));
    EXPECT_TRUE(shows("my notes"));

    // Away by a click on the tab bar; a page hit found there waits for the name.
    tmux_send_bytes(tmux, "\033[<0;3;1M");
    ASSERT_TRUE(shows("r rename"));
    search("other");
    ASSERT_TRUE(shows("[page] other.mu"));
    keys({"Enter"});
    ASSERT_TRUE(shows("page not opened, new page name typed: Enter create, Esc cancel"));
    EXPECT_TRUE(shows("[page] other.mu"));
    keys({"Escape"});
    ASSERT_TRUE(shows("my notes"));
    EXPECT_FALSE(tmux_wait_text(tmux, "Other page words", 500));
    // Mended, the same line makes the page.
    keys({"BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace"});
    tmux_send_text(tmux, "_notes");
    keys({"Enter"});
    ASSERT_TRUE(shows("preview  (Tab focus)"));
    EXPECT_TRUE(std::filesystem::exists(data + "/pages/my_notes.mu"));
}

// At 80x24, Ctrl+S on a page another program replaced says so and writes
// nothing; the next Ctrl+S writes over it on purpose.
TEST_F(Pagex_Screen, SaveNoticesAPageChangedOnDisk) {
    ASSERT_TRUE(start_client(80, 24));
    keys({"3", "N"});
    ASSERT_TRUE(shows("new page name"));
    tmux_send_text(tmux, "t1");
    keys({"Enter"});
    ASSERT_TRUE(shows("preview  (Tab focus)"));
    const std::string path = data + "/pages/t1.mu";
    std::ofstream(path + ".other") << "Written by another program\n";
    std::filesystem::rename(path + ".other", path);
    tmux_send_text(tmux, "x");
    ASSERT_TRUE(shows("x> t1.mu"));
    keys({"C-s"});
    ASSERT_TRUE(shows("not saved: the file changed on disk; Ctrl+S again overwrites it"));
    EXPECT_EQ(file_text(path), "Written by another program\n");
    // The lines are still unsaved: Esc holds.
    keys({"Escape"});
    ASSERT_TRUE(shows("unsaved changes: Ctrl+S save, Esc again discards"));
    keys({"C-s"});
    ASSERT_TRUE(shows("saved " + path));
    EXPECT_EQ(file_text(path), "x> t1.mu\n\n`! New page. Edit and Ctrl+S to save.");
    // Saved, the next save needs no second word.
    tmux_send_text(tmux, "y");
    ASSERT_TRUE(shows("xy> t1.mu"));
    keys({"C-s"});
    ASSERT_TRUE(wait_until([&] { return file_text(path).starts_with("xy> t1.mu"); }, 10))
        << tmux_capture_text(tmux);
}

// Lines discarded after a save refused over another program's change leave
// that change shown, at every size the window takes: the page, its source and
// size, and the next edit, whose first Ctrl+S then writes at once.
TEST_F(Pagex_Screen, DiscardAfterARefusedSaveShowsTheFileOnDisk) {
    ASSERT_TRUE(start_client(80, 24));
    keys({"3", "N"});
    ASSERT_TRUE(shows("new page name"));
    tmux_send_text(tmux, "t6");
    keys({"Enter"});
    ASSERT_TRUE(shows("preview  (Tab focus)"));
    const std::string path = data + "/pages/t6.mu";
    tmux_send_text(tmux, "a");
    ASSERT_TRUE(shows("a> t6.mu"));
    keys({"C-s"});
    ASSERT_TRUE(shows("saved " + path));
    keys({"Enter"});
    tmux_send_text(tmux, "typed later");
    ASSERT_TRUE(shows("typed later"));
    std::ofstream(path + ".other") << "Another program's words\n";
    std::filesystem::rename(path + ".other", path);
    keys({"C-s"});
    ASSERT_TRUE(shows("not saved: the file changed on disk; Ctrl+S again overwrites it"));
    keys({"Escape"});
    ASSERT_TRUE(shows("Esc again discards"));
    keys({"Escape"});
    ASSERT_TRUE(shows("edit closed"));
    ASSERT_TRUE(shows("Another program's words"));
    // Its 24 bytes in the title.
    EXPECT_TRUE(shows(" 24B "));
    std::string screen = tmux_capture_text(tmux);
    EXPECT_EQ(screen.find("New page"), std::string::npos) << screen;
    // Laid out anew at other sizes, it is still the file's text.
    const std::pair<int, int> sizes[] = {{40, 22}, {40, 32}, {150, 28}, {80, 24}};
    for (const auto& size : sizes) {
        const int w = size.first;
        const int h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        tmux_resize(tmux, w, h);
        // Drawn anew when the box's bottom edge spans the new width.
        ASSERT_TRUE(wait_until([&] {
            screen = tmux_capture_text(tmux);
            const std::vector<std::size_t> columns = screen_line_columns(screen);
            std::istringstream lines(screen);
            std::size_t row = 0;
            bool redrawn = false;
            for (std::string line; std::getline(lines, line); ++row)
                redrawn = redrawn || (line.ends_with("\u2518") && row < columns.size() &&
                                      columns[row] == static_cast<std::size_t>(w));
            return redrawn && screen.find("Another program's words") != std::string::npos;
        }, 10)) << screen;
        EXPECT_EQ(screen.find("New page"), std::string::npos) << screen;
    }
    keys({"s"});
    ASSERT_TRUE(shows("[RAW]"));
    screen = tmux_capture_text(tmux);
    EXPECT_NE(screen.find("Another program's words"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("a> t6.mu"), std::string::npos) << screen;
    keys({"e"});
    ASSERT_TRUE(shows("preview  (Tab focus)"));
    tmux_send_text(tmux, "z");
    ASSERT_TRUE(shows("zAnother program's words"));
    keys({"C-s"});
    ASSERT_TRUE(shows("saved " + path));
    EXPECT_EQ(file_text(path), "zAnother program's words\n");
}

// Two long paths of one node that agree in their first 64 bytes, fetched in
// turn: the cache keeps both, and each copy opens with its own text.
TEST_F(Pagex_Screen, LongPathsOfOneNodeKeepTheirOwnCachedCopies) {
    const std::string name = std::string(60, 'L');
    std::ofstream(node_data + "/pages/" + name + "1.mu") << "Body of page one\n";
    std::ofstream(node_data + "/pages/" + name + "2.mu") << "Body of page two\n";
    ASSERT_TRUE(start_node());
    ASSERT_TRUE(start_client());
    open_url(node_hex + ":/page/" + name + "1.mu");
    ASSERT_TRUE(shows("Body of page one"));
    open_url(node_hex + ":/page/" + name + "2.mu");
    ASSERT_TRUE(shows("Body of page two"));
    keys({"c"});
    ASSERT_TRUE(shows("Page Cache   Enter open   c/Esc close"));
    ASSERT_TRUE(shows(node_hex.substr(0, 8) + "  /page/" + name + "1.mu"));
    ASSERT_TRUE(shows(node_hex.substr(0, 8) + "  /page/" + name + "2.mu"));
    keys({"Enter"});
    std::string first;
    ASSERT_TRUE(wait_until([&] {
        const std::string screen = tmux_capture_text(tmux);
        if (screen.find(name + "1.mu  [view]") != std::string::npos &&
            screen.find("Body of page one") != std::string::npos)
            first = "one";
        if (screen.find(name + "2.mu  [view]") != std::string::npos &&
            screen.find("Body of page two") != std::string::npos)
            first = "two";
        return !first.empty();
    }, 10)) << tmux_capture_text(tmux);
    keys({"c"});
    ASSERT_TRUE(shows("Page Cache   Enter open   c/Esc close"));
    keys({"Down", "Enter"});
    const std::string other = first == "one" ? "2.mu  [view]" : "1.mu  [view]";
    ASSERT_TRUE(shows(name + other));
    EXPECT_TRUE(shows(first == "one" ? "Body of page two" : "Body of page one"));
}

} // namespace
