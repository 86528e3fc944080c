// The records the client and the daemon write back as they save and quit:
// a conversation is written only when it holds something its file lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app/client_data.h"
#include "store/config.h"
#include "store/conversation_file.h"
#include "store/conversation_watch.h"
#include "store/file_read.h"
#include "store/path.h"

namespace {

Hash peer_of(uint8_t byte) {
    Hash h;
    h.fill(byte);
    return h;
}

class Client_Records : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-records-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        config = config_default();
        config_apply_cli_overrides(config, root + "/data", "", "");
        // Two conversations written long ago by an earlier run.
        Conversations seed;
        conversations_init(seed);
        for (uint8_t byte : {uint8_t{1}, uint8_t{2}}) {
            Stored_Message m;
            m.id.fill(static_cast<uint8_t>(0x10 + byte));
            m.content = "hello " + std::to_string(byte);
            m.timestamp = 1700000000;
            m.state = Message_State::Delivered;
            conversations_add_message(seed, peer_of(byte), m, "Peer");
            ASSERT_TRUE(conversations_save_peer(seed, config, peer_of(byte)));
            const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, file(byte).c_str(), old, 0), 0);
        }
        conversations_destroy(seed);
        directory_init(directory);
        load(conversations);
    }
    void TearDown() override {
        conversations_destroy(conversations);
        directory_destroy(directory);
        config_destroy_strings(config);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::string file(uint8_t byte) const {
        return path_join({conversations_dir(config), hash_hex(peer_of(byte)), "messages.msgpack"});
    }
    void load(Conversations& into) {
        conversations_init(into);
        ASSERT_TRUE(conversations_load(into, config));
    }
    std::vector<std::string> save() { return client_records_save(directory, conversations, config); }
    bool unchanged(uint8_t byte, const File_Stamp& before) {
        return file_stamp_equal(file_stamp_of(file(byte)), before);
    }

    std::string root;
    Config config;
    Directory directory;
    Conversations conversations;
};

TEST_F(Client_Records, SavingWritesOnlyTheConversationsThatChanged) {
    const File_Stamp one = file_stamp_of(file(1));
    const File_Stamp two = file_stamp_of(file(2));
    ASSERT_TRUE(one.valid && two.valid);

    // Idle: the periodic save and the one at quit leave every file alone, so
    // its write time still tells when its messages came.
    for (int pass = 0; pass < 2; ++pass) EXPECT_TRUE(save().empty());
    EXPECT_TRUE(unchanged(1, one));
    EXPECT_TRUE(unchanged(2, two));

    // A read mark is a change: that conversation alone is written.
    ASSERT_TRUE(conversations_mark_read(conversations, peer_of(1)));
    EXPECT_TRUE(save().empty());
    EXPECT_FALSE(unchanged(1, one));
    EXPECT_TRUE(unchanged(2, two));
    Conversations after;
    load(after);
    const int64_t i = conversations_find(after, peer_of(1));
    ASSERT_GE(i, 0);
    EXPECT_EQ(after.items[static_cast<std::size_t>(i)].unread, 0);
    EXPECT_EQ(after.items[static_cast<std::size_t>(i)].messages[0].state, Message_State::Read);
    conversations_destroy(after);
}

TEST_F(Client_Records, WhatAnotherProcessWroteMeanwhileIsKept) {
    // The other process (client or daemon on the same data directory) adds a
    // message; this one, idle, does not write over it, and its own later
    // change is merged with it.
    Conversations other;
    load(other);
    Stored_Message m;
    m.id.fill(0x77);
    m.content = "from the other process";
    m.timestamp = 1700000100;
    conversations_add_message(other, peer_of(2), m, "Peer");
    ASSERT_TRUE(conversations_save_peer(other, config, peer_of(2)));
    conversations_destroy(other);

    EXPECT_TRUE(save().empty());
    ASSERT_TRUE(conversations_set_custom_name(conversations, peer_of(2), "Bea"));
    EXPECT_TRUE(save().empty());

    Conversations after;
    load(after);
    const int64_t i = conversations_find(after, peer_of(2));
    ASSERT_GE(i, 0);
    const Conversation& c = after.items[static_cast<std::size_t>(i)];
    EXPECT_EQ(c.custom_name, "Bea");
    ASSERT_EQ(c.messages.size(), 2u);
    EXPECT_EQ(c.messages[1].content, "from the other process");
    EXPECT_EQ(c.unread, 2);
    conversations_destroy(after);
}

// The daemon or a listener on the same data directory stores messages while
// the client runs: the client takes in what they wrote, as a save would
// merge it, without writing anything itself.
TEST_F(Client_Records, WhatAnotherProcessStoresIsTakenInWithoutWriting) {
    Conversations other;
    load(other);
    Stored_Message m;
    m.id.fill(0x77);
    m.content = "stored by the other process";
    m.timestamp = 1700000100;
    m.state = Message_State::Delivered;
    conversations_add_message(other, peer_of(2), m, "Peer");
    m.id.fill(0x78);
    conversations_add_message(other, peer_of(3), m, "Newcomer");
    ASSERT_TRUE(conversations_mark_read(other, peer_of(1)));
    ASSERT_TRUE(conversations_save_unsaved(other, config));
    conversations_destroy(other);

    Conversation_Watch watch;
    std::vector<Hash> taken = conversations_take_changes(conversations, config, watch);
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<Hash>{peer_of(1), peer_of(2), peer_of(3)}));
    const auto at = [&](uint8_t byte) -> const Conversation& {
        const int64_t i = conversations_find(conversations, peer_of(byte));
        EXPECT_GE(i, 0);
        return conversations.items[static_cast<std::size_t>(std::max<int64_t>(i, 0))];
    };
    EXPECT_EQ(at(1).messages[0].state, Message_State::Read);
    EXPECT_EQ(at(1).unread, 0);
    // Added after what was held, which keeps its place.
    ASSERT_EQ(at(2).messages.size(), 2u);
    EXPECT_EQ(at(2).messages[0].content, "hello 2");
    EXPECT_EQ(at(2).messages[1].content, "stored by the other process");
    EXPECT_EQ(at(2).unread, 2);
    ASSERT_EQ(at(3).messages.size(), 1u);
    EXPECT_EQ(at(3).name, "Newcomer");

    // Nothing more to take, and nothing to write back.
    const File_Stamp stamps[] = {file_stamp_of(file(1)), file_stamp_of(file(2)),
                                 file_stamp_of(file(3))};
    EXPECT_TRUE(conversations_take_changes(conversations, config, watch).empty());
    EXPECT_TRUE(save().empty());
    for (uint8_t byte : {uint8_t{1}, uint8_t{2}, uint8_t{3}})
        EXPECT_TRUE(unchanged(byte, stamps[byte - 1])) << int(byte);

    // A file that cannot be decoded is left where it is, for the next save to
    // keep aside, and is not read again until it changes.
    std::ofstream(file(2), std::ios::trunc) << "not a conversation";
    EXPECT_TRUE(conversations_take_changes(conversations, config, watch).empty());
    ASSERT_EQ(watch.refused.size(), 1u);
    EXPECT_TRUE(file_stamp_equal(watch.refused[0].second, file_stamp_of(file(2))));
    EXPECT_TRUE(conversations_take_changes(conversations, config, watch).empty());
    EXPECT_EQ(at(2).messages.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(file(2)));
}

} // namespace

namespace {

// A look learns of a change from notices of the folders it watches: what
// another process stores after the first look is taken in at the next one,
// however the file or its folder came to change.
TEST_F(Client_Records, WhatAnotherProcessStoresLaterIsTakenInAtTheNextLook) {
    Conversation_Watch watch;
    EXPECT_TRUE(conversations_take_changes(conversations, config, watch).empty());
    uint8_t serial = 0;
    const auto store = [&](uint8_t byte) {
        Conversations other;
        load(other);
        Stored_Message m;
        m.id.fill(static_cast<uint8_t>(0x80 + ++serial));
        m.content = "later " + std::to_string(serial);
        m.timestamp = 1700000200 + serial;
        conversations_add_message(other, peer_of(byte), m, "Peer");
        ASSERT_TRUE(conversations_save_unsaved(other, config));
        conversations_destroy(other);
    };
    const auto messages = [&](uint8_t byte) {
        const int64_t i = conversations_find(conversations, peer_of(byte));
        return i < 0 ? 0u : conversations.items[static_cast<std::size_t>(i)].messages.size();
    };
    const struct {
        const char* change;
        uint8_t peer;
        std::function<void()> make;
    } cases[] = {
        {"a file replaced", 1, [&] { store(1); }},
        {"a new peer's folder", 4, [&] { store(4); }},
        {"a folder removed and made again", 2,
         [&] {
             std::filesystem::remove_all(std::filesystem::path(file(2)).parent_path());
             EXPECT_TRUE(conversations_take_changes(conversations, config, watch).empty());
             store(2);
         }},
        {"a file written in place", 1,
         [&] {
             Conversations other;
             load(other);
             Stored_Message m;
             m.content = "written in place";
             m.timestamp = 1700000300;
             conversations_add_message(other, peer_of(1), m, "Peer");
             const std::vector<uint8_t> bytes =
                 conversation_encode(other.items[static_cast<std::size_t>(
                     conversations_find(other, peer_of(1)))]);
             std::ofstream(file(1), std::ios::binary | std::ios::in | std::ios::out)
                 .write(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
             conversations_destroy(other);
         }},
    };
    for (const auto& c : cases) {
        const std::size_t before = messages(c.peer);
        c.make();
        EXPECT_EQ(conversations_take_changes(conversations, config, watch),
                  std::vector<Hash>{peer_of(c.peer)})
            << c.change;
        EXPECT_EQ(messages(c.peer), before + 1) << c.change;
        EXPECT_TRUE(conversations_take_changes(conversations, config, watch).empty()) << c.change;
    }
}

} // namespace
