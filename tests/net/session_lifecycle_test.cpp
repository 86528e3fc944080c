// Creation, start, announcing and close of sessions on a fresh bus.
#include "bus_fixture.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "lxmf/identity.h"

namespace {

class Session_Lifecycle : public Bus_Test {};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Session_Lifecycle, FirstStartMakesTheIdentityAndGoesOnline) {
    Node a;
    a.config = node_config("a");
    ASSERT_FALSE(std::filesystem::exists(a.config.identity_path));
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", false));
    EXPECT_EQ(a.session.status_text, "offline");
    // Creation writes a new 64-byte identity file when none exists.
    EXPECT_EQ(std::filesystem::file_size(a.config.identity_path), 64u);
    EXPECT_EQ(a.session.event_count, 0);
    // Not open yet: a poll does nothing, not even an announce.
    session_poll(a.session, &a.directory, &a.conversations, &a.config, true);
    EXPECT_EQ(a.session.announces_sent, 0);
    ASSERT_TRUE(session_start(a.session));
    EXPECT_EQ(a.session.status_text, "online");
    EXPECT_EQ(a.session.announces_sent, 1);

    // The same identity is loaded again after a restart, with the router's name.
    const std::string hex = session_identity_hash_hex(a.session);
    session_set_display_name(a.session, "Renamed");
    // The restart loads the same identity file and keeps the display name that was set on the
    // router.
    ASSERT_TRUE(session_restart(a.session, a.config));
    EXPECT_EQ(session_identity_hash_hex(a.session), hex);
    EXPECT_EQ(a.session.router.display_name, "Renamed");
    EXPECT_EQ(a.session.status_text, "online");
    session_close(a.session);
    // A second close on a closed session must be harmless; afterwards node is null and the status
    // is empty.
    session_close(a.session);
    EXPECT_EQ(a.session.node, nullptr);
    EXPECT_TRUE(a.session.status_text.empty());
}

TEST_F(Session_Lifecycle, UnreadableIdentityFileIsKeptAndStopsCreation) {
    Node a;
    a.config = node_config("a");
    std::filesystem::create_directories(a.config.data_dir);
    // Five bytes cannot be a 64-byte identity. Creation fails and leaves the file as it was,
    // rather than replacing it with a new identity.
    std::ofstream(a.config.identity_path) << "short";
    EXPECT_FALSE(session_create(a.session, a.config, "Alice", false));
    EXPECT_EQ(a.session.status_text, "identity load failed " + a.config.identity_path);
    EXPECT_EQ(read_file(a.config.identity_path), "short");
    EXPECT_EQ(a.session.events[0].kind, Event_Error);
    EXPECT_EQ(a.session.node, nullptr);
    session_close(a.session);
}

TEST_F(Session_Lifecycle, CreationFailureTexts) {
    {
        // No identity file and a data folder that cannot be made.
        Node a;
        a.config = node_config("a");
        // A regular file named blocker makes root/blocker/data impossible to create as a
        // directory.
        std::ofstream(root + "/blocker") << "x";
        config_apply_cli_overrides(a.config, root + "/blocker/data", "", "");
        EXPECT_FALSE(session_create(a.session, a.config, "Alice", false));
        EXPECT_EQ(a.session.status_text, "could not create config dir");
    }
    {
        // Serving needs its folders.
        Node a;
        a.config = node_config("a");
        std::filesystem::create_directories(a.config.data_dir);
        // A regular file at pages stops the pages folder from being made, so serving cannot start.
        std::ofstream(a.config.data_dir + "/pages") << "x";
        EXPECT_FALSE(session_create(a.session, a.config, "Alice", true));
        EXPECT_EQ(a.session.status_text, "page server init failed");
    }
    {
        // A missing network configuration is reported; creation goes on.
        Node a;
        a.config = node_config("a");
        // The missing file becomes an error event and the status text, but the session is still
        // created.
        a.config.rns_config = root + "/nowhere.conf";
        EXPECT_TRUE(session_create(a.session, a.config, "Alice", false));
        EXPECT_EQ(a.session.status_text, "missing rns config " + root + "/nowhere.conf");
        EXPECT_EQ(a.session.events[0].kind, Event_Error);
    }
}

TEST_F(Session_Lifecycle, AnnounceIntervalFollowsTheSessionClock) {
    int64_t now = 5'000'000'000'000;
    Node a;
    a.config = node_config("a");
    // 29 s is below the accepted minimum and is replaced by 360 s (360'000'000'000 ns). 30 s is
    // kept as it is, and 0 also falls back to 360 s.
    a.config.announce_interval_sec = 29;
    // The clock is set before creation so every time the session stores comes from now.
    a.session.clock = [&] { return now; };
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", false));
    EXPECT_EQ(a.session.announce_interval_ns, 360'000'000'000);
    session_set_announce_interval(a.session, 30);
    EXPECT_EQ(a.session.announce_interval_ns, 30'000'000'000);
    session_set_announce_interval(a.session, 0);
    EXPECT_EQ(a.session.announce_interval_ns, 360'000'000'000);
    ASSERT_TRUE(session_start(a.session));
    EXPECT_EQ(a.session.last_announce_ns, now);

    // 359 s after start, the next announce is not yet due.
    now += 359'000'000'000;
    session_poll(a.session, &a.directory, &a.conversations, &a.config, true);
    EXPECT_EQ(a.session.announces_sent, 1);
    // At exactly 360 s the announce is due. A poll with false still skips it; the poll with true
    // sends it and stamps last_announce_ns with now.
    now += 1'000'000'000;
    session_poll(a.session, &a.directory, &a.conversations, &a.config, false);
    EXPECT_EQ(a.session.announces_sent, 1);
    session_poll(a.session, &a.directory, &a.conversations, &a.config, true);
    EXPECT_EQ(a.session.announces_sent, 2);
    EXPECT_EQ(a.session.last_announce_ns, now);
}

TEST_F(Session_Lifecycle, PollBufferHoldsTheLargestPayloadAndOneByteMore) {
    Node a;
    a.config = node_config("a");
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", false));
    ASSERT_NE(a.session.poll_buffer, nullptr);
    // The buffer holds 16 MiB plus one byte.
    EXPECT_EQ(session_poll_buffer(a.session).size(), 16u * 1024 * 1024 + 1);
}

TEST_F(Session_Lifecycle, PrivateFilesAreNotOfferedThroughALinkedPagesFolder) {
    Node a;
    a.config = node_config("a");
    std::filesystem::create_directories(a.config.data_dir);
    // pages is a link back to the data folder itself. Of the files seen through it, only the two
    // pages are offered; the config, peer store and its ".bad-1" copy are not.
    std::filesystem::create_directory_symlink(a.config.data_dir, a.config.data_dir + "/pages");
    std::ofstream(a.config.config_path) << "[client]\n";
    std::ofstream(a.config.data_dir + "/peers.msgpack") << "peers";
    std::ofstream(a.config.data_dir + "/peers.msgpack.bad-1") << "peers";
    std::ofstream(a.config.data_dir + "/about.mu") << ">About\n";
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", true));
    std::vector<std::string> offered;
    for (const Served_Item& item : a.session.page_server.items)
        offered.push_back(item.request_path);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"/page/about.mu", "/page/index.mu"}));
}

TEST_F(Session_Lifecycle, ServerFoldersAndDefaultIndex) {
    Node a;
    a.config = node_config("a");
    const std::string pages = a.config.data_dir + "/pages";
    ASSERT_TRUE(session_create(a.session, a.config, "Alice", true));
    EXPECT_TRUE(std::filesystem::is_directory(a.config.data_dir + "/files"));
    EXPECT_EQ(read_file(pages + "/index.mu"), std::string(DEFAULT_INDEX_PAGE));
    auto& server = a.session.page_server;
    ASSERT_EQ(server.items.size(), 1u);
    EXPECT_EQ(server.items[0].request_path, "/page/index.mu");
    // The recorded size is that of the default index, 72 bytes.
    EXPECT_EQ(server.items[0].size, static_cast<int64_t>(DEFAULT_INDEX_PAGE.size()));

    // An existing index is never overwritten; a new page shows after a rescan.
    std::ofstream(pages + "/index.mu") << ">Mine\n";
    std::ofstream(pages + "/about.mu") << ">About\n";
    // The rescan returns the new item count, 2, and leaves the edited index as it is.
    EXPECT_EQ(page_server_rescan(server), 2);
    EXPECT_EQ(read_file(pages + "/index.mu"), ">Mine\n");
    // The index is bounds-checked: with two items, 2 and -1 are refused. A valid removal deletes
    // the file and drops the item.
    EXPECT_FALSE(page_server_remove(server, 2));
    EXPECT_FALSE(page_server_remove(server, -1));
    const std::string removed = server.items[0].file_path;
    ASSERT_TRUE(page_server_remove(server, 0));
    EXPECT_FALSE(std::filesystem::exists(removed));
    EXPECT_EQ(server.items.size(), 1u);

    // A request marked by the library as not to be answered is left alone.
    Rns_Event flagged{};
    flagged.kind = 6;
    flagged.request_id_len = 16;
    flagged.request_flag = 1;
    std::memcpy(flagged.request_path, "/page/about.mu", 14);
    // A flagged request with a 16-byte id is not answered. The next one, unflagged but with an
    // empty id, is refused too, and neither is counted as served.
    EXPECT_FALSE(page_server_serve(server, a.session.node, flagged));
    flagged.request_flag = 0;
    flagged.request_id_len = 0;
    EXPECT_FALSE(page_server_serve(server, a.session.node, flagged));
    EXPECT_EQ(server.total_served, 0);

    // Serving off: nothing registered, nothing answered.
    Node b;
    b.config = node_config("b");
    ASSERT_TRUE(session_create(b.session, b.config, "Bob", false));
    // With serving off, the server is disabled, a rescan finds nothing, and even a well-formed
    // request is not answered.
    EXPECT_FALSE(b.session.page_server.enabled);
    EXPECT_EQ(page_server_rescan(b.session.page_server), 0);
    Rns_Event request{};
    request.kind = 6;
    request.request_id_len = 16;
    EXPECT_FALSE(page_server_serve(b.session.page_server, b.session.node, request));
}

} // namespace
