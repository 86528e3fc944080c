// Keys remembered in the bus directory's keys file: across a restart, for every program on the
// bus, and trusted only as far as the file and each record check.
#include "librns_testing.h"
#include "raw_peer.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t RECORD = 16 + 10 + 64;
constexpr std::size_t KEYS_MAX = 8192; // the library's cap on keys held

// A record as the keys file holds it: destination hash, name hash, public key.
Bytes key_record(const Bytes& dest, const Bytes& public_key) {
    Bytes r = dest;
    Bytes name = name_hash("lxmf.delivery");
    r.insert(r.end(), name.begin(), name.end());
    r.insert(r.end(), public_key.begin(), public_key.end());
    return r;
}
Bytes key_record(const Raw_Peer& peer) {
    return key_record(peer.dest, peer.public_key);
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void append_bytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Rns_Status recall(Test_Node& node, const Bytes& dest, Bytes* key = nullptr) {
    Bytes out(64);
    uint64_t len = 0;
    Rns_Status st = rns_identity_recall(node.node, dest.data(), out.data(), out.size(), &len);
    if (key) *key = out;
    return st;
}

Rns_Status encrypt(const Bytes& dest) {
    const uint8_t plain[20] = {};
    uint8_t out[256];
    uint64_t len = 0;
    return rns_destination_encrypt(dest.data(), plain, sizeof plain, out, sizeof out, &len);
}

// The peer announces to the node until the node has heard it `count` times in all.
void hear(Test_Bus& bus, Test_Node& node, const Raw_Peer& peer, std::size_t count = 1) {
    Tag tag = node_tag(bus, node);
    std::size_t before = node.of_kind(RNS_EVENT_ANNOUNCE).size();
    for (std::size_t i = 0; i < count; i++) peer.deliver(node, tag, peer.announce({}, false));
    ASSERT_TRUE(
        pump({&node}, [&] { return node.of_kind(RNS_EVENT_ANNOUNCE).size() >= before + count; }));
}

class LibrnsKeyFile : public ::testing::Test {
protected:
    // Each test starts as a new process would, holding no key in memory.
    void SetUp() override {
        rns_testing_keys_forget();
        std::filesystem::create_directory(bus.bus_dir);
        std::filesystem::permissions(bus.bus_dir, std::filesystem::perms::owner_all);
    }
    std::string keys() const { return bus.bus_dir + "/keys"; }
    Test_Bus bus;
};

TEST_F(LibrnsKeyFile, KeyHeardOnceSurvivesARestartAndOtherProgramsKeysAreReadOnAMiss) {
    auto a = bus.node(), b = bus.node();
    const Bytes a_dest(a->hash.begin(), a->hash.end());
    const auto a_key = identity_file_public_key(a->identity_path);
    ASSERT_EQ(rns_destination_announce(a->destination, nullptr, 0), 0);
    ASSERT_TRUE(pump({a.get(), b.get()}, [&] { return b->has(RNS_EVENT_ANNOUNCE); }));
    a.reset();
    b.reset();
    struct stat st {};
    ASSERT_EQ(stat(keys().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A fresh process, with a gone from the bus: its key is still there for encryption.
    rns_testing_keys_forget();
    auto c = bus.node();
    Bytes key;
    ASSERT_EQ(recall(*c, a_dest, &key), 0);
    EXPECT_EQ(key, Bytes(a_key.begin(), a_key.end()));
    EXPECT_EQ(encrypt(a_dest), 0);

    // Another program on the bus hears a peer this process never heard: found on asking.
    Raw_Peer later(bus.bus_dir);
    EXPECT_EQ(encrypt(later.dest), RNS_STATUS_UNKNOWN_DESTINATION);
    append_bytes(keys(), key_record(later));
    ASSERT_EQ(recall(*c, later.dest, &key), 0);
    EXPECT_EQ(key, later.public_key);
    EXPECT_EQ(encrypt(later.dest), 0);
}

// A record whose key does not give its destination, or a cut one, is never used; the next key
// heard writes the file anew without the damaged tail.
TEST_F(LibrnsKeyFile, ForgedRecordsAndADamagedTailAreNeverUsed) {
    Raw_Peer good(bus.bus_dir), victim(bus.bus_dir), next(bus.bus_dir);
    Bytes other_name = key_record(victim);
    Bytes other = name_hash("lxmf.propagation");
    std::copy(other.begin(), other.end(), other_name.begin() + 16);
    const Bytes next_record = key_record(next);
    const Bytes damaged_tail(next_record.begin(), next_record.begin() + 40);
    append_bytes(keys(), concat({
                             key_record(victim.dest, good.public_key), // another's key
                             other_name,                               // another name's hash
                             key_record(good),
                             damaged_tail,
                         }));

    auto n = bus.node();
    EXPECT_EQ(recall(*n, good.dest), 0);
    EXPECT_EQ(recall(*n, victim.dest), RNS_STATUS_NOT_FOUND);
    EXPECT_EQ(encrypt(victim.dest), RNS_STATUS_UNKNOWN_DESTINATION);
    EXPECT_EQ(recall(*n, next.dest), RNS_STATUS_NOT_FOUND);

    hear(bus, *n, next);
    EXPECT_EQ(read_bytes(keys()), concat({key_record(good), next_record}));
}

// A keys file that is a link, no regular file, or another user's is neither read nor written.
TEST_F(LibrnsKeyFile, AKeysFileNotTheUsersOwnRegularFileIsIgnored) {
    Raw_Peer known(bus.bus_dir), heard(bus.bus_dir);
    const std::string target = bus.dir.path + "/elsewhere";
    const struct {
        const char* what;
        std::function<bool()> make;
    } cases[] = {
        {"a link",
         [&] {
             append_bytes(target, key_record(known));
             return symlink(target.c_str(), keys().c_str()) == 0;
         }},
        {"a fifo", [&] { return mkfifo(keys().c_str(), 0600) == 0; }},
        {"another user's",
         [&] {
             append_bytes(keys(), key_record(known));
             return geteuid() == 0 && chown(keys().c_str(), 65534, 65534) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rns_testing_keys_forget();
        std::filesystem::remove(keys());
        std::filesystem::remove(target);
        if (!c.make()) continue; // another user's file needs root
        struct stat before {
        }, after{};
        ASSERT_EQ(lstat(keys().c_str(), &before), 0);
        Stderr_Capture err;
        auto n = bus.node();
        EXPECT_NE(err.take().find("not using the keys file " + keys()), std::string::npos);
        EXPECT_EQ(recall(*n, known.dest), RNS_STATUS_NOT_FOUND);
        hear(bus, *n, heard);
        ASSERT_EQ(lstat(keys().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(read_bytes(target),
                  c.what == std::string("a link") ? key_record(known) : Bytes{});
    }
}

TEST_F(LibrnsKeyFile, AKeyHeardAgainIsNotWrittenAgain) {
    Raw_Peer peer(bus.bus_dir);
    auto n = bus.node();
    hear(bus, *n, peer);
    struct stat first {
    }, later{};
    ASSERT_EQ(stat(keys().c_str(), &first), 0);
    hear(bus, *n, peer, 20);
    ASSERT_EQ(stat(keys().c_str(), &later), 0);
    EXPECT_EQ(later.st_ino, first.st_ino);
    EXPECT_EQ(later.st_size, static_cast<off_t>(RECORD));
    EXPECT_EQ(later.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(later.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
}

// A full file is written anew with its newest three quarters and the new key.
TEST_F(LibrnsKeyFile, AFullFileKeepsTheNewestKeys) {
    Bytes full;
    std::vector<Bytes> records;
    for (std::size_t i = 0; i < KEYS_MAX; i++) {
        Bytes key(64);
        RAND_bytes(key.data(), 64);
        records.push_back(key_record(raw_destination(key, "lxmf.delivery"), key));
        full.insert(full.end(), records.back().begin(), records.back().end());
    }
    append_bytes(keys(), full);
    Raw_Peer peer(bus.bus_dir);
    auto n = bus.node();
    hear(bus, *n, peer);

    Bytes kept = read_bytes(keys());
    const std::size_t dropped = KEYS_MAX / 4;
    ASSERT_EQ(kept.size(), (KEYS_MAX - dropped + 1) * RECORD);
    EXPECT_TRUE(std::equal(full.begin() + dropped * RECORD, full.end(), kept.begin()));
    EXPECT_EQ(Bytes(kept.end() - RECORD, kept.end()), key_record(peer));
    struct stat st {};
    ASSERT_EQ(stat(keys().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bus.bus_dir),
                            std::filesystem::directory_iterator()),
              1 + 2)
        << "no temporary file is left beside the keys and the two sockets";
}

} // namespace
