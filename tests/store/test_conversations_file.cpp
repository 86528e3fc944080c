/*
 * Tests the per-peer conversation files under conversations_dir: a folder named by the peer hash
 * in lower-case hex, holding messages.msgpack. Conversation_Files builds msgpack values by hand
 * for conversations_decode_file, or writes files and runs conversations_load and the save calls,
 * checking older layouts and refusals, per-element message rules, undecodable files kept aside as
 * messages.msgpack.bad- copies, non-files and links in the way, upper-case twin folders, file
 * modes and the unsaved mark. Two_Stores loads two collections on one directory, as two processes
 * would, and checks how each save merges in the other's messages, states, send claims and time
 * order.
 */
#include "lxmf/msgpack.h"
#include "store/conversation_file.h"
#include "store/file_read.h"
#include "store/send_claim.h"

#include "store_fixture.h"

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

// A default-built value stands for msgpack nil in the cases below.
Msgpack_Value nil() {
    return Msgpack_Value{};
}
Msgpack_Value boolean(bool b) {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Bool;
    v.bool_value = b;
    return v;
}
Msgpack_Value array_of(std::vector<Msgpack_Value> items) {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Array;
    v.array_items = std::move(items);
    return v;
}
// Hand-built values pass through the library writer, so the decoder is fed real encoded bytes.
std::vector<uint8_t> encode_value(const Msgpack_Value& v) {
    Msgpack_Writer w;
    writer_init(w);
    write_value(w, v);
    return w.bytes;
}
Msgpack_Value map_value() {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Map;
    return v;
}
Msgpack_Value bin(const Hash& h) {
    return value_of_bin(h);
}

// A message element of the given length (at least 9) with recognisable values.
Msgpack_Value message_value(std::size_t length, std::string content = "text") {
    // Positions as the tests below read them: 0 id of 32 bytes, 1 direction, 2 title, 3 content, 4
    // timestamp, 5 method, 6 verified, 7 stamped, 8 hops, 9 state, 10 reply-to of 32 bytes.
    std::vector<Msgpack_Value> items = {value_of_bin(std::vector<uint8_t>(32, 0x11)),
                                        value_of_uint(1),
                                        value_of_str("title"),
                                        value_of_str(content),
                                        value_of_uint(1700000000),
                                        value_of_uint(2),
                                        boolean(true),
                                        boolean(false),
                                        value_of_uint(3),
                                        value_of_uint(4),
                                        value_of_bin(std::vector<uint8_t>(32, 0x22))};
    // Resizing drops the trailing fields: length 10 ends before reply-to, 9 after hops, 8 after
    // stamped.
    items.resize(length);
    return array_of(std::move(items));
}

// Incoming and Delivered, with every id byte set to id_byte; the half second in the timestamp
// checks that fractions survive a save.
Stored_Message sample_message(uint8_t id_byte, std::string content) {
    Stored_Message m;
    m.id.fill(id_byte);
    m.direction = Message_Direction::Incoming;
    m.content = std::move(content);
    m.title = "t";
    m.timestamp = 1700000000.5;
    m.method = Direct;
    m.state = Message_State::Delivered;
    return m;
}

class Conversation_Files : public Store_Test {
protected:
    // The folder name is the lower-case hex of the hash; the upper-case tests build their twin
    // names from it.
    std::string folder(const Hash& peer) {
        return conversations_dir(config) + "/" + hash_hex(peer);
    }
    std::string file(const Hash& peer) { return folder(peer) + "/messages.msgpack"; }
    // The peer passed is the one the file is read for; layouts that carry a hash are checked
    // against it.
    bool decode(const Msgpack_Value& v, const Hash& peer = hash_n(1)) {
        return conversations_decode_file(c, peer, encode_value(v));
    }
    Conversations c;
};

} // namespace

// 29 bytes are 4 before the hash, its 16 and 9 after; any change in field order or integer width
// changes these bytes and fails here.
TEST_F(Conversation_Files, EmptyConversationBytes) {
    Conversation conv;
    conv.peer_hash = hash_of(0x40);
    conv.name = "Alice";
    std::vector<uint8_t> expected = {0x96, 0x03, 0xc4, 0x10};
    expected.insert(expected.end(), conv.peer_hash.begin(), conv.peer_hash.end());
    expected.insert(expected.end(), {0xa5, 'A', 'l', 'i', 'c', 'e', 0x00, 0xa0, 0x90});
    EXPECT_EQ(conversation_encode(conv), expected);
    EXPECT_EQ(expected.size(), 29u);
}

TEST_F(Conversation_Files, SaveAndLoadRoundTrip) {
    conversations_init(c);
    Stored_Message a = sample_message(0x01, "hello\nworld");
    a.has_reply_to = true;
    a.reply_to.fill(0x09);
    a.hops = 7;
    a.verified = true;
    a.stamped = true;
    Stored_Message b = sample_message(0x00, "unsent");
    b.direction = Message_Direction::Outgoing;
    b.state = Message_State::Failed;
    b.method = Paper;
    conversations_add_message(c, hash_n(1), a, "Alice");
    conversations_add_message(c, hash_n(1), b, "Alice");
    conversations_set_custom_name(c, hash_n(1), "Ally");
    // Nothing is created before the first save; the save makes the folders on its way.
    EXPECT_FALSE(exists(conversations_dir(config)));
    ASSERT_TRUE(conversations_save_all(c, config));
    // The save leaves no temporary file beside the real one.
    EXPECT_FALSE(exists(file(hash_n(1)) + ".tmp"));

    Conversations loaded;
    ASSERT_TRUE(conversations_load(loaded, config));
    ASSERT_EQ(loaded.items.size(), 1u);
    const Conversation& l = loaded.items[0];
    EXPECT_EQ(l.name, "Alice");
    EXPECT_EQ(l.custom_name, "Ally");
    // Only the incoming message counted; the count is read back as stored, not recounted.
    EXPECT_EQ(l.unread, 1);
    ASSERT_EQ(l.messages.size(), 2u);
    for (std::size_t i = 0; i < 2; i++) {
        const Stored_Message& x = c.items[0].messages[i];
        const Stored_Message& y = l.messages[i];
        EXPECT_EQ(x.id, y.id);
        EXPECT_EQ(x.direction, y.direction);
        EXPECT_EQ(x.title, y.title);
        EXPECT_EQ(x.content, y.content);
        EXPECT_EQ(x.timestamp, y.timestamp);
        EXPECT_EQ(x.method, y.method);
        EXPECT_EQ(x.verified, y.verified);
        EXPECT_EQ(x.stamped, y.stamped);
        EXPECT_EQ(x.hops, y.hops);
        EXPECT_EQ(x.state, y.state);
        EXPECT_EQ(x.has_reply_to, y.has_reply_to);
        EXPECT_EQ(x.reply_to, y.reply_to);
    }
    // Saving what was loaded gives the same bytes.
    std::string before = read_file(file(hash_n(1)));
    // Decoding loses nothing and encoding is repeatable, so resaving a loaded conversation gives
    // the same bytes.
    ASSERT_TRUE(conversations_save_peer(loaded, config, hash_n(1)));
    EXPECT_EQ(read_file(file(hash_n(1))), before);
}

TEST_F(Conversation_Files, MessagesReadFromAFileWereReceivedByItsWriteTime) {
    conversations_init(c);
    Stored_Message far = sample_message(0x01, "from the far future");
    far.timestamp = 2e11;
    ASSERT_TRUE(conversations_add_and_save(c, config, hash_n(1), far, "Alice"));
    // Access and modification times are both set to 1700000000 s and 500000000 ns, making the
    // file's write time 1700000000.5.
    const timespec written[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file(hash_n(1)).c_str(), written, 0), 0);

    Conversations loaded;
    ASSERT_TRUE(conversations_load(loaded, config));
    ASSERT_EQ(loaded.items.size(), 1u);
    // received comes from the file's time, not from the message's own timestamp, which stays at
    // its far-future 2e11.
    EXPECT_EQ(loaded.items[0].messages[0].received, 1700000000.5);
    EXPECT_EQ(loaded.items[0].messages[0].timestamp, 2e11);

    // One another process wrote since: taken in with that file's time.
    ASSERT_TRUE(conversations_add_and_save(loaded, config, hash_n(1), sample_message(0x02, "b"),
                                           "Alice"));
    // loaded has saved a second message that c has never seen; the file's time is then set 100 s
    // later.
    const timespec later[2] = {{1700000100, 0}, {1700000100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file(hash_n(1)).c_str(), later, 0), 0);
    // c's save first reads the file and takes in the other's message, marking it received at the
    // file's time, 1700000100.
    ASSERT_TRUE(conversations_save_peer(c, config, hash_n(1)));
    ASSERT_EQ(c.items[0].messages.size(), 2u);
    // Older than the far one, so before it.
    EXPECT_EQ(c.items[0].messages[0].content, "b");
    EXPECT_EQ(c.items[0].messages[0].received, 1700000100.0);
    conversations_destroy(loaded);
}

// taken is what decode should return; the other fields are what the single conversation should
// then hold.
TEST_F(Conversation_Files, OlderFormsAndRefusals) {
    struct Case {
        const char* what;
        Msgpack_Value file;
        bool taken;
        std::string name;
        int64_t unread;
        std::string custom;
        std::size_t messages;
    };
    Hash me = hash_n(1);
    Msgpack_Value one = array_of({message_value(11)});
    // Four or five elements without an integer version in front are legacy; a v1 hash may be nil
    // but must match when present; v2 and v3 need a matching hash; a five-element v3 has no custom
    // name; a v2 keeps its custom name at 4 and messages at 5 and ignores later elements. Versions
    // 0 and 4, three elements, a non-array message list and a top-level map are refused. An unread
    // of -1 is kept as stored, ESC and BEL in names become spaces, and an empty stored name loads
    // as the peer hash in hex.
    const Case cases[] = {
        {"legacy 4", array_of({value_of_str("x"), value_of_str("Bob"), value_of_uint(2), one}),
         true, "Bob", 2, "", 1},
        {"legacy 5, element 0 not an integer",
         array_of({nil(), value_of_str("Bob"), value_of_uint(2), one, value_of_uint(9)}), true,
         "Bob", 2, "", 1},
        {"v1 without hash",
         array_of({value_of_uint(1), nil(), value_of_str("V1"), value_of_uint(0), one}), true, "V1",
         0, "", 1},
        {"v1 of another peer",
         array_of({value_of_uint(1), bin(hash_n(2)), value_of_str("V1"), value_of_uint(0), one}),
         false, "", 0, "", 0},
        {"v2 without hash",
         array_of({value_of_uint(2), nil(), value_of_str("V2"), value_of_uint(0), one}), false, "",
         0, "", 0},
        {"v3 of another peer",
         array_of({value_of_uint(3), bin(hash_n(2)), value_of_str("x"), value_of_uint(0),
                   value_of_str(""), one}),
         false, "", 0, "", 0},
        {"v3 with 5 elements",
         array_of({value_of_uint(3), bin(me), value_of_str("V3"), value_of_int(-1), one}), true,
         "V3", -1, "", 1},
        {"v2 with custom name",
         array_of({value_of_uint(2), bin(me), value_of_str("V2"), value_of_uint(1),
                   value_of_str("Custom\x1b"), one, value_of_str("ignored")}),
         true, "V2", 1, "Custom ", 1},
        {"version 4",
         array_of({value_of_uint(4), bin(me), value_of_str("x"), value_of_uint(0), one}), false, "",
         0, "", 0},
        {"version 0",
         array_of({value_of_uint(0), bin(me), value_of_str("x"), value_of_uint(0), one}), false, "",
         0, "", 0},
        {"three elements", array_of({value_of_str("x"), value_of_uint(0), one}), false, "", 0, "",
         0},
        {"messages not an array",
         array_of({value_of_uint(3), bin(me), value_of_str("x"), value_of_uint(0), value_of_str(""),
                   value_of_uint(5)}),
         false, "", 0, "", 0},
        {"a map", map_value(), false, "", 0, "", 0},
        {"empty name and terminal codes in names",
         array_of({value_of_uint(3), bin(me), value_of_str(""), value_of_uint(0),
                   value_of_str("\x1b]2;x\x07"), one}),
         true, hash_hex(me), 0, " ]2;x ", 1},
        {"escape in name",
         array_of({value_of_uint(3), bin(me), value_of_str("\x1b[1mB"), value_of_uint(0),
                   value_of_str(""), one}),
         true, " [1mB", 0, "", 1},
    };
    for (const Case& k : cases) {
        // Each case starts from an empty collection, so a refused file must leave it empty.
        conversations_init(c);
        EXPECT_EQ(decode(k.file), k.taken) << k.what;
        if (!k.taken) {
            EXPECT_TRUE(c.items.empty()) << k.what;
            continue;
        }
        ASSERT_EQ(c.items.size(), 1u) << k.what;
        EXPECT_EQ(c.items[0].name, k.name) << k.what;
        EXPECT_EQ(c.items[0].unread, k.unread) << k.what;
        EXPECT_EQ(c.items[0].custom_name, k.custom) << k.what;
        EXPECT_EQ(c.items[0].messages.size(), k.messages) << k.what;
    }
    // Damaged bytes are refused too.
    conversations_init(c);
    // Dropping the final byte cuts off the encoded value, and the decode must refuse it.
    std::vector<uint8_t> truncated = encode_value(cases[0].file);
    truncated.pop_back();
    EXPECT_FALSE(conversations_decode_file(c, me, truncated));
    // A six-byte input is refused as well, and neither attempt adds a conversation.
    EXPECT_FALSE(conversations_decode_file(c, me, std::vector<uint8_t>{0x94, 0xca, 0, 0, 0, 0}));
    EXPECT_TRUE(c.items.empty());
}

TEST_F(Conversation_Files, MessageElementRules) {
    conversations_init(c);
    // The list holds five elements, nine, eight, odd, low and a bare integer; eight lacks hops and
    // the integer is no array, so both are dropped and three remain.
    Msgpack_Value nine = message_value(9);
    Msgpack_Value eight = message_value(8);
    Msgpack_Value odd = message_value(11);
    odd.array_items[1] = value_of_uint(2);                                  // direction 2
    odd.array_items[2] = value_of_bin(std::vector<uint8_t>{'b', 'i', 'n'}); // title as bin
    odd.array_items[3] = value_of_uint(5);                                  // content as int
    odd.array_items[5] = value_of_uint(258);                                // method
    odd.array_items[6] = value_of_uint(1);                                  // verified not a bool
    odd.array_items[9] = value_of_uint(9);                                  // state
    odd.array_items[10] = value_of_bin(std::vector<uint8_t>{1, 2}); // reply-to of the wrong size
    Msgpack_Value low = message_value(10);
    low.array_items[9] = value_of_int(-2);
    low.array_items[0] = value_of_bin(std::vector<uint8_t>{1}); // id of the wrong size
    ASSERT_TRUE(
        decode(array_of({value_of_uint(3), bin(hash_n(1)), value_of_str("n"), value_of_uint(0),
                         value_of_str(""), array_of({nine, eight, odd, low, value_of_uint(1)})})));
    const std::vector<Stored_Message>& m = c.items[0].messages;
    ASSERT_EQ(m.size(), 3u);
    // nine has no state field, so it reads as None; direction 1 reads as Outgoing.
    EXPECT_EQ(m[0].state, Message_State::None);
    EXPECT_FALSE(m[0].has_reply_to);
    EXPECT_EQ(m[0].direction, Message_Direction::Outgoing);
    EXPECT_EQ(m[0].timestamp, 1700000000.0);
    EXPECT_TRUE(m[0].verified);
    EXPECT_EQ(m[0].hops, 3);
    // For odd the test expects direction 2 as Incoming, a bin title taken as text, an integer
    // content read as empty, method 258 kept as its low byte 2, an integer 1 not taken as true,
    // state 9 read as Read and a 2-byte reply-to dropped.
    EXPECT_EQ(m[1].direction, Message_Direction::Incoming);
    EXPECT_EQ(m[1].title, "bin");
    EXPECT_EQ(m[1].content, "");
    EXPECT_EQ(m[1].method, 2);
    EXPECT_FALSE(m[1].verified);
    EXPECT_EQ(m[1].state, Message_State::Read);
    EXPECT_FALSE(m[1].has_reply_to);
    // low's state -2 reads as None, and its 1-byte id leaves the default id in place.
    EXPECT_EQ(m[2].state, Message_State::None);
    EXPECT_EQ(m[2].id, Digest{});
    EXPECT_EQ(c.items[0].unread, 0); // loading never counts messages
}

TEST_F(Conversation_Files, EmptyConversationAndHexName) {
    conversations_init(c);
    // An empty stored name and an empty message list are both accepted.
    ASSERT_TRUE(decode(array_of({value_of_uint(3), bin(hash_n(1)), value_of_str(""),
                                 value_of_uint(0), value_of_str(""), array_of({})})));
    ASSERT_TRUE(conversations_save_peer(c, config, hash_n(1)));
    std::string bytes = read_file(file(hash_n(1)));
    EXPECT_EQ(static_cast<uint8_t>(bytes.back()), 0x90);
    // The empty name is saved as the peer hash in hex, found among the file's bytes.
    EXPECT_NE(bytes.find(hash_hex(hash_n(1))), std::string::npos);
    // A peer with no conversation in the collection cannot be saved.
    EXPECT_FALSE(conversations_save_peer(c, config, hash_n(2)));
}

TEST_F(Conversation_Files, LoadPassesOverWhatIsNotAConversation) {
    conversations_init(c);
    // A missing folder is no error, and loading does not create it.
    EXPECT_TRUE(conversations_load(c, config)); // no folder at all
    EXPECT_FALSE(exists(conversations_dir(config)));
    std::string root = conversations_dir(config);
    // A folder whose name is no hash, a plain file under a hash name and a hash folder with no
    // file are all passed over without failing the load.
    write_file(root + "/not-a-hash/messages.msgpack", "x");
    write_file(root + "/" + hash_hex(hash_n(1)), "plain file");
    std::filesystem::create_directories(root + "/" + hash_hex(hash_n(2))); // no file inside
    EXPECT_TRUE(conversations_load(c, config));
    EXPECT_TRUE(c.items.empty());
}

TEST_F(Conversation_Files, ALinkedFolderIsNeitherReadNorEmptied) {
    // An upper-case link to a folder elsewhere would otherwise be merged and its file
    // removed once the conversation is saved.
    Hash peer = hash_of(0xa0);
    // The link's name is upper case, the form a real twin folder would take.
    std::string upper = hash_hex(peer);
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    Conversations one;
    conversations_add_message(one, peer, sample_message(1, "elsewhere"), "Peer");
    std::string outside = root + "/outside";
    write_file(outside + "/messages.msgpack", conversation_encode(one.items[0]));
    std::filesystem::create_directories(conversations_dir(config));
    std::filesystem::create_directory_symlink(outside, conversations_dir(config) + "/" + upper);

    conversations_init(c);
    // The load does not follow the link, so the outside conversation is not taken in.
    ASSERT_TRUE(conversations_load(c, config));
    EXPECT_TRUE(c.items.empty());
    conversations_add_message(c, peer, sample_message(2, "new"), "Peer");
    ASSERT_TRUE(conversations_save_all(c, config));
    // Saving the new message neither merged nor removed the file the link leads to.
    EXPECT_TRUE(exists(outside + "/messages.msgpack"));
}
TEST_F(Conversation_Files, UpperCaseTwinMergesWithoutDuplicatesAndIsRemoved) {
    Hash peer = hash_of(0xa0); // hex holds letters
    std::string lower = hash_hex(peer);
    std::string upper = lower;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    ASSERT_NE(lower, upper);

    // Both twins hold ids 1 and 0, and each has one message of its own.
    Conversations one;
    conversations_add_message(one, peer, sample_message(1, "shared"), "Peer");
    conversations_add_message(one, peer, sample_message(0, "unsent"), "Peer");
    conversations_add_message(one, peer, sample_message(2, "only in lower"), "Peer");
    write_file(conversations_dir(config) + "/" + lower + "/messages.msgpack",
               conversation_encode(one.items[0]));
    Conversations two;
    conversations_add_message(two, peer, sample_message(1, "shared"), "Peer");
    conversations_add_message(two, peer, sample_message(0, "unsent"), "Peer");
    conversations_add_message(two, peer, sample_message(3, "only in upper"), "Peer");
    write_file(conversations_dir(config) + "/" + upper + "/messages.msgpack",
               conversation_encode(two.items[0]));

    conversations_init(c);
    ASSERT_TRUE(conversations_load(c, config));
    ASSERT_EQ(c.items.size(), 1u);
    // 3 + 3 minus the 2 held in both gives 4, so matching messages are kept once.
    EXPECT_EQ(c.items[0].messages.size(), 4u);

    ASSERT_TRUE(conversations_save_all(c, config));
    // The save writes the merged conversation to the lower-case folder and removes the upper-case
    // one; a reload still finds 4, so nothing came back twice.
    EXPECT_FALSE(exists(conversations_dir(config) + "/" + upper));
    Conversations again;
    ASSERT_TRUE(conversations_load(again, config));
    ASSERT_EQ(again.items.size(), 1u);
    EXPECT_EQ(again.items[0].messages.size(), 4u);
}

TEST_F(Conversation_Files, UpperCaseFolderAloneMovesToLowerCase) {
    Hash peer = hash_of(0xa0);
    std::string upper = hash_hex(peer);
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    Conversations one;
    conversations_add_message(one, peer, sample_message(1, "m"), "Peer");
    write_file(conversations_dir(config) + "/" + upper + "/messages.msgpack",
               conversation_encode(one.items[0]));
    conversations_init(c);
    // The load's result is not checked here; the save moves the lone upper-case folder to its
    // lower-case name.
    conversations_load(c, config);
    ASSERT_TRUE(conversations_save_peer(c, config, peer));
    EXPECT_TRUE(exists(file(peer)));
    EXPECT_FALSE(exists(conversations_dir(config) + "/" + upper));
}

TEST_F(Conversation_Files, ACorruptFileIsKeptAside) {
    std::string garbage = "\x96\x03\xc4";
    write_file(file(hash_n(1)), garbage);
    conversations_init(c);
    // A file that does not decode does not fail the load: it is renamed to a messages.msgpack.bad-
    // name with its bytes unchanged.
    ASSERT_TRUE(conversations_load(c, config));
    EXPECT_TRUE(c.items.empty());
    std::vector<std::string> aside = names_with_prefix(folder(hash_n(1)), "messages.msgpack.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(folder(hash_n(1)) + "/" + aside[0]), garbage);

    // The next save writes a fresh file and makes no second copy; the reload holds only the new
    // message.
    EXPECT_TRUE(conversations_add_and_save(c, config, hash_n(1), sample_message(1, "new"), "P"));
    EXPECT_EQ(names_with_prefix(folder(hash_n(1)), "messages.msgpack.bad-").size(), 1u);
    Conversations again;
    conversations_load(again, config);
    ASSERT_EQ(again.items.size(), 1u);
    EXPECT_EQ(again.items[0].messages.size(), 1u);
}

TEST_F(Conversation_Files, WhatASaveCannotReadStaysUntilItCanBeMerged) {
    // Unreadable at start (a FIFO stands in for a permission error: we run as root).
    std::filesystem::create_directories(folder(hash_n(1)));
    // The folder was made just before, so mkfifo has a place to create the FIFO.
    ASSERT_EQ(mkfifo(file(hash_n(1)).c_str(), 0644), 0);
    conversations_init(c);
    ASSERT_TRUE(conversations_load(c, config));
    EXPECT_TRUE(c.items.empty());
    // The reason is kept per path in unreadable_files.
    EXPECT_EQ(c.unreadable_files,
              std::vector<std::string>{file(hash_n(1)) + ": not a regular file"});
    // It may be a whole history: neither set aside nor written over, and the
    // new message waits in memory.
    EXPECT_FALSE(conversations_add_and_save(c, config, hash_n(1), sample_message(1, "x"), "P"));
    // The refused save neither renamed the FIFO aside nor replaced it.
    EXPECT_TRUE(names_with_prefix(folder(hash_n(1)), "messages.msgpack.bad-").empty());
    struct stat st;
    ASSERT_EQ(lstat(file(hash_n(1)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(c.items.size(), 1u);
    // The message stays in memory marked unsaved, with the failure's reason in save_error.
    EXPECT_TRUE(c.items[0].unsaved);
    EXPECT_NE(c.items[0].save_error, 0);

    // Readable again: the next save merges the history with what waited.
    Conversations old;
    conversations_add_message(old, hash_n(1), sample_message(2, "history"), "P");
    ASSERT_EQ(unlink(file(hash_n(1)).c_str()), 0);
    write_file(file(hash_n(1)), conversation_encode(old.items[0]));
    // save_unsaved writes only marked conversations; it reads the now readable history first, so
    // the file holds both messages.
    EXPECT_TRUE(conversations_save_unsaved(c, config));
    EXPECT_FALSE(c.items[0].unsaved);
    Conversations merged;
    conversations_load(merged, config);
    ASSERT_EQ(merged.items.size(), 1u);
    ASSERT_EQ(merged.items[0].messages.size(), 2u);

    // Undecodable bytes written by another program after our load are kept aside.
    conversations_add_message(c, hash_n(2), sample_message(2, "ours"), "Q");
    // The file appears after c last read peer 2's folder, and its bytes do not decode.
    write_file(file(hash_n(2)), "theirs");
    // The save still succeeds: the foreign bytes go to a .bad- copy, and a reload finds both
    // peers.
    EXPECT_TRUE(conversations_save_peer(c, config, hash_n(2)));
    std::vector<std::string> aside = names_with_prefix(folder(hash_n(2)), "messages.msgpack.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(folder(hash_n(2)) + "/" + aside[0]), "theirs");
    Conversations again;
    conversations_load(again, config);
    ASSERT_EQ(again.items.size(), 2u);
}

// Something other than a file at a conversation file's path blocks loading and
// saving, and the reason kept says what stands there, also one that may not
// even be opened (for a user other than root).
TEST_F(Conversation_Files, AFolderOrAFifoAtTheFileIsNamedAsSuch) {
    // The closed cases have mode 0, so a user other than root could not even open them.
    const struct {
        const char* name;
        bool fifo;
        mode_t mode;
    } cases[] = {{"folder", false, 0700},
                 {"fifo", true, 0600},
                 {"closed folder", false, 0},
                 {"closed fifo", true, 0}};
    for (const auto& obstacle : cases) {
        SCOPED_TRACE(obstacle.name);
        std::filesystem::remove_all(folder(hash_n(1)));
        std::filesystem::create_directories(folder(hash_n(1)));
        const std::string path = file(hash_n(1));
        ASSERT_EQ(obstacle.fifo ? mkfifo(path.c_str(), obstacle.mode)
                                : mkdir(path.c_str(), obstacle.mode),
                  0);
        // mkdir and mkfifo apply the umask to the mode, so chmod sets it exactly.
        ASSERT_EQ(chmod(path.c_str(), obstacle.mode), 0);
        conversations_init(c);
        ASSERT_TRUE(conversations_load(c, config));
        // The reason names the kind of obstacle whatever its mode, as for the FIFO above.
        EXPECT_EQ(c.unreadable_files, std::vector<std::string>{path + ": not a regular file"});
        EXPECT_FALSE(conversations_add_and_save(c, config, hash_n(1), sample_message(1, "x"), "P"));
        ASSERT_EQ(c.items.size(), 1u);
        EXPECT_EQ(file_error_text(c.items[0].save_error), "not a regular file");
        // Opens the obstacle again so that remove_all in the next round and the fixture's cleanup
        // can clear it.
        chmod(path.c_str(), 0700);
    }
}

// A file that loads only in part (bytes after the conversation, a message element
// that is none) is copied aside once, before the next save drops what was not taken.
TEST_F(Conversation_Files, APartlyReadFileIsKeptBeforeItIsRewritten) {
    Msgpack_Value good = array_of({value_of_uint(3), bin(hash_n(1)), value_of_str("n"),
                                   value_of_uint(0), value_of_str(""),
                                   array_of({message_value(11)})});
    // skipped adds an 8-element message, which the reader drops; trailing adds one byte after the
    // whole conversation.
    Msgpack_Value skipped = good;
    skipped.array_items[5].array_items.push_back(message_value(8));
    std::vector<uint8_t> trailing = encode_value(good);
    trailing.push_back(0xc0);
    for (const std::vector<uint8_t>& bytes : {encode_value(skipped), trailing}) {
        std::filesystem::remove_all(conversations_dir(config));
        write_file(file(hash_n(1)), bytes);
        Conversations loaded;
        ASSERT_TRUE(conversations_load(loaded, config));
        ASSERT_EQ(loaded.items.size(), 1u);
        EXPECT_EQ(loaded.items[0].messages.size(), 1u);
        // Two saves make exactly one copy: the second sees a whole file and keeps nothing aside.
        for (int save = 0; save < 2; save++)
            ASSERT_TRUE(conversations_save_peer(loaded, config, hash_n(1)));
        std::vector<std::string> aside =
            names_with_prefix(folder(hash_n(1)), "messages.msgpack.bad-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_file(folder(hash_n(1)) + "/" + aside[0]),
                  std::string(bytes.begin(), bytes.end()));
        // The rewritten file no longer holds what was not taken.
        EXPECT_NE(read_file(file(hash_n(1))), std::string(bytes.begin(), bytes.end()));
    }
    // A whole file makes no copy.
    std::filesystem::remove_all(conversations_dir(config));
    write_file(file(hash_n(1)), encode_value(good));
    Conversations loaded;
    conversations_load(loaded, config);
    ASSERT_TRUE(conversations_save_peer(loaded, config, hash_n(1)));
    EXPECT_TRUE(names_with_prefix(folder(hash_n(1)), "messages.msgpack.bad-").empty());
}

// Saves write only changed conversations, so one read in part counts as
// changed: rewritten whole once, it is not copied aside again at every start.
TEST_F(Conversation_Files, APartlyReadFileIsRewrittenByTheNextSaveOfChanges) {
    std::vector<uint8_t> trailing = encode_value(array_of(
        {value_of_uint(3), bin(hash_n(1)), value_of_str("n"), value_of_uint(0), value_of_str(""),
         array_of({message_value(11)})}));
    trailing.push_back(0xc0);
    write_file(file(hash_n(1)), trailing);
    for (int start = 0; start < 3; start++) {
        Conversations loaded;
        ASSERT_TRUE(conversations_load(loaded, config));
        ASSERT_EQ(loaded.items.size(), 1u);
        EXPECT_EQ(loaded.items[0].messages.size(), 1u);
        // Only the first start reads in part and is marked unsaved; its save rewrites the file
        // whole, and later starts load it clean.
        EXPECT_EQ(loaded.items[0].unsaved, start == 0) << start;
        ASSERT_TRUE(conversations_save_unsaved(loaded, config));
    }
    EXPECT_EQ(names_with_prefix(folder(hash_n(1)), "messages.msgpack.bad-").size(), 1u);
    EXPECT_NE(read_file(file(hash_n(1))), std::string(trailing.begin(), trailing.end()));
}

// The writer has no limit of its own, so the reader of our files must take whatever
// it wrote: more messages, and longer ones, than the network codec accepts.
TEST_F(Conversation_Files, BeyondTheCodecLimitsItReadsBackWhatItWrote) {
    struct Case {
        const char* what;
        std::size_t count;
        std::size_t content_bytes;
    };
    // 5u << 20 is 5,242,880 bytes of content.
    const Case cases[] = {{"100,001 messages", MSGPACK_MAX_ITEMS + 1, 1},
                          {"one message of 5 MiB", 1, 5u << 20}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(conversations_dir(config));
        Conversations big;
        Conversation& conv = conversations_get_or_create(big, hash_n(1), "Big");
        conv.messages.resize(k.count, sample_message(0, std::string(k.content_bytes, 'c')));
        // Bytes 0 to 2 hold i little-endian and byte 3 is 1, so ids stay distinct and none is all
        // zero: i = 100001 = 0x186A1 gives A1, 86, 01, 01.
        for (std::size_t i = 0; i < k.count; i++) {
            conv.messages[i].id[0] = static_cast<uint8_t>(i);
            conv.messages[i].id[1] = static_cast<uint8_t>(i >> 8);
            conv.messages[i].id[2] = static_cast<uint8_t>(i >> 16);
            conv.messages[i].id[3] = 1;
        }
        ASSERT_TRUE(conversations_save_peer(big, config, hash_n(1)));

        // Input from the network is still held to the codec's limits.
        std::string bytes = read_file(file(hash_n(1)));
        Msgpack_Reader reader;
        reader_init(reader, std::span(reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size()));
        Msgpack_Value value;
        // The general decoder rejects this file for its size, yet conversations_load below must
        // read it.
        EXPECT_EQ(decode_value(reader, value), Msgpack_Error::Too_Large);

        Conversations loaded;
        ASSERT_TRUE(conversations_load(loaded, config));
        ASSERT_EQ(loaded.items.size(), 1u);
        const std::vector<Stored_Message>& m = loaded.items[0].messages;
        ASSERT_EQ(m.size(), k.count);
        EXPECT_EQ(m.back().id, conv.messages.back().id);
        EXPECT_EQ(m.back().content.size(), k.content_bytes);
        // The file was read whole, so it is not set aside as undecodable.
        EXPECT_TRUE(names_with_prefix(folder(hash_n(1)), "messages.msgpack.bad-").empty());
    }
    // A count the rest of the input cannot hold reserves nothing for it.
    std::vector<uint8_t> huge = encode_value(array_of(
        {value_of_uint(3), bin(hash_n(1)), value_of_str("n"), value_of_uint(0), value_of_str("")}));
    // The header byte is overwritten and a message list appended whose stated count the few bytes
    // after it cannot hold.
    huge[0] = 0x96;
    huge.insert(huge.end(), {0xdd, 0xff, 0xff, 0xff, 0xff, 0x90});
    Conversations none;
    EXPECT_FALSE(conversations_decode_file(none, hash_n(1), huge));
}

TEST_F(Conversation_Files, FoldersAndFilesArePrivate) {
    // A mask of 022 would still allow 0755 and 0644, so the stricter modes checked below come from
    // the save itself.
    mode_t saved = umask(022);
    conversations_init(c);
    conversations_add_message(c, hash_n(1), sample_message(1, "m"), "P");
    ASSERT_TRUE(conversations_save_peer(c, config, hash_n(1)));
    umask(saved);
    // Shadows the fixture header's mode_of; a failed stat leaves the zeroed struct and yields 0.
    auto mode_of = [](const std::string& path) {
        struct stat st {};
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    // The data directory did not exist: it was made on the way, private too.
    EXPECT_EQ(mode_of(config.data_dir), 0700u);
    EXPECT_EQ(mode_of(conversations_dir(config)), 0700u);
    EXPECT_EQ(mode_of(folder(hash_n(1))), 0700u);
    EXPECT_EQ(mode_of(file(hash_n(1))), 0600u);
}

TEST_F(Conversation_Files, SaveAllGoesOnAfterAFailure) {
    conversations_init(c);
    conversations_add_message(c, hash_n(1), sample_message(1, "a"), "A");
    conversations_add_message(c, hash_n(2), sample_message(2, "b"), "B");
    // A plain file at peer 1's folder path makes that conversation's save fail.
    write_file(folder(hash_n(1)), "a file where the folder should be");
    EXPECT_FALSE(conversations_save_all(c, config));
    // save_all goes on to peer 2 after peer 1's failure and reports the failure in its result.
    EXPECT_TRUE(exists(file(hash_n(2))));
    Conversations none;
    // With nothing to save the result is true.
    EXPECT_TRUE(conversations_save_all(none, config));
}

TEST_F(Conversation_Files, ChangesStayUnsavedUntilTheirFileIsWritten) {
    conversations_init(c);
    conversations_add_message(c, hash_n(1), sample_message(1, "a"), "A");
    conversations_add_message(c, hash_n(2), sample_message(2, "b"), "B");
    ASSERT_TRUE(conversations_save_unsaved(c, config));
    EXPECT_FALSE(c.items[0].unsaved);

    // Every change marks the conversation; only marked ones are written again.
    const std::vector<std::function<void()>> changes = {
        [&] { conversations_add_message(c, hash_n(1), sample_message(3, "c"), "A"); },
        [&] { conversations_mark_read(c, hash_n(1)); },
        [&] {
            // Position 0 exists, and the new id and state make this a change.
            Digest id;
            id.fill(9);
            conversations_update_message(c, hash_n(1), 0, id, Message_State::Failed);
        },
        [&] { conversations_set_custom_name(c, hash_n(1), "Ann"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Removing peer 2's file each round shows whether save_unsaved writes it: peer 2 is
        // unmarked, so the file must stay absent.
        std::filesystem::remove(file(hash_n(2)));
        changes[i]();
        EXPECT_TRUE(c.items[0].unsaved) << i;
        EXPECT_TRUE(conversations_save_unsaved(c, config)) << i;
        EXPECT_FALSE(c.items[0].unsaved) << i;
        EXPECT_FALSE(exists(file(hash_n(2)))) << i;
    }

    // A save that fails keeps the mark and its reason; a later one clears both.
    std::filesystem::remove_all(folder(hash_n(1)));
    // A file takes the folder's place again, so peer 1's next save fails.
    write_file(folder(hash_n(1)), "a file where the folder should be");
    conversations_add_message(c, hash_n(1), sample_message(4, "d"), "A");
    EXPECT_FALSE(conversations_save_unsaved(c, config));
    EXPECT_TRUE(c.items[0].unsaved);
    EXPECT_NE(c.items[0].save_error, 0);
    std::filesystem::remove(folder(hash_n(1)));
    // save_all writes every conversation, so peer 2's file comes back, and success resets
    // save_error to 0.
    EXPECT_TRUE(conversations_save_all(c, config));
    EXPECT_FALSE(c.items[0].unsaved);
    EXPECT_EQ(c.items[0].save_error, 0);

    // What was just loaded is in step with its file.
    Conversations loaded;
    conversations_load(loaded, config);
    ASSERT_EQ(loaded.items.size(), 2u);
    EXPECT_FALSE(loaded.items[0].unsaved);
    EXPECT_FALSE(loaded.items[1].unsaved);
    // Messages 1, 3 and 4 were added to peer 1 in this test.
    EXPECT_EQ(conversation_message_count(loaded, hash_n(1)), 3);
}

TEST_F(Conversation_Files, FastAndGeneralReadingAgree) {
    // The first element is read by the direct path; the second, identical but for a
    // str id (which only the general path takes), must come out the same.
    Msgpack_Value fast = array_of(
        {value_of_bin(std::vector<uint8_t>(32, 0x31)), value_of_int(1),
         value_of_str(std::string(40, 't')), value_of_str(std::string(300, 'c')), value_of_uint(17),
         value_of_int(-1), boolean(true), boolean(true), value_of_uint(300), value_of_uint(7),
         value_of_bin(std::vector<uint8_t>(32, 0x32))});
    // 32 characters '1' give the same 32 bytes of 0x31 as the bin id.
    Msgpack_Value general = fast;
    general.array_items[0] = value_of_str(std::string(32, '1'));
    conversations_init(c);
    ASSERT_TRUE(decode(array_of({value_of_uint(3), bin(hash_n(1)), value_of_str("n"),
                                 value_of_uint(0), value_of_str(""), array_of({fast, general})})));
    const std::vector<Stored_Message>& m = c.items[0].messages;
    ASSERT_EQ(m.size(), 2u);
    // uint 17 gives 17.0, method -1 gives 0xff, hops 300 gives 300 mod 256 = 44, and state 7 reads
    // as Read.
    for (const Stored_Message& x : m) {
        EXPECT_EQ(x.id, m[0].id);
        EXPECT_EQ(x.direction, Message_Direction::Outgoing);
        EXPECT_EQ(x.title, std::string(40, 't'));
        EXPECT_EQ(x.content, std::string(300, 'c'));
        EXPECT_EQ(x.timestamp, 17.0);
        EXPECT_EQ(x.method, 0xff);
        EXPECT_TRUE(x.verified);
        EXPECT_TRUE(x.stamped);
        EXPECT_EQ(x.hops, 44);
        EXPECT_EQ(x.state, Message_State::Read);
        EXPECT_TRUE(x.has_reply_to);
        EXPECT_EQ(x.reply_to[0], 0x32);
    }
    EXPECT_EQ(m[0].id[0], 0x31);
}

namespace {

// Two processes on one data directory: each has its own collection, loaded once.
class Two_Stores : public Conversation_Files {
protected:
    // Both load the still empty directory once, as two processes would at start; later changes
    // reach each only through its own saves.
    void SetUp() override {
        Conversation_Files::SetUp();
        conversations_load(a, config);
        conversations_load(b, config);
    }
    // A fresh load shows the file as it stands, or an empty list if no conversation exists.
    std::vector<Stored_Message> on_disk() {
        Conversations fresh;
        conversations_load(fresh, config);
        return fresh.items.empty() ? std::vector<Stored_Message>{} : fresh.items[0].messages;
    }
    Conversations a, b;
    Hash peer = hash_n(1);
};

} // namespace

TEST_F(Two_Stores, NeitherLosesTheOthersMessages) {
    // a writes first, b's save then takes in "to a", and a's second save takes in "to b".
    ASSERT_TRUE(conversations_add_and_save(a, config, peer, sample_message(1, "to a"), "P"));
    ASSERT_TRUE(conversations_add_and_save(b, config, peer, sample_message(2, "to b"), "P"));
    ASSERT_TRUE(conversations_add_and_save(a, config, peer, sample_message(3, "to a again"), "P"));
    std::vector<Stored_Message> m = on_disk();
    ASSERT_EQ(m.size(), 3u);
    // All of one time: each keeps its own messages first and takes the other's
    // after them.
    EXPECT_EQ(m[0].content, "to a");
    EXPECT_EQ(m[1].content, "to a again");
    EXPECT_EQ(m[2].content, "to b");
    ASSERT_EQ(b.items[0].messages.size(), 2u);
    EXPECT_EQ(b.items[0].messages[1].content, "to a");
    // All three messages are incoming, so a counts 3 unread.
    EXPECT_EQ(a.items[0].unread, 3);

    // Read in b (which had not yet seen "to a again"), a message stays read; the
    // unread counts follow what each side did.
    ASSERT_TRUE(conversations_mark_read(b, peer));
    ASSERT_TRUE(conversations_save_peer(b, config, peer));
    // b marked its two read; its save then took in "to a again", which stays unread, leaving 1.
    EXPECT_EQ(b.items[0].unread, 1);
    ASSERT_TRUE(conversations_add_and_save(a, config, peer, sample_message(4, "new"), "P"));
    m = on_disk();
    ASSERT_EQ(m.size(), 4u);
    const Message_State want[] = {Message_State::Read, Message_State::Delivered,
                                  Message_State::Read, Message_State::Delivered};
    for (std::size_t i = 0; i < 4; i++) EXPECT_EQ(m[i].state, want[i]) << i;
    // a had 3 unread, plus "new" makes 4; its save takes in b's two Read states, leaving 2.
    EXPECT_EQ(a.items[0].unread, 2);
}

TEST_F(Two_Stores, ForAMessageBothHoldThisRunsRecordWinsUnlessItsSendWentFurther) {
    // a's send runs: its claim keeps b from taking the message for one whose
    // program has gone.
    Send_Claim claim;
    // The claim stays held until it is released below.
    ASSERT_TRUE(conversation_send_claim(claim, config, peer));
    Stored_Message out = sample_message(0, "sending");
    out.direction = Message_Direction::Outgoing;
    out.state = Message_State::Sending;
    out.id = Digest{};
    ASSERT_TRUE(conversations_add_and_save(a, config, peer, out, "P"));
    conversations_get_or_create(b, peer, "P");
    ASSERT_TRUE(conversations_save_peer(b, config, peer));
    ASSERT_EQ(b.items[0].messages.size(), 1u);
    // While a's claim holds, b takes the Sending message as it is rather than as failed.
    EXPECT_EQ(b.items[0].messages[0].state, Message_State::Sending);
    EXPECT_EQ(on_disk()[0].state, Message_State::Sending);

    // The send ends in a: b's copy, still without an id, takes a's id and state.
    Digest id;
    id.fill(0x77);
    // Position 0 is the only message; it gets a real id and Delivered.
    ASSERT_TRUE(conversations_update_message(a, peer, 0, id, Message_State::Delivered));
    ASSERT_TRUE(conversations_save_peer(a, config, peer));
    send_claim_release(claim);
    ASSERT_TRUE(conversations_set_custom_name(b, peer, "Renamed in b"));
    ASSERT_TRUE(conversations_save_peer(b, config, peer));
    // b's copy had no id and a lesser state, so its save takes a's.
    EXPECT_EQ(b.items[0].messages[0].id, id);
    EXPECT_EQ(b.items[0].messages[0].state, Message_State::Delivered);

    // A copy that is behind never takes the message back: b's save of a
    // "sending" it held keeps a's "delivered". A custom name set in one
    // survives the other's save.
    b.items[0].messages[0].state = Message_State::Sending;
    b.items[0].file_stamp = File_Stamp{};
    ASSERT_TRUE(conversations_save_peer(b, config, peer));
    std::vector<Stored_Message> m = on_disk();
    ASSERT_EQ(m.size(), 1u);
    // The file keeps Delivered although b saved Sending.
    EXPECT_EQ(m[0].state, Message_State::Delivered);
    ASSERT_TRUE(conversations_save_peer(a, config, peer));
    // a's save took in the custom name b had set.
    EXPECT_EQ(a.items[0].custom_name, "Renamed in b");
    // Both hold the same state: whoever saves keeps its own record.
    a.items[0].messages[0].title = "kept by a";
    // Both hold Delivered, so a's own title is what its save writes.
    ASSERT_TRUE(conversations_save_peer(a, config, peer));
    EXPECT_EQ(on_disk()[0].title, "kept by a");
}

// A message read as sending with no program sending it (its program was
// killed, or quit) failed: every program that reads it says so and saves it
// so, while one still sent elsewhere stays sending until its send ends.
TEST_F(Two_Stores, AMessageNoProgramIsSendingIsReadAsFailed) {
    Stored_Message out = sample_message(0, "left sending");
    out.direction = Message_Direction::Outgoing;
    out.state = Message_State::Sending;
    out.id = Digest{};
    Send_Claim claim;
    // The claim stands for a's send from before the message is saved until it is released below.
    ASSERT_TRUE(conversation_send_claim(claim, config, peer));
    ASSERT_TRUE(conversations_add_and_save(a, config, peer, out, "P"));
    const struct {
        const char* name;
        std::function<Message_State()> read;
    } reads[] = {{"load",
                  [&] {
                      Conversations fresh;
                      conversations_load(fresh, config);
                      // A load marks the conversation unsaved exactly when it turned a message to
                      // Failed, so the failure gets written.
                      EXPECT_EQ(fresh.items[0].unsaved,
                                fresh.items[0].messages[0].state == Message_State::Failed);
                      return fresh.items[0].messages[0].state;
                  }},
                 {"change taken in",
                  [&] {
                      Conversations watching;
                      conversations_get_or_create(watching, peer, "P");
                      // Reads the peer's file into a collection that holds only the empty
                      // conversation.
                      EXPECT_EQ(conversations_take_peer_file(watching, config, peer),
                                File_Take::Taken);
                      return watching.items[0].messages[0].state;
                  }},
                 {"save", [&] {
                      Conversations saving;
                      conversations_get_or_create(saving, peer, "P");
                      EXPECT_TRUE(conversations_save_peer(saving, config, peer));
                      return on_disk()[0].state;
                  }}};
    // All three ways of reading give Sending while a's claim is held.
    for (const auto& r : reads) EXPECT_EQ(r.read(), Message_State::Sending) << r.name;
    // A second program's send to the peer ends: a's still holds.
    Send_Claim second;
    // A second claim on the same peer, taken and released, leaves a's in force.
    ASSERT_TRUE(conversation_send_claim(second, config, peer));
    send_claim_release(second);
    for (const auto& r : reads) EXPECT_EQ(r.read(), Message_State::Sending) << r.name;
    // a ends without a word: the kernel drops its claim, and the last claim's
    // file goes with it.
    send_claim_release(claim);
    // With the last claim gone, the sending folder under the data directory holds nothing.
    EXPECT_TRUE(names_with_prefix(config.data_dir + "/sending", "").empty());
    for (const auto& r : reads) EXPECT_EQ(r.read(), Message_State::Failed) << r.name;
    // The sender's copy in memory takes the failure in on its next read.
    ASSERT_TRUE(conversations_save_peer(a, config, peer));
    // a's own copy still said Sending; its save read the file and took in Failed.
    EXPECT_EQ(a.items[0].messages[0].state, Message_State::Failed);
}

// The client takes a message and quits, the daemon, running all along, takes
// the next, and so on: the file and both memories stay in time order, and a
// message keeps its serial wherever it moves.
TEST_F(Two_Stores, TheirMessagesGoInAmongOursByTime) {
    // Each message's content is "m" plus its id, so the order reads off as one string.
    auto at = [](uint8_t id, double time) {
        Stored_Message m = sample_message(id, "m" + std::to_string(id));
        m.timestamp = time;
        return m;
    };
    auto contents = [](const std::vector<Stored_Message>& messages) {
        std::string out;
        for (const Stored_Message& m : messages) out += m.content + " ";
        return out;
    };
    ASSERT_TRUE(conversations_add_and_save(a, config, peer, at(1, 100), "P"));
    ASSERT_TRUE(conversations_add_and_save(b, config, peer, at(2, 200), "P"));
    EXPECT_EQ(contents(on_disk()), "m1 m2 ");
    conversations_add_message(a, peer, at(4, 400), "P");
    // m4's serial and the reorder count before the save, kept to compare after.
    const uint64_t serial = a.items[0].messages.back().serial;
    const uint64_t reorders = a.items[0].reorders;
    ASSERT_TRUE(conversations_save_peer(a, config, peer));
    EXPECT_EQ(contents(a.items[0].messages), "m1 m2 m4 ");
    // m2 went in before m4, so m4 moved from position 1 to 2 under the same serial, and the
    // reorder count rose.
    EXPECT_EQ(conversation_message_position(a.items[0], serial), 2);
    EXPECT_GT(a.items[0].reorders, reorders);
    // A sender's clock behind: an older time goes in before the held ones
    // later than it; one of a time already held goes after those.
    ASSERT_TRUE(conversations_add_and_save(b, config, peer, at(3, 300), "P"));
    // m5 at 250 goes before m3 at 300 and m4 at 400; m6 at 400 ties with m4 and goes after it.
    ASSERT_TRUE(conversations_add_and_save(a, config, peer, at(5, 250), "P"));
    ASSERT_TRUE(conversations_add_and_save(b, config, peer, at(6, 400), "P"));
    EXPECT_EQ(contents(b.items[0].messages), "m1 m2 m5 m3 m4 m6 ");
    EXPECT_EQ(contents(on_disk()), "m1 m2 m5 m3 m4 m6 ");
    // One without a time stays after the message before it.
    ASSERT_TRUE(conversations_add_and_save(b, config, peer, at(7, 0), "P"));
    // m7 has time 0 and stays after m6, the message before it; a's save takes in all of b's.
    ASSERT_TRUE(conversations_save_peer(a, config, peer));
    EXPECT_EQ(contents(a.items[0].messages), "m1 m2 m5 m3 m4 m6 m7 ");
}

// A link in place of a peer's folder: loading passed it over, so a save
// replaces it with a folder of its own and leaves what it leads to as it was.
TEST_F(Conversation_Files, AFolderThatIsALinkIsReplacedNotWrittenThrough) {
    const Hash peer = hash_n(1);
    Conversations one;
    conversations_add_message(one, peer, sample_message(1, "elsewhere"), "Peer");
    const std::string outside = root + "/outside";
    const std::vector<uint8_t> bytes = conversation_encode(one.items[0]);
    write_file(outside + "/messages.msgpack", bytes);
    std::filesystem::create_directories(conversations_dir(config));
    // The peer's own folder is a link to a folder outside the conversations directory.
    std::filesystem::create_directory_symlink(outside, folder(peer));

    conversations_init(c);
    ASSERT_TRUE(conversations_load(c, config));
    EXPECT_TRUE(c.items.empty());
    EXPECT_TRUE(conversations_add_and_save(c, config, peer, sample_message(2, "new"), "Peer"));
    // The outside file is untouched, and its folder gains nothing.
    EXPECT_EQ(read_file(outside + "/messages.msgpack"),
              std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(names_with_prefix(outside, "").size(), 1u);
    // The save put a real folder where the link stood, and a reload finds only the new message.
    EXPECT_FALSE(std::filesystem::is_symlink(folder(peer)));
    Conversations again;
    conversations_load(again, config);
    ASSERT_EQ(again.items.size(), 1u);
    ASSERT_EQ(again.items[0].messages.size(), 1u);
    EXPECT_EQ(again.items[0].messages[0].content, "new");
}
