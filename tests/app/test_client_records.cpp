// The records the client and the daemon write back as they save and quit:
// a conversation is written only when it holds something its file lacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "app/client_data.h"
#include "store/config.h"
#include "store/conversation_file.h"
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

} // namespace
