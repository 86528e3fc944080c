/*
 * Tests the in-memory conversation collection, keyed by peer hash: finding and creating
 * conversations, adding messages and counting unread ones, marking them read, changing a message's
 * id and state by its position, and the name and label shown for a peer. Each test works on a
 * local Conversations started by conversations_init, and the bool results checked here mean that
 * something changed.
 */
#include "store/conversations.h"
#include "store/peer_directory.h"

#include "store_fixture.h"

namespace {

Stored_Message message(Message_Direction direction, Message_State state = Message_State::None) {
    Stored_Message m;
    m.direction = direction;
    m.state = state;
    m.content = "hi";
    return m;
}

} // namespace

TEST(Conversations, GetOrCreateAndAdd) {
    Conversations c;
    conversations_init(c);
    // An unknown peer gives -1 from both calls rather than 0, so absent and empty can be told
    // apart.
    EXPECT_EQ(conversations_find(c, hash_n(1)), -1);
    EXPECT_EQ(conversation_message_count(c, hash_n(1)), -1);
    conversations_get_or_create(c, hash_n(1), "Alice");
    Conversation& again = conversations_get_or_create(c, hash_n(1), "Other");
    EXPECT_EQ(again.name, "Alice");
    EXPECT_EQ(c.items.size(), 1u);

    // Adding to an unknown peer creates its conversation with the given name at the next index; an
    // outgoing message leaves unread at 0.
    conversations_add_message(c, hash_n(2), message(Message_Direction::Outgoing), "Bob");
    EXPECT_EQ(conversations_find(c, hash_n(2)), 1);
    EXPECT_EQ(c.items[1].name, "Bob");
    EXPECT_EQ(c.items[1].unread, 0);
    // An incoming message raises unread even though its state is already Read, and the name passed
    // for an existing conversation is not taken.
    conversations_add_message(c, hash_n(2),
                              message(Message_Direction::Incoming, Message_State::Read), "ignored");
    EXPECT_EQ(c.items[1].unread, 1);
    EXPECT_EQ(conversation_message_count(c, hash_n(2)), 2);
    conversations_destroy(c);
    EXPECT_TRUE(c.items.empty());
    conversations_init(c);
    EXPECT_TRUE(c.items.empty());
}

TEST(Conversations, MarkRead) {
    Conversations c;
    conversations_init(c);
    EXPECT_FALSE(conversations_mark_read(c, hash_n(1)));
    conversations_add_message(c, hash_n(1), message(Message_Direction::Incoming), "a");
    conversations_add_message(c, hash_n(1),
                              message(Message_Direction::Outgoing, Message_State::Sent), "a");
    // Only the incoming message becomes Read; the outgoing one keeps Sent. A second call finds
    // nothing to change and returns false.
    EXPECT_TRUE(conversations_mark_read(c, hash_n(1)));
    EXPECT_EQ(c.items[0].messages[0].state, Message_State::Read);
    EXPECT_EQ(c.items[0].messages[1].state, Message_State::Sent);
    EXPECT_EQ(c.items[0].unread, 0);
    EXPECT_FALSE(conversations_mark_read(c, hash_n(1)));

    conversations_add_message(c, hash_n(2), message(Message_Direction::Outgoing), "b");
    // Set by hand with no unread incoming message behind it: mark_read still reports a change and
    // zeroes the count.
    c.items[1].unread = 3;
    EXPECT_TRUE(conversations_mark_read(c, hash_n(2)));
    EXPECT_EQ(c.items[1].unread, 0);
}

TEST(Conversations, UpdateMessageByPosition) {
    Conversations c;
    conversations_init(c);
    conversations_add_message(c, hash_n(1),
                              message(Message_Direction::Outgoing, Message_State::Sending), "a");
    Digest id{};
    id[0] = 1;
    // Positions -1 and 1 fall outside the single message at 0, and hash_n(9) has no conversation,
    // so all three are refused.
    EXPECT_FALSE(conversations_update_message(c, hash_n(1), -1, id, Message_State::Sent));
    EXPECT_FALSE(conversations_update_message(c, hash_n(1), 1, id, Message_State::Sent));
    EXPECT_FALSE(conversations_update_message(c, hash_n(9), 0, id, Message_State::Sent));
    EXPECT_TRUE(conversations_update_message(c, hash_n(1), 0, id, Message_State::Sending));
    EXPECT_EQ(c.items[0].messages[0].id, id);
    EXPECT_FALSE(conversations_update_message(c, hash_n(1), 0, id, Message_State::Sending));
    // A new state alone still counts as a change.
    EXPECT_TRUE(conversations_update_message(c, hash_n(1), 0, Digest{}, Message_State::Failed));
    EXPECT_EQ(c.items[0].messages[0].id, id); // a zero id never erases a known one
    EXPECT_EQ(c.items[0].messages[0].state, Message_State::Failed);
}

TEST(Conversations, CustomNamesAndLabels) {
    Conversations c;
    conversations_init(c);
    Directory d;
    directory_init(d);
    EXPECT_FALSE(conversations_set_custom_name(c, hash_n(1), "x"));
    conversations_get_or_create(c, hash_n(1), "");
    // With no directory entry and no stored name, the label falls back to the peer hash in hex.
    EXPECT_EQ(conversation_label(d, c.items[0]), hash_hex(hash_n(1)));

    directory_upsert_at(d, hash_n(1), Hash{}, Peer_Kind::Lxmf, "", std::nullopt, 0, 1.0);
    c.items[0].name = "Stored";
    EXPECT_EQ(conversation_label(d, c.items[0]), "Stored"); // empty directory name passed over
    directory_upsert_at(d, hash_n(1), Hash{}, Peer_Kind::Lxmf, "Dir", std::nullopt, 0, 2.0);
    EXPECT_EQ(conversation_label(d, c.items[0]), "Dir");

    // Tab and newline each become a space; a custom name then outranks the directory name, which
    // outranks the stored name.
    EXPECT_TRUE(conversations_set_custom_name(c, hash_n(1), "my\tfriend\n"));
    EXPECT_EQ(c.items[0].custom_name, "my friend ");
    EXPECT_EQ(conversation_label(d, c.items[0]), "my friend ");
    // 70 characters are cut to 64, and an empty string clears the custom name.
    EXPECT_TRUE(conversations_set_custom_name(c, hash_n(1), std::string(70, 'x')));
    EXPECT_EQ(c.items[0].custom_name, std::string(64, 'x'));
    EXPECT_TRUE(conversations_set_custom_name(c, hash_n(1), ""));
    EXPECT_EQ(c.items[0].custom_name, "");
}
