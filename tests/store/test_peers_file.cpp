#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "lxmf/msgpack.h"
#include "store/conversations.h"
#include "store/peer_directory.h"
#include "store/peer_file.h"

#include "store_fixture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

Peer_Entry peer(uint32_t n, double last_seen, std::string name = "p") {
    Peer_Entry p;
    p.hash = hash_n(n);
    p.identity_hash = hash_of(3);
    p.name = std::move(name);
    p.last_seen = last_seen;
    p.kind = Peer_Kind::Node;
    p.hops = 2;
    p.hops_known = true;
    return p;
}

// Peers 0..count-1, peer i last seen at 1000 + i (so higher numbers are newer).
std::vector<Peer_Entry> peers_upto(uint32_t count) {
    std::vector<Peer_Entry> out;
    for (uint32_t i = 0; i < count; i++) out.push_back(peer(i, 1000.0 + i));
    return out;
}

std::vector<uint8_t> encode_value(const Msgpack_Value& v) {
    Msgpack_Writer w;
    writer_init(w);
    write_value(w, v);
    return w.bytes;
}

Msgpack_Value array_of(std::vector<Msgpack_Value> items) {
    Msgpack_Value v;
    v.kind = Msgpack_Kind::Array;
    v.array_items = std::move(items);
    return v;
}

Msgpack_Value nil() {
    return Msgpack_Value{};
}

std::vector<uint8_t> bytes_n(std::size_t n, uint8_t fill) {
    return std::vector<uint8_t>(n, fill);
}

// The file bytes of the peers less their last 3, as a crash may leave them.
std::string encoded_cut_short(const std::vector<Peer_Entry>& peers) {
    const std::vector<uint8_t> whole = peers_encode(peers);
    return std::string(whole.begin(), whole.end() - 3);
}

class Peer_File : public Store_Test {
protected:
    void SetUp() override {
        Store_Test::SetUp();
        path = peers_file_path(config);
        directory_init(directory);
    }
    std::vector<Peer_Entry> stored() { return peers_spill_load_all(path); }

    std::string path;
    Directory directory;
};

} // namespace

TEST(Peer_Format, BytesAsWritten) {
    EXPECT_EQ(peers_encode({}), std::vector<uint8_t>{0x90});
    Peer_Entry p;
    p.hash = hash_of(0);
    p.identity_hash = hash_of(0x10);
    p.kind = Peer_Kind::Propagation;
    p.name = "Al";
    p.stamp_cost = -1;
    p.hops = 200;
    p.last_seen = 1.0;
    p.hops_known = true;
    std::vector<uint8_t> expected = {0x91, 0x99, 0xc4, 0x10};
    for (uint8_t b : p.hash) expected.push_back(b);
    expected.insert(expected.end(), {0xc4, 0x10});
    for (uint8_t b : p.identity_hash) expected.push_back(b);
    expected.insert(expected.end(), {0x02, 0xa2, 'A', 'l', 0xff, 0xcc, 200, 0xcb, 0x3f, 0xf0, 0, 0,
                                     0, 0, 0, 0, 0xc3, 0xc0});
    EXPECT_EQ(peers_encode({&p, 1}), expected);
}

TEST(Peer_Format, RoundTripKeepsEveryField) {
    std::vector<Peer_Entry> in = {peer(1, 5.5, "Zoë"), peer(2, 7.25, "")};
    in[0].stamp_cost = 12;
    in[0].key = Peer_Key{};
    (*in[0].key)[31] = 9;
    in[1].kind = Peer_Kind::Lxmf;
    in[1].hops = 0;
    in[1].hops_known = false;
    std::vector<Peer_Entry> out;
    ASSERT_TRUE(peers_decode(peers_encode(in), out));
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t i = 0; i < 2; i++) {
        EXPECT_EQ(out[i].hash, in[i].hash);
        EXPECT_EQ(out[i].identity_hash, in[i].identity_hash);
        EXPECT_EQ(out[i].name, in[i].name);
        EXPECT_EQ(out[i].stamp_cost, in[i].stamp_cost);
        EXPECT_EQ(out[i].last_seen, in[i].last_seen);
        EXPECT_EQ(out[i].kind, in[i].kind);
        EXPECT_EQ(out[i].hops, in[i].hops);
        EXPECT_EQ(out[i].hops_known, in[i].hops_known);
        EXPECT_EQ(out[i].key, in[i].key);
    }
}

TEST(Peer_Format, ReaderRulesPerElement) {
    auto h16 = value_of_bin(bytes_n(16, 0xaa));
    auto element = [&](std::vector<Msgpack_Value> rest) {
        std::vector<Msgpack_Value> items = {h16};
        for (auto& v : rest) items.push_back(std::move(v));
        return array_of(std::move(items));
    };
    std::vector<Msgpack_Value> elements;
    // 0: exactly 7 values, hops 300, kind 7, name as bin, identity of 15 bytes.
    elements.push_back(
        element({value_of_bin(bytes_n(15, 1)), value_of_uint(7), value_of_bin(bytes_n(3, 'x')),
                 nil(), value_of_uint(300), value_of_uint(42)}));
    // 1: 6 values: skipped.
    elements.push_back(element({nil(), nil(), nil(), nil(), nil()}));
    // 2: hash of 15 bytes: skipped.
    elements.push_back(
        array_of({value_of_bin(bytes_n(15, 1)), nil(), nil(), nil(), nil(), nil(), nil()}));
    // 3: not an array: skipped.
    elements.push_back(value_of_uint(5));
    // 4: full, hash as str, name with terminal codes, key of 32 as str, hops_known false.
    Msgpack_Value known;
    known.kind = Msgpack_Kind::Bool;
    elements.push_back(
        array_of({value_of_str(std::string(16, 'k')), value_of_bin(bytes_n(16, 2)), value_of_int(1),
                  value_of_str("\x1b[2Jname\xff"), value_of_int(-4), value_of_int(0),
                  value_of_int(-5), known, value_of_str(std::string(32, 'z')), value_of_uint(1)}));
    // 5: the same hash again, stamp cost of a wrong type, key of 31 bytes.
    elements.push_back(element({nil(), value_of_uint(2), value_of_str("dup"), value_of_str("3"),
                                value_of_uint(3), nil(), nil(), value_of_bin(bytes_n(31, 1))}));
    std::vector<Peer_Entry> out;
    ASSERT_TRUE(peers_decode(encode_value(array_of(std::move(elements))), out));
    ASSERT_EQ(out.size(), 3u);

    EXPECT_EQ(out[0].identity_hash, Hash{});
    EXPECT_EQ(out[0].kind, Peer_Kind::Lxmf);
    EXPECT_EQ(out[0].name, "");
    EXPECT_EQ(out[0].hops, 44);
    EXPECT_TRUE(out[0].hops_known);
    EXPECT_EQ(out[0].last_seen, 42.0);
    EXPECT_FALSE(out[0].key);

    EXPECT_EQ(out[1].kind, Peer_Kind::Node);
    EXPECT_EQ(out[1].name, " [2Jname\xef\xbf\xbd"); // cleaned again on the way in
    EXPECT_EQ(out[1].stamp_cost, -4);
    EXPECT_EQ(out[1].last_seen, -5.0);
    EXPECT_FALSE(out[1].hops_known);
    ASSERT_TRUE(out[1].key);

    EXPECT_EQ(out[2].hash, out[0].hash);
    EXPECT_EQ(out[2].kind, Peer_Kind::Propagation);
    EXPECT_FALSE(out[2].stamp_cost);
    EXPECT_EQ(out[2].last_seen, 0.0);
    EXPECT_FALSE(out[2].key);
}

TEST(Peer_Format, WholeFileRejections) {
    std::vector<Peer_Entry> out;
    EXPECT_FALSE(peers_decode(std::vector<uint8_t>{0x80}, out)); // a map
    EXPECT_FALSE(peers_decode(std::vector<uint8_t>{}, out));
    std::vector<uint8_t> good = peers_encode(peers_upto(2));
    EXPECT_FALSE(peers_decode(std::span(good).first(good.size() - 3), out));
    // A float 32 inside an element that would be skipped still rejects the file.
    EXPECT_FALSE(peers_decode(std::vector<uint8_t>{0x92, 0x91, 0xca, 0, 0, 0, 0, 0x90}, out));
    EXPECT_TRUE(out.empty());
    // Our files take counts up to the writer's widest, so a count the rest of the
    // input cannot hold must not be reserved for.
    EXPECT_FALSE(peers_decode(std::vector<uint8_t>{0xdd, 0xff, 0xff, 0xff, 0xff, 0x90}, out));
    // Bytes after the first value are ignored.
    good.push_back(0xc1);
    EXPECT_TRUE(peers_decode(good, out));
    EXPECT_EQ(out.size(), 2u);
}

TEST(Peer_Format, ExchangeSortOrdersTiesItsOwnWay) {
    // A(1) B(2) C(2) D(3): a stable sort would give D B C A; the exchange sort gives D C B A.
    std::vector<Peer_Entry> p = {peer(0xA, 1), peer(0xB, 2), peer(0xC, 2), peer(0xD, 3)};
    peers_sort_newest_first(p);
    std::vector<Hash> order;
    for (auto& e : p) order.push_back(e.hash);
    EXPECT_EQ(order, (std::vector<Hash>{hash_n(0xD), hash_n(0xC), hash_n(0xB), hash_n(0xA)}));

    std::vector<Peer_Entry> q = {peer(1, std::nan("")), peer(2, 5), peer(3, 7)};
    peers_sort_newest_first(q);
    EXPECT_TRUE(std::isnan(q[0].last_seen)); // a NaN never causes a swap
    EXPECT_EQ(q[1].hash, hash_n(3));
}

TEST_F(Peer_File, LoadOf300KeepsTheFileAndTheNewest256Hot) {
    std::vector<Peer_Entry> all = peers_upto(300);
    all[10].key = Peer_Key{};
    all[200].key = Peer_Key{};
    (*all[200].key)[0] = 0x20;
    ASSERT_TRUE(peers_spill_save_all(path, all));
    std::string before = read_file(path);

    EXPECT_TRUE(directory_load_all(directory, config));
    ASSERT_EQ(directory.entries.size(), 256u);
    EXPECT_EQ(directory.entries.front().hash, hash_n(299));
    EXPECT_EQ(directory.entries.back().hash, hash_n(44));
    EXPECT_EQ(directory.spill_count, 44);
    EXPECT_EQ(directory.version, 1);
    // A hot peer keeps its signing key, so its messages are verified after a restart.
    ASSERT_EQ(directory_peer_key(directory, hash_n(200)).size(), 32u);
    EXPECT_EQ(directory_peer_key(directory, hash_n(200))[0], 0x20);
    // Loading writes nothing: a crash now loses no peer.
    EXPECT_EQ(read_file(path), before);

    ASSERT_TRUE(directory_save_all(directory));
    std::vector<Peer_Entry> after = stored();
    ASSERT_EQ(after.size(), 300u);
    EXPECT_EQ(after[0].hash, hash_n(299)); // hot in memory order, then the cold ones in file order
    EXPECT_EQ(after[256].hash, hash_n(0));
    for (auto& p : after)
        EXPECT_EQ(p.key.has_value(), p.hash == hash_n(10) || p.hash == hash_n(200));
    EXPECT_EQ(directory.spill_count, 44);
}

TEST_F(Peer_File, AnAnnouncedKeyReachesTheFileAtOnceAndStays) {
    directory_bind_spill(directory, config);
    Peer_Key key{};
    key.fill(0x61);
    auto stored_key = [&](const Hash& h) -> std::optional<Peer_Key> {
        for (const Peer_Entry& p : stored())
            if (p.hash == h) return p.key;
        return std::nullopt;
    };
    // A new peer with its key, and a known peer whose key comes with a later announce:
    // both are in the file before any save at close.
    directory_upsert_at(directory, hash_n(1), hash_n(2), Peer_Kind::Lxmf, "a", std::nullopt, 1,
                        100.0, key);
    EXPECT_EQ(stored_key(hash_n(1)), key);
    directory_upsert_at(directory, hash_n(3), hash_n(4), Peer_Kind::Lxmf, "b", std::nullopt, 1,
                        101.0);
    EXPECT_EQ(stored_key(hash_n(3)), std::nullopt);
    directory_upsert_at(directory, hash_n(3), hash_n(4), Peer_Kind::Lxmf, "b", std::nullopt, 1,
                        102.0, key);
    EXPECT_EQ(stored_key(hash_n(3)), key);
    // An announce without a known key leaves the key as it was.
    directory_upsert_at(directory, hash_n(1), hash_n(2), Peer_Kind::Lxmf, "a", std::nullopt, 1,
                        103.0);
    ASSERT_EQ(directory_peer_key(directory, hash_n(1)).size(), 32u);

    // Pushed out of the hot set and saved again, the peer keeps its key in the file.
    for (uint32_t i = 0; i < PEER_HOT_LIMIT; i++)
        directory_upsert_at(directory, hash_n(1000 + i), Hash{}, Peer_Kind::Node, "n", std::nullopt,
                            0, 200.0 + i);
    EXPECT_TRUE(directory_peer_key(directory, hash_n(1)).empty());
    ASSERT_TRUE(directory_save_all(directory));
    EXPECT_EQ(stored_key(hash_n(1)), key);
    EXPECT_EQ(stored_key(hash_n(3)), key);
}

TEST_F(Peer_File, KeysOfColdPeersAreFoundInTheFileAsItIsNow) {
    // Written as another run left it, so this process has no copy of the file yet.
    std::vector<Peer_Entry> all = peers_upto(300);
    Peer_Key cold{}, hot{}, later{};
    cold.fill(0x10);
    hot.fill(0x20);
    later.fill(0x30);
    all[10].key = cold;
    all[200].key = hot;
    // A file of an earlier version may hold a peer twice, the key on the later copy.
    Peer_Entry twice = all[12];
    Peer_Key second{};
    second.fill(0x40);
    twice.key = second;
    all.push_back(twice);
    write_file(path, peers_encode(all));
    EXPECT_TRUE(directory_load_all(directory, config));
    EXPECT_EQ(directory_find_key(directory, hash_n(12)), second);
    ASSERT_TRUE(directory_peer_key(directory, hash_n(10)).empty()); // not in the hot set
    EXPECT_EQ(directory_find_key(directory, hash_n(10)), cold);
    EXPECT_EQ(directory_find_key(directory, hash_n(200)), hot);
    EXPECT_EQ(directory_find_key(directory, hash_n(11)), std::nullopt);
    EXPECT_EQ(directory_find_key(directory, hash_n(4000)), std::nullopt);

    // Another process adds a key to the file: the next look-up sees it.
    all[11].key = later;
    write_file(path, peers_encode(all));
    EXPECT_EQ(directory_find_key(directory, hash_n(11)), later);
    // So do this directory's own writes.
    ASSERT_TRUE(directory_save_all(directory));
    EXPECT_EQ(directory_find_key(directory, hash_n(10)), cold);

    // A directory without a file knows only its hot peers.
    Directory memory;
    directory_init(memory);
    directory_upsert_at(memory, hash_n(1), Hash{}, Peer_Kind::Lxmf, "a", std::nullopt, 1, 1.0, hot);
    EXPECT_EQ(directory_find_key(memory, hash_n(1)), hot);
    EXPECT_EQ(directory_find_key(memory, hash_n(10)), std::nullopt);
}

TEST_F(Peer_File, LoadOf10) {
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(10)));
    std::string before = read_file(path);
    directory_load_all(directory, config);
    EXPECT_EQ(directory.entries.size(), 10u);
    EXPECT_EQ(directory.spill_count, 0);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(directory.load_problem, "");
}

TEST_F(Peer_File, SpillAndPromotionWith2300Peers) {
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(2300)));
    directory_load_all(directory, config);
    EXPECT_EQ(directory.entries.size(), 256u);
    EXPECT_EQ(directory.spill_count, 2044);

    // A cold peer older than every hot one goes straight back into the file, which
    // the eviction trims to the 2048 newest.
    ASSERT_TRUE(directory_promote_from_spill(directory, hash_n(2000)));
    EXPECT_EQ(directory.entries.size(), 256u);
    for (auto& e : directory.entries) EXPECT_NE(e.hash, hash_n(2000));
    EXPECT_EQ(directory.spill_count, 2048);
    EXPECT_FALSE(directory_promote_from_spill(directory, hash_n(5)));
    EXPECT_TRUE(directory_promote_from_spill(directory, hash_n(2299))); // already hot

    // Saving keeps the 2048 newest of all, hot or cold.
    ASSERT_TRUE(directory_save_all(directory));
    std::vector<Peer_Entry> after = stored();
    ASSERT_EQ(after.size(), 2048u);
    double oldest = 1e18;
    for (auto& p : after) oldest = std::min(oldest, p.last_seen);
    EXPECT_EQ(oldest, 1000.0 + 2300 - 2048);
    EXPECT_EQ(directory.spill_count, 2048 - 256);
}

// Trimming a file of many more than 2048 peers keeps the hot peers written first
// as they are, names and all.
TEST_F(Peer_File, ASaveOverTheLimitKeepsThePeersItKeepsWhole) {
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(2300)));
    ASSERT_TRUE(directory_load_all(directory, config));
    ASSERT_TRUE(directory_save_all(directory));
    std::vector<Peer_Entry> after = stored();
    ASSERT_EQ(after.size(), 2048u);
    for (const Peer_Entry& p : after) EXPECT_EQ(p.name, "p") << p.last_seen;
}

TEST_F(Peer_File, PromotionKeepsTheKeyAndTheFile) {
    std::vector<Peer_Entry> all = peers_upto(300);
    all[5].key = Peer_Key{};
    (*all[5].key)[0] = 0x77;
    ASSERT_TRUE(peers_spill_save_all(path, all));
    std::string before = read_file(path);
    directory.spill_path = path;
    ASSERT_TRUE(directory_promote_from_spill(directory, hash_n(5)));
    ASSERT_EQ(directory.entries.size(), 1u);
    std::span<const uint8_t> key = directory_peer_key(directory, hash_n(5));
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key[0], 0x77);
    EXPECT_EQ(directory.spill_count, 299);
    EXPECT_EQ(directory.version, 1);
    // The file keeps its copy until the next save, so a crash now loses nothing.
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(directory_promote_from_spill(directory, hash_n(4000)));
    EXPECT_EQ(read_file(path), before);
}

TEST_F(Peer_File, SaveWith256HotAnd2000ColdDropsThe208Oldest) {
    // Hot peers are the oldest half of the time range here, so some of them leave the file.
    for (uint32_t i = 0; i < 256; i++) {
        Peer_Entry p = peer(100000 + i, 10.0 + i);
        directory.entries.push_back(p);
    }
    directory.spill_path = path;
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(2000)));
    ASSERT_TRUE(directory_save_all(directory));
    std::vector<Peer_Entry> after = stored();
    ASSERT_EQ(after.size(), 2048u);
    EXPECT_EQ(after[0].hash, hash_n(100000 + 208));
    EXPECT_EQ(directory.entries.size(), 256u); // dropped from the file, not from memory
    EXPECT_EQ(directory.spill_count, 2048 - 256);
}

TEST_F(Peer_File, NewPeersAreSavedAndEvictedIntoTheFile) {
    directory_bind_spill(directory, config);
    for (uint32_t i = 0; i < 256; i++)
        directory_upsert_at(directory, hash_n(i), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                            100.0 + i);
    EXPECT_EQ(stored().size(), 256u);
    directory_upsert_at(directory, hash_n(500), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                        999.0);
    EXPECT_EQ(directory.entries.size(), 256u);
    EXPECT_EQ(directory.entries.front().hash, hash_n(1));
    std::vector<Peer_Entry> after = stored();
    EXPECT_EQ(after.size(), 257u);
    EXPECT_EQ(directory.spill_count, 1);
}

TEST_F(Peer_File, UpsertIntoAFullFileOfNewerPeersDropsTheNewcomer) {
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(2048)));
    std::string before = read_file(path);
    EXPECT_TRUE(peers_spill_upsert(path, peer(9999, 1.0)));
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(peers_spill_count(path), 2048);

    // A stored peer is replaced in place, with its key.
    Peer_Entry changed = peer(7, 5000.0, "renamed");
    changed.key = Peer_Key{};
    EXPECT_TRUE(peers_spill_upsert(path, changed));
    std::vector<Peer_Entry> after = stored();
    EXPECT_EQ(after[7].name, "renamed");
    EXPECT_TRUE(after[7].key);
}

TEST_F(Peer_File, DuplicateHashesLoadTwiceAndSaveOnce) {
    std::vector<Peer_Entry> two = {peer(1, 5.0, "first"), peer(1, 6.0, "second")};
    ASSERT_TRUE(peers_spill_save_all(path, two));
    directory_load_all(directory, config);
    EXPECT_EQ(directory.entries.size(), 2u);
    ASSERT_TRUE(directory_save_all(directory));
    std::vector<Peer_Entry> after = stored();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, "second"); // newest first after the load
}

TEST_F(Peer_File, WithoutASpillPathNothingIsWritten) {
    directory_upsert_at(directory, hash_n(1), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0, 1.0);
    EXPECT_FALSE(directory_save_all(directory));
    EXPECT_FALSE(peers_spill_upsert("", peer(1, 1.0)));
    EXPECT_EQ(peers_spill_count(""), 0);
    EXPECT_FALSE(exists(path));
}

TEST_F(Peer_File, ACorruptFileIsKeptAsideBeforeANewOneIsWritten) {
    std::string garbage = "\x93\x01\x02"; // truncated
    write_file(path, garbage);
    EXPECT_TRUE(directory_load_all(directory, config));
    EXPECT_TRUE(directory.entries.empty());
    EXPECT_EQ(directory.spill_count, 0);
    std::vector<std::string> aside = names_with_prefix(config.data_dir, "peers.msgpack.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(config.data_dir + "/" + aside[0]), garbage);

    directory_upsert_at(directory, hash_n(1), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0, 1.0);
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(names_with_prefix(config.data_dir, "peers.msgpack.bad-").size(), 1u);
}

TEST_F(Peer_File, AFileThatCannotBeReadIsNeverReplaced) {
    // Something that is there but yields no readable file (as a permission error would).
    ASSERT_TRUE(std::filesystem::create_directories(config.data_dir));
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    EXPECT_FALSE(directory_load_all(directory, config));
    EXPECT_EQ(directory.load_problem,
              "cannot read peers.msgpack (not a regular file): left as it is, and peers are not "
              "saved");
    directory_upsert_at(directory, hash_n(1), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0, 1.0);
    EXPECT_FALSE(directory_save_all(directory));
    EXPECT_FALSE(peers_spill_upsert(path, peer(2, 1.0)));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(names_with_prefix(config.data_dir, "peers.msgpack.bad-").empty());

    // Peers pushed out of the hot set are lost, so the peer of a conversation, the
    // least recently seen, stays in memory with its key and the next oldest goes.
    Conversations conversations;
    conversations_init(conversations);
    conversations_get_or_create(conversations, hash_n(1), "Pat");
    directory.conversations = &conversations;
    directory.entries[0].key = Peer_Key{};
    for (uint32_t i = 0; i < PEER_HOT_LIMIT; i++)
        directory_upsert_at(directory, hash_n(100 + i), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt,
                            0, 2.0 + i);
    EXPECT_EQ(directory.entries.size(), PEER_HOT_LIMIT);
    EXPECT_EQ(directory_peer_key(directory, hash_n(1)).size(), 32u);
    EXPECT_EQ(directory.entries[0].hash, hash_n(1));
    EXPECT_EQ(directory.entries[1].hash, hash_n(101));
    conversations_destroy(conversations);
}

// A file that lost its end keeps the peers before the damage, the cold ones with
// their keys; the damaged file is kept aside and the load says so. An empty
// file has no peers to keep.
TEST_F(Peer_File, ADamagedFileKeepsItsWholePeersAndSaysSo) {
    std::vector<Peer_Entry> all = peers_upto(300);
    Peer_Key key{};
    key.fill(0x5a);
    all[10].key = key;
    const std::string cut = encoded_cut_short(all);
    write_file(path, cut);
    ASSERT_TRUE(directory_load_all(directory, config));
    EXPECT_EQ(directory.entries.size(), 256u);
    EXPECT_EQ(directory.spill_count, 43);
    EXPECT_EQ(directory_find_key(directory, hash_n(10)), key);
    std::vector<std::string> aside = names_with_prefix(config.data_dir, "peers.msgpack.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(config.data_dir + "/" + aside[0]), cut);
    EXPECT_EQ(stored().size(), 299u);
    EXPECT_EQ(directory.load_problem,
              "peers.msgpack was damaged: 299 peers kept, the file set aside as " + aside[0]);

    std::filesystem::remove(config.data_dir + "/" + aside[0]);
    write_file(path, "");
    Directory empty;
    directory_init(empty);
    ASSERT_TRUE(directory_load_all(empty, config));
    EXPECT_TRUE(empty.entries.empty());
    aside = names_with_prefix(config.data_dir, "peers.msgpack.bad-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(empty.load_problem,
              "peers.msgpack was damaged: 0 peers kept, the file set aside as " + aside[0]);
}

// The peers of the user's conversations stay in the file however many others are
// heard, so that their keys keep checking messages sent in their name. Only when
// they alone are more than the limit does the file hold more.
TEST_F(Peer_File, ConversationPeersStayInAFullFile) {
    Conversations conversations;
    conversations_init(conversations);
    conversations_get_or_create(conversations, hash_n(0), "Pat");
    const uint32_t limit = static_cast<uint32_t>(PEER_SPILL_LIMIT);
    std::vector<Peer_Entry> all = peers_upto(limit); // peer 0 is the oldest
    Peer_Key key{};
    key.fill(0x70);
    all[0].key = key;
    ASSERT_TRUE(peers_spill_save_all(path, all));
    directory.conversations = &conversations;
    ASSERT_TRUE(directory_load_all(directory, config));
    auto heard = [&](Directory& d, uint32_t n) {
        directory_upsert_at(d, hash_n(n), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                            9000.0 + n);
    };
    for (uint32_t n = 5000; n < 5003; n++) heard(directory, n);
    ASSERT_TRUE(directory_save_all(directory));
    EXPECT_EQ(stored().size(), PEER_SPILL_LIMIT);
    EXPECT_EQ(directory_find_key(directory, hash_n(0)), key);
    EXPECT_EQ(directory_find_key(directory, hash_n(1)), std::nullopt);
    // Without its conversation the peer is the next to go.
    directory.conversations = nullptr;
    heard(directory, 5003);
    EXPECT_EQ(directory_find_key(directory, hash_n(0)), std::nullopt);

    // More conversation peers than the limit: they all stay, and no other.
    for (uint32_t n = 0; n < limit + 2; n++)
        conversations_get_or_create(conversations, hash_n(n), "c");
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(limit + 2)));
    Directory many;
    directory_init(many);
    many.conversations = &conversations;
    ASSERT_TRUE(directory_load_all(many, config));
    heard(many, 5000);
    EXPECT_EQ(stored().size(), PEER_SPILL_LIMIT + 2);
    for (const Peer_Entry& p : stored()) EXPECT_NE(p.hash, hash_n(5000));
    conversations_destroy(conversations);
}

// The peers of conversations are written first, so that a file that loses its
// end loses other peers before them, even one heard a second ago. A file in the
// order of an earlier version, with them last, loads the same peers and is
// written again with them first.
TEST_F(Peer_File, ConversationPeersAreWrittenFirst) {
    Conversations conversations;
    conversations_init(conversations);
    conversations_get_or_create(conversations, hash_n(0), "Pat");
    Peer_Key key{};
    key.fill(0x70);
    directory.conversations = &conversations;
    ASSERT_TRUE(directory_load_all(directory, config));
    for (uint32_t n = 1; n <= 8; n++)
        directory_upsert_at(directory, hash_n(n), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                            10.0 + n);
    directory_upsert_at(directory, hash_n(0), Hash{}, Peer_Kind::Lxmf, "Pat", std::nullopt, 0,
                        100.0, key);
    ASSERT_TRUE(directory_save_all(directory));
    // Pat, heard last, first; the others as before, in the order they were heard.
    std::vector<Hash> order;
    for (const Peer_Entry& p : stored()) order.push_back(p.hash);
    std::vector<Hash> expected;
    for (uint32_t n = 0; n <= 8; n++) expected.push_back(hash_n(n));
    EXPECT_EQ(order, expected);
    const std::string whole = read_file(path);
    write_file(path, std::string_view(whole).substr(0, whole.size() - 3));
    Directory cut;
    directory_init(cut);
    ASSERT_TRUE(directory_load_all(cut, config));
    EXPECT_EQ(directory_find_key(cut, hash_n(0)), key);
    EXPECT_EQ(cut.load_problem.substr(0, 40), "peers.msgpack was damaged: 8 peers kept,");

    // A full file as an earlier version left it: Pat, pushed out first, last.
    std::vector<Peer_Entry> old_order;
    for (uint32_t n = 1; n <= 2100; n++) old_order.push_back(peer(n, 1000.0 + n));
    old_order.push_back(peer(0, 100.0));
    old_order.back().key = key;
    write_file(path, peers_encode(old_order));
    auto by_hash = [](std::vector<Peer_Entry> peers) {
        std::vector<std::pair<Hash, std::optional<Peer_Key>>> out;
        for (const Peer_Entry& p : peers) out.emplace_back(p.hash, p.key);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(by_hash(stored()), by_hash(old_order));
    Directory old;
    directory_init(old);
    old.conversations = &conversations;
    ASSERT_TRUE(directory_load_all(old, config));
    EXPECT_EQ(directory_find_key(old, hash_n(0)), key);
    directory_upsert_at(old, hash_n(5000), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0, 9000.0);
    const std::vector<Peer_Entry> now = stored();
    ASSERT_EQ(now.size(), PEER_SPILL_LIMIT);
    EXPECT_EQ(now.front().hash, hash_n(0));
    EXPECT_EQ(now.front().key, key);
    conversations_destroy(conversations);
}

// A conversation begun after its peer was heard and saved: the next save puts that
// peer first, though nothing else changed; a save after that writes nothing.
TEST_F(Peer_File, AConversationBegunLaterPutsItsPeerFirstAtTheNextSave) {
    Conversations conversations;
    conversations_init(conversations);
    directory.conversations = &conversations;
    ASSERT_TRUE(directory_load_all(directory, config));
    for (uint32_t n = 1; n <= 9; n++)
        directory_upsert_at(directory, hash_n(n), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                            10.0 + n);
    ASSERT_EQ(stored().back().hash, hash_n(9));
    conversations_get_or_create(conversations, hash_n(9), "Alice");
    ASSERT_TRUE(directory_save_all(directory));
    std::vector<Hash> order;
    for (const Peer_Entry& p : stored()) order.push_back(p.hash);
    std::vector<Hash> expected = {hash_n(9)};
    for (uint32_t n = 1; n <= 8; n++) expected.push_back(hash_n(n));
    EXPECT_EQ(order, expected);

    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_TRUE(directory_save_all(directory));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // not written again
    conversations_destroy(conversations);
}

// A conversation that another program stored (its folder on the data directory)
// counts as one held here: its peer is owed the first place, and the next save
// writes it there. A file loaded already in that order owes nothing, so an idle
// program writes nothing.
TEST_F(Peer_File, AConversationOnTheDataDirectoryPutsItsPeerFirst) {
    ASSERT_TRUE(directory_load_all(directory, config));
    for (uint32_t n = 1; n <= 9; n++)
        directory_upsert_at(directory, hash_n(n), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                            10.0 + n);
    EXPECT_FALSE(directory_save_due(directory));
    const auto begin_conversation = [&](uint32_t n) {
        std::filesystem::create_directories(conversations_dir(config) + "/" + hash_hex(hash_n(n)));
    };
    begin_conversation(9);
    EXPECT_TRUE(directory_save_due(directory));
    ASSERT_TRUE(directory_save_all(directory));
    EXPECT_EQ(stored().front().hash, hash_n(9));
    EXPECT_FALSE(directory_save_due(directory));

    Directory again;
    directory_init(again);
    ASSERT_TRUE(directory_load_all(again, config));
    EXPECT_FALSE(directory_save_due(again));
    begin_conversation(3);
    EXPECT_TRUE(directory_save_due(again));
    ASSERT_TRUE(directory_save_all(again));
    const std::vector<Peer_Entry> order = stored();
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ((std::vector<Hash>{order[0].hash, order[1].hash}),
              (std::vector<Hash>{hash_n(9), hash_n(3)}));
}

// The listener reads the user's peer file for keys only: a damaged one gives
// the keys of its whole peers, as it does to the client, says so, and is neither
// written nor set aside. The client that loads it next still sets it aside.
TEST_F(Peer_File, AFileReadForKeysOnlyKeepsTheWholePeersOfADamagedOne) {
    std::vector<Peer_Entry> all = peers_upto(6);
    Peer_Key key{};
    key.fill(0x5a);
    all[0].key = key;
    all[5].key = key;
    const std::string cut = encoded_cut_short(all);
    write_file(path, cut);
    directory_read_keys(directory, config);
    EXPECT_EQ(directory.load_problem,
              "peers.msgpack was damaged: 5 peers kept, the file left as it is");
    EXPECT_EQ(directory_find_key(directory, hash_n(0)), key);
    EXPECT_EQ(directory_find_key(directory, hash_n(5)), std::nullopt);
    EXPECT_EQ(read_file(path), cut);
    EXPECT_TRUE(names_with_prefix(config.data_dir, "peers.msgpack.bad-").empty());

    Directory client;
    directory_init(client);
    ASSERT_TRUE(directory_load_all(client, config));
    EXPECT_EQ(names_with_prefix(config.data_dir, "peers.msgpack.bad-").size(), 1u);
    EXPECT_EQ(stored().size(), 5u);
}

TEST_F(Peer_File, LoadAddsTheConfiguredPropagationNode) {
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(3)));
    config_set_propagation_node(config, hash_n(4242));
    directory_load_all(directory, config);
    ASSERT_EQ(directory.entries.size(), 4u);
    EXPECT_EQ(directory.entries.back().hash, hash_n(4242));
    EXPECT_EQ(directory.version, 2);
    EXPECT_EQ(stored().size(), 4u); // adding it saved the file
}

// A configured node that the file holds as a cold LXMF peer stays that peer:
// no stand-in propagation node takes its place in memory or in the file.
TEST_F(Peer_File, AConfiguredNodeInTheFileKeepsWhatItWasHeardAs) {
    std::vector<Peer_Entry> all = peers_upto(300);
    all[10].kind = Peer_Kind::Lxmf;
    all[10].name = "bob";
    ASSERT_TRUE(peers_spill_save_all(path, all));
    config_set_propagation_node(config, hash_n(10));
    ASSERT_TRUE(directory_load_all(directory, config));
    EXPECT_EQ(directory.entries.size(), 256u);
    EXPECT_EQ(directory_find_kind(directory, hash_n(10)), Peer_Kind::Lxmf);
    directory.unsaved = true;
    ASSERT_TRUE(directory_save_all(directory));
    for (const Peer_Entry& p : stored()) {
        if (p.hash != hash_n(10)) continue;
        EXPECT_EQ(p.kind, Peer_Kind::Lxmf);
        EXPECT_EQ(p.name, "bob");
    }
}

// Two processes on one data directory, each with its own directory of peers.
TEST_F(Peer_File, TwoDirectoriesOnOneFileLoseNoPeerAndTheNewestCopyWins) {
    Directory other;
    directory_init(other);
    directory_load_all(directory, config);
    directory_load_all(other, config);
    directory_upsert_at(directory, hash_n(1), Hash{}, Peer_Kind::Lxmf, "one", std::nullopt, 0,
                        100.0);
    directory_upsert_at(other, hash_n(2), Hash{}, Peer_Kind::Lxmf, "two", std::nullopt, 0, 100.0);
    // Both heard peer 3; `other` more recently.
    directory_upsert_at(other, hash_n(3), Hash{}, Peer_Kind::Lxmf, "newer", std::nullopt, 0,
                        300.0);
    directory_upsert_at(directory, hash_n(3), Hash{}, Peer_Kind::Lxmf, "older", std::nullopt, 0,
                        200.0);
    for (Directory* d : {&directory, &other, &directory}) {
        ASSERT_TRUE(directory_save_all(*d));
        std::vector<Peer_Entry> file = stored();
        ASSERT_EQ(file.size(), 3u);
        for (const Peer_Entry& p : file) {
            if (p.hash == hash_n(3)) {
                EXPECT_EQ(p.name, "newer");
            }
        }
    }
    // An evicted peer does not overwrite a newer stored copy either.
    EXPECT_TRUE(peers_spill_upsert(path, peer(3, 250.0, "evicted")));
    for (const Peer_Entry& p : stored()) {
        if (p.hash == hash_n(3)) {
            EXPECT_EQ(p.name, "newer");
        }
    }

    // The user's contacts: the file and the data directory made for it are private.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(config.data_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Files of earlier versions hold the user's own destinations as peers: they
// are dropped on loading and not merged back in from the file when saving.
TEST_F(Peer_File, OwnDestinationsInTheFileAreDropped) {
    Lxmf_Identity own;
    ASSERT_TRUE(identity_generate(own));
    std::filesystem::create_directories(config.data_dir);
    ASSERT_TRUE(identity_save_file(own, config.identity_path));
    std::vector<Peer_Entry> file = peers_upto(2);
    Peer_Entry delivery = peer(10, 2000.0, "me");
    delivery.hash = delivery_destination_hash(own.hash);
    delivery.identity_hash = own.hash;
    delivery.kind = Peer_Kind::Lxmf;
    Peer_Entry node = peer(11, 2001.0, "my node");
    node.hash = node_destination_hash(own.hash);
    node.identity_hash = Hash{};
    Peer_Entry other_aspect = peer(12, 2002.0, "me too");
    other_aspect.identity_hash = own.hash;
    for (const Peer_Entry& p : {delivery, node, other_aspect}) file.push_back(p);
    ASSERT_TRUE(peers_spill_save_all(path, file));

    ASSERT_TRUE(directory_load_all(directory, config));
    ASSERT_EQ(directory.entries.size(), 2u);
    for (const Peer_Entry& p : directory.entries) EXPECT_EQ(p.identity_hash, hash_of(3)) << p.name;
    EXPECT_FALSE(directory_promote_from_spill(directory, node.hash));
    EXPECT_EQ(directory.entries.size(), 2u);

    ASSERT_TRUE(directory_save_all(directory));
    const std::vector<Peer_Entry> saved = stored();
    ASSERT_EQ(saved.size(), 2u);
    for (const Peer_Entry& p : saved) EXPECT_EQ(p.identity_hash, hash_of(3)) << p.name;
}

// An idle client or daemon saves every 30 seconds: with nothing new the peer
// file is left alone; a peer heard again (its last-seen time) is written.
TEST_F(Peer_File, SaveWithNothingNewLeavesTheFileAlone) {
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(10)));
    ASSERT_TRUE(directory_load_all(directory, config));
    // The first save puts the file in order (duplicates, own entries, the limit).
    ASSERT_TRUE(directory_save_all(directory));
    const File_Stamp loaded = file_stamp_of(path);
    ASSERT_TRUE(loaded.valid);
    for (int pass = 0; pass < 2; pass++) ASSERT_TRUE(directory_save_all(directory));
    EXPECT_TRUE(file_stamp_equal(file_stamp_of(path), loaded));

    directory_upsert_at(directory, hash_n(4), hash_of(3), Peer_Kind::Node, "p", std::nullopt, 2,
                        5000.0);
    ASSERT_TRUE(directory_save_all(directory));
    const File_Stamp heard = file_stamp_of(path);
    EXPECT_FALSE(file_stamp_equal(heard, loaded));
    bool found = false;
    for (const Peer_Entry& p : stored())
        if (p.hash == hash_n(4)) found = p.last_seen == 5000.0;
    EXPECT_TRUE(found);
    ASSERT_TRUE(directory_save_all(directory));
    EXPECT_TRUE(file_stamp_equal(file_stamp_of(path), heard));
    // A file removed meanwhile is written again, keys and all.
    std::filesystem::remove(path);
    ASSERT_TRUE(directory_save_all(directory));
    EXPECT_EQ(stored().size(), 10u);
}

// However a conversation's folder comes to be after the start (with the
// conversations directory, in it, moved in from elsewhere, or in a directory
// made anew), the next save owes its peer the first place.
TEST_F(Peer_File, AConversationFolderMadeAfterTheStartIsSeenHoweverItCame) {
    ASSERT_TRUE(directory_load_all(directory, config));
    for (uint32_t n = 1; n <= 9; n++)
        directory_upsert_at(directory, hash_n(n), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                            10.0 + n);
    const std::string conversations = conversations_dir(config);
    const auto folder = [&](uint32_t n) { return conversations + "/" + hash_hex(hash_n(n)); };
    const auto elsewhere = root + "/elsewhere";
    std::filesystem::create_directories(elsewhere + "/" + hash_hex(hash_n(3)));
    const struct {
        const char* how;
        std::function<void()> make;
        uint32_t first;
    } cases[] = {
        {"with the directory", [&] { std::filesystem::create_directories(folder(9)); }, 9},
        {"moved in",
         [&] { std::filesystem::rename(elsewhere + "/" + hash_hex(hash_n(3)), folder(3)); }, 3},
        {"in a directory made anew",
         [&] {
             std::filesystem::remove_all(conversations);
             EXPECT_FALSE(directory_save_due(directory));
             std::filesystem::create_directories(folder(5));
         },
         5},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(directory_save_due(directory)) << c.how;
        c.make();
        EXPECT_TRUE(directory_save_due(directory)) << c.how;
        ASSERT_TRUE(directory_save_all(directory)) << c.how;
        EXPECT_EQ(stored().front().hash, hash_n(c.first)) << c.how;
    }
    EXPECT_FALSE(directory_save_due(directory));
}

// A full peer file that cannot be written: the peers pushed out of the hot set
// wait in memory, the hot set no larger than while writes succeed, their keys
// still found. What another program writes meanwhile is kept too, and once the
// file can be written, a save writes what it would have held all along.
TEST_F(Peer_File, PeersHeardWhileTheFileCannotBeWrittenAreWrittenOnceItCan) {
    ASSERT_TRUE(peers_spill_save_all(path, peers_upto(PEER_SPILL_LIMIT)));
    ASSERT_TRUE(directory_load_all(directory, config));
    std::filesystem::create_directory(path + ".tmp");
    Peer_Key key{};
    key.fill(0x33);
    const auto hear = [&](uint32_t n) {
        directory_upsert_at(directory, hash_n(n), Hash{}, Peer_Kind::Lxmf, "n", std::nullopt, 0,
                            5000.0 + n, key);
    };
    constexpr uint32_t HEARD = 40;
    for (uint32_t n = 10000; n < 10000 + HEARD; n++) hear(n);
    EXPECT_NE(directory.save_error, 0);
    EXPECT_EQ(directory.entries.size(), PEER_HOT_LIMIT);
    EXPECT_EQ(directory_find_key(directory, hash_n(10000)), key);
    EXPECT_EQ(directory_find_kind(directory, hash_n(10000)), Peer_Kind::Lxmf);
    EXPECT_EQ(stored().back().hash, hash_n(PEER_SPILL_LIMIT - 1)); // the file as it was

    std::vector<Peer_Entry> other = stored();
    other.push_back(peer(50000, 9000.0));
    write_file(path, peers_encode(other));
    hear(10000 + HEARD);
    EXPECT_EQ(directory.entries.size(), PEER_HOT_LIMIT);
    EXPECT_FALSE(directory_save_all(directory));

    std::filesystem::remove(path + ".tmp");
    ASSERT_TRUE(directory_save_all(directory));
    std::vector<Hash> written;
    for (const Peer_Entry& p : stored()) written.push_back(p.hash);
    std::sort(written.begin(), written.end());
    // The newest of all: the old file less as many of its oldest as peers came,
    // every peer heard, and the other program's.
    std::vector<Hash> expected;
    for (uint32_t n = HEARD + 2; n < PEER_SPILL_LIMIT; n++) expected.push_back(hash_n(n));
    for (uint32_t n = 10000; n <= 10000 + HEARD; n++) expected.push_back(hash_n(n));
    expected.push_back(hash_n(50000));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(directory_find_key(directory, hash_n(10000)), key);
    EXPECT_EQ(directory.save_error, 0);
}
