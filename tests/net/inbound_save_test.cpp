// Received messages saved once per poll pass, and saves that fail: reported,
// kept in memory, and tried again with the next message and on a timer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/message.h"
#include "lxmf/router.h"
#include "net/conversation_saves.h"
#include "net/inbound.h"
#include "net/session.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/conversations.h"
#include "store/peer_directory.h"

namespace {

class Inbound_Saves : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qel-saves-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        config = config_default();
        config_apply_cli_overrides(config, root + "/data", "", "");
        ASSERT_TRUE(identity_generate(own));
        ASSERT_TRUE(identity_generate(peer));
        s.identity = own;
        s.clock = [this] { return now; };
        router_init(s.router, own, "Me");
        directory_init(d);
        conversations_init(c);
        own_delivery = delivery_destination_hash(own.hash);
        folder = conversations_dir(config) + "/" + hash_hex(delivery_destination_hash(peer.hash));
    }
    void TearDown() override {
        router_destroy(s.router);
        directory_destroy(d);
        conversations_destroy(c);
        config_destroy_strings(config);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // One message from the peer, as a link delivers it.
    void receive(const std::string& content) {
        Lxmf_Message m;
        message_init(m);
        m.destination_hash = own_delivery;
        m.content = content;
        ASSERT_TRUE(message_pack(m, &peer, 0, {}));
        payload = m.packed;
        message_destroy(m);
        Rns_Event e{};
        e.kind = 4;
        e.payload = payload.data();
        e.payload_len = payload.size();
        e.payload_cap = payload.size();
        session_handle_event(s, e, &d, &c, &config);
    }
    // The end of a poll pass.
    std::vector<Session_Event> pass_ends() {
        session_save_conversations(s, &d, &c, &config);
        std::vector<Session_Event> out(SESSION_EVENT_CAPACITY);
        out.resize(session_events_drain(s, out));
        std::erase_if(out, [](const Session_Event& e) { return e.kind != Event_Error; });
        return out;
    }
    std::size_t on_disk() {
        Conversations loaded;
        conversations_load(loaded, config);
        return loaded.items.empty() ? 0 : loaded.items[0].messages.size();
    }
    // A file where the conversation's folder belongs: every save fails.
    void block() {
        std::filesystem::remove_all(folder);
        std::ofstream(folder) << "in the way";
    }
    void unblock() { std::filesystem::remove(folder); }

    std::string root;
    Config config;
    Session s;
    Directory d;
    Conversations c;
    Lxmf_Identity own{}, peer{};
    Hash own_delivery{};
    std::string folder;
    std::vector<uint8_t> payload;
    int64_t now = 1'000'000'000;
};

TEST_F(Inbound_Saves, APassSavesAllItsMessages) {
    for (int i = 0; i < 5; ++i) receive("burst " + std::to_string(i));
    EXPECT_TRUE(pass_ends().empty());
    EXPECT_EQ(on_disk(), 5u);
    EXPECT_FALSE(c.items[0].unsaved);
}

TEST_F(Inbound_Saves, AFailedSaveIsReportedKeptAndRetried) {
    receive("saved");
    ASSERT_TRUE(pass_ends().empty());
    block();
    receive("held in memory");
    std::vector<Session_Event> errors = pass_ends();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.starts_with("could not save conversation with " +
                                           hash_hex(delivery_destination_hash(peer.hash)) + ": "))
        << errors[0].text;
    EXPECT_EQ(c.items[0].messages.size(), 2u);
    EXPECT_TRUE(c.items[0].unsaved);

    // Not asked again on every pass, only on the timer, and with the next
    // message at once; the tries that fail again are not said again, while
    // the status keeps saying the failure.
    now += SAVE_RETRY_NS - 1;
    EXPECT_TRUE(pass_ends().empty());
    now += 1;
    EXPECT_TRUE(pass_ends().empty());
    receive("another");
    EXPECT_TRUE(pass_ends().empty());
    EXPECT_EQ(s.status_text, errors[0].text);

    // Room again: the timer saves everything without a new message, and the
    // end of the failure is said with the count of tries since it began.
    unblock();
    EXPECT_TRUE(pass_ends().empty()); // the timer has not run out yet
    EXPECT_FALSE(std::filesystem::exists(folder));
    now += SAVE_RETRY_NS;
    EXPECT_TRUE(pass_ends().empty());
    EXPECT_EQ(on_disk(), 3u);
    EXPECT_FALSE(c.items[0].unsaved);
    EXPECT_EQ(s.status_text, "conversations saved after 3 retries");

    // A later failure is a new one, said again.
    block();
    receive("held again");
    EXPECT_EQ(pass_ends().size(), 1u);
}

TEST_F(Inbound_Saves, SeveralFailedConversationsAreCounted) {
    conversations_get_or_create(c, Hash{}, "other"); // new, so not saved yet
    std::filesystem::create_directories(config.data_dir);
    std::ofstream(conversations_dir(config)) << "in the way";
    receive("x");
    std::vector<Session_Event> errors = pass_ends();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.starts_with("could not save 2 conversations: ")) << errors[0].text;
}

} // namespace
