// The search overlay: result kinds in source order, the limits, the
// matching rules, the directory sources with their duplicates, links that
// are never followed, and what Enter opens.
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/dispatch.h"
#include "app/page.h"
#include "app/page_files.h"
#include "app/search.h"
#include "app_fixture.h"
#include "store/page_cache.h"
#include "support/test_env.h"

namespace {

class Search_Test : public App_Test {
protected:
    // Every byte of the hash is `seed`, so seed 4 prints as 0404… in a peer row, and the query
    // "0303030303" reaches Carol's hash.
    Hash hash_of(uint8_t seed) {
        Hash h{};
        h.fill(seed);
        return h;
    }
    // The same hash is passed as both hashes, and `seen` is the time the peer was last seen, which
    // sets its place among the peer rows.
    void add_peer(uint8_t seed, const std::string& name, Peer_Kind kind, double seen) {
        directory_upsert_at(app->directory, hash_of(seed), hash_of(seed), kind, name, std::nullopt,
                            0, seen);
    }
    // Each call with the same seed adds to one conversation, which is what
    // `MessagesArrivingBetweenSearchesAreFound` relies on.
    void add_message(uint8_t seed, const std::string& name, const std::string& content, double time) {
        Stored_Message m;
        m.content = content;
        m.timestamp = time;
        conversations_add_message(app->conversations, hash_of(seed), m, name);
    }
    // The text "content of <name>" is what `EnterOpensWhatWasFound` later reads back as page
    // source and as a copied file.
    void touch(const std::string& dir, const std::string& name) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/" + name) << "content of " << name;
    }
    // The input is cleared before the query is set, so no earlier text stays in front of it. The
    // rows returned line up by index with `app->search_results`.
    std::vector<std::string> search(const std::string& query) {
        input_clear(app->search_input);
        app->search_input.text = query;
        search_refresh(*app);
        return app->search_list.items;
    }
    std::string data() { return app->config.data_dir; }
};

TEST_F(Search_Test, KindsInSourceOrder) {
    add_message(1, "Alice", "older greeting", 100);
    add_message(2, "Bob", "first line of apple\nsecond", 200);
    add_message(3, "Carol", "nothing here", 300);
    add_peer(4, "apple node", Peer_Kind::Node, 50);
    add_peer(5, "Apple Prop", Peer_Kind::Propagation, 60);
    touch(data() + "/pages", "apple.mu");
    touch(data() + "/files", "apple.txt");
    // Byte 48 of the snippet falls inside the second Arabic letter.
    const std::string dashes(44, '-');
    // The snippet is 45 bytes of dashes and space, then two-byte letters at bytes 45–46 and 47–48.
    // The expected row keeps only the first letter, so the cut backs off to the whole letter
    // before the split.
    add_message(6, "Dana", dashes + " \u0645\u0631\u062D\u0628\u0627", 10);

    // A query of spaces alone gives no rows. Each row starts with its kind's tag. Conversations
    // come newest first (Carol at 300, Bob at 200, Alice at 100), and the peer seen at 60 comes
    // before the one seen at 50.
    const struct {
        const char* query;
        std::vector<std::string> rows;
    } cases[] = {
        {"   ", {}},
        {"APPLE",
         {"[conv] Bob  | first line of apple", "[peer] Apple Prop  prop 0505050505050505  hops=?",
          "[peer] apple node  nomad 0404040404040404  hops=?", "[page] apple.mu", "[file] apple.txt"}},
        // A name match shows no snippet; newest conversation first.
        {"o", {"[conv] Carol", "[conv] Bob", "[conv] Alice  | older greeting", "[peer] Apple Prop  prop 0505050505050505  hops=?",
               "[peer] apple node  nomad 0404040404040404  hops=?"}},
        // Upper-case hex finds the lower-case hash.
        {"0303030303", {"[conv] Carol"}},
        {"zzz", {}},
        {"\u0645\u0631\u062D\u0628\u0627", {"[conv] Dana  | " + dashes + " \u0645"}},
    };
    // Both the drawn rows and the result list must agree on the count for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(search(c.query), c.rows);
        EXPECT_EQ(app->search_results.size(), c.rows.size());
    }
    // This reruns "APPLE" to inspect the results themselves. A page carries the URL "/page/" plus
    // its file name, and a file carries its full path under the data directory.
    search("APPLE");
    EXPECT_EQ(app->search_results[0].kind, Search_Result_Kind::Conversation);
    EXPECT_EQ(app->search_results[0].peer_hash, hash_of(2));
    EXPECT_EQ(app->search_results[1].kind, Search_Result_Kind::Peer);
    EXPECT_EQ(app->search_results[3].kind, Search_Result_Kind::Page);
    EXPECT_EQ(app->search_results[3].url, "/page/apple.mu");
    EXPECT_EQ(app->search_results[4].kind, Search_Result_Kind::File);
    EXPECT_EQ(app->search_results[4].path, data() + "/files/apple.txt");
}

TEST_F(Search_Test, MessagesArrivingBetweenSearchesAreFound) {
    add_message(1, "Alice", "first words", 100);
    EXPECT_EQ(search("kestrel"), std::vector<std::string>{});
    // Seed 1 again, so this message joins Alice's conversation rather than starting a new one.
    add_message(1, "Alice", "a kestrel flew by", 200);
    EXPECT_EQ(search("kestrel"), (std::vector<std::string>{"[conv] Alice  | a kestrel flew by"}));
    // The earliest message that holds the word gives the snippet.
    add_message(1, "Alice", "another kestrel", 300);
    EXPECT_EQ(search("KESTREL"), (std::vector<std::string>{"[conv] Alice  | a kestrel flew by"}));
    // A word across two messages is no match.
    EXPECT_EQ(search("by another"), std::vector<std::string>{});
}

TEST_F(Search_Test, MatchingRules) {
    const struct {
        const char* text;
        const char* needle;
        bool found;
    } cases[] = {
        {"Hello World", "world", true},  {"", "", false},          {"abc", "", true},
        {"ÉCOLE", "école", true},        {"ΑΘΗΝΑ", "αθηνα", true}, {"Москва", "москва", true},
        {"straße", "STRASSE", false},    {"a\xff" "B", "b", true}, {"x", "xy", false},
    };
    // An empty needle matches any text except an empty one. A case fold never turns one letter
    // into two, so "straße" misses "STRASSE". An invalid byte such as 0xFF is passed over, so "B"
    // still matches "b".
    for (const auto& c : cases) EXPECT_EQ(contains_fold(c.text, c.needle), c.found) << c.text;
    // ASCII and the accented capital are lowered, while the stray 0xFF byte comes out unchanged.
    EXPECT_EQ(fold_lower("AbÇ\xff"), "abç\xff");
    // A stray byte is kept as it is; a real U+FFFD and a cut rune stay apart.
    EXPECT_EQ(fold_lower("\xEF\xBF\xBD" "A\xEF\xBF" "B"), "\xEF\xBF\xBD" "a\xEF\xBF" "b");
}

// 250 peers plus one conversation all match "match", and the result list is cut to
// `SEARCH_MAX_RESULTS`. The conversation still leads, and the last row kept is a peer.
TEST_F(Search_Test, LimitOfTwoHundredConversationsFirst) {
    for (int i = 0; i < 250; ++i) {
        Hash h{};
        h[0] = static_cast<uint8_t>(i);
        h[1] = static_cast<uint8_t>(i >> 8);
        h[2] = 0xAA;
        directory_upsert_at(app->directory, h, h, Peer_Kind::Lxmf, "match peer", std::nullopt, 0, i);
    }
    add_message(1, "match conv", "x", 1);
    const std::vector<std::string> rows = search("match");
    ASSERT_EQ(rows.size(), SEARCH_MAX_RESULTS);
    EXPECT_EQ(rows[0], "[conv] match conv");
    EXPECT_EQ(app->search_results.back().kind, Search_Result_Kind::Peer);
}

// The same names placed in the data directory and in the set download directory must give one row
// each.
TEST_F(Search_Test, DirectoriesListRegularFilesOnceAndFollowNoLinks) {
    app->config.download_dir = root + "/downloads";
    const std::string downloads = root + "/downloads";
    touch(data() + "/pages", "same.mu");
    touch(downloads, "same.mu");
    touch(data() + "/files", "same.bin");
    touch(downloads, "same.bin");
    touch(downloads, "other.MU");
    // The page cache's files and a half-written file are not listed.
    touch(data() + "/pages", "cache.index");
    touch(data() + "/pages", page_cache_safe_name(Hash{}, "/page/same.mu"));
    touch(data() + "/pages", "same.mu.tmp");
    // A symbolic link to a file outside the pages folder, and a folder whose name ends in .mu,
    // must both be left out of the rows.
    touch(root, "secret.mu");
    symlink((root + "/secret.mu").c_str(), (data() + "/pages/same-link.mu").c_str());
    std::filesystem::create_directories(data() + "/pages/same-dir.mu");
    const std::vector<std::string> rows = search("same");
    EXPECT_EQ(rows, (std::vector<std::string>{"[page] same.mu", "[file] same.bin"}));
    // Of the two same.mu files, the row points at the one under the data directory's pages.
    EXPECT_EQ(app->search_results[0].path, data() + "/pages/same.mu");
    // other.MU, found in the download directory, counts as a page despite its upper-case
    // extension, and its URL keeps the case.
    EXPECT_EQ(search("other"), (std::vector<std::string>{"[page] other.MU"}));
    EXPECT_EQ(app->search_results[0].url, "/page/other.MU");

    // With the default download directory, nothing twice.
    app->config.download_dir.clear();
    // With no download directory set, the downloads folder is the one under the data directory,
    // which the pages and files here are not in, so the rows are the same as before.
    EXPECT_EQ(search("same"), (std::vector<std::string>{"[page] same.mu", "[file] same.bin"}));
}

TEST_F(Search_Test, EnterOpensWhatWasFound) {
    add_message(7, "Dora", "see you", 10);
    add_peer(8, "Node Eight", Peer_Kind::Node, 10);
    touch(data() + "/pages", "hello.mu");
    touch(data() + "/files", "notes.txt");
    app->tab = Tab::Guide;

    // The query is typed key by key through `app_dispatch`, as a user would type it. Enter must
    // then close the overlay and leave both the results and the input empty.
    const auto open = [&](const std::string& query) {
        search_open(*app);
        EXPECT_TRUE(app->search_active);
        for (const char c : query) app_dispatch(*app, rune(static_cast<unsigned char>(c)));
        app_dispatch(*app, key(Event_Kind::Enter));
        EXPECT_FALSE(app->search_active);
        EXPECT_TRUE(app->search_results.empty());
        EXPECT_EQ(input_text(app->search_input), "");
    };
    open("hello");
    EXPECT_EQ(app->tab, Tab::Page);
    EXPECT_EQ(app->page.page_path, "/page/hello.mu");
    EXPECT_EQ(app->page.local_path, data() + "/pages/hello.mu");
    EXPECT_EQ(app->page.source_text, "content of hello.mu");

    // A file is copied into the downloads folder under the data directory, and the status line
    // names the copy.
    open("notes");
    EXPECT_EQ(app->status_text, "saved " + data() + "/downloads/notes.txt");
    EXPECT_EQ(file_text(data() + "/downloads/notes.txt"), "content of notes.txt");
    // A file already in the download directory is not copied again.
    app->config.download_dir = root + "/dl";
    touch(root + "/dl", "only.bin");
    // The file already sits in the download directory, so it is only named in the status line.
    open("only");
    EXPECT_EQ(app->status_text, "already in downloads: " + root + "/dl/only.bin");

    // "node eight" matches "Node Eight" case-blind. A peer of kind `Node` opens the Network tab in
    // its Nomad view.
    open("node eight");
    EXPECT_EQ(app->tab, Tab::Network);
    EXPECT_EQ(app->net_view, Net_View::Nomad);

    // The words match the message text, not the name, and Enter opens the Conversations tab.
    open("see you");
    EXPECT_EQ(app->tab, Tab::Conversations);

    // Enter with nothing found only closes.
    open("nothing at all");
    EXPECT_EQ(app->tab, Tab::Conversations);
}

TEST_F(Search_Test, OverlayCleansPeerTextsAndSaysWhenNothingMatches) {
    add_peer(9, "evil\x1b[31mname", Peer_Kind::Lxmf, 1);
    Cell_Buffer buffer = buffer_create(80, 24);
    search_open(*app);
    draw_search_overlay(*app, buffer, Rect{0, 1, 80, 22});
    // The overlay is inset from the given area: x 0+2, y 1+1, width 80−4, height 22−2.
    EXPECT_EQ(app->search_rect, (Rect{2, 2, 76, 20}));
    std::string screen;
    for (int64_t y = 0; y < 24; ++y) screen += buffer_row_text(buffer, y) + "\n";
    EXPECT_NE(screen.find("type to search"), std::string::npos);
    EXPECT_NE(screen.find("Enter open   Esc close   Ctrl+F"), std::string::npos);

    app->search_input.text = "evil";
    search_refresh(*app);
    // A fresh buffer for each draw keeps text from the previous draw off the screen that is
    // checked.
    buffer = buffer_create(80, 24);
    draw_search_overlay(*app, buffer, Rect{0, 1, 80, 22});
    screen.clear();
    for (int64_t y = 0; y < 24; ++y) screen += buffer_row_text(buffer, y) + "\n";
    // The escape byte in the peer's name must not reach the screen, while the visible part of the
    // name stays.
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
    EXPECT_NE(screen.find("[peer] evil"), std::string::npos);

    app->search_input.text = "qqq";
    search_refresh(*app);
    buffer = buffer_create(80, 24);
    draw_search_overlay(*app, buffer, Rect{0, 1, 80, 22});
    // With nothing found, row 6 of the screen carries the message saying so.
    EXPECT_NE(buffer_row_text(buffer, 6).find("no matches"), std::string::npos);
}

} // namespace
