// Keys remembered in the bus directory's keys file: across a restart, for every program on the
// bus, and trusted only as far as the file and each record check.
#include "key_records.h"
#include "librns_testing.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using ::key_record;
Bytes key_record(const Raw_Peer& peer) {
    return key_record(peer.dest, peer.public_key);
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

// The destinations of a keys file's records, each as often as it is there.
std::multiset<Bytes> destinations(const Bytes& file) {
    std::multiset<Bytes> out;
    for (std::size_t at = 0; at + RECORD <= file.size(); at += RECORD)
        out.emplace(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + 16));
    return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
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
    // The bus directory on a 64 KiB tmpfs; why not when it cannot be.
    std::string mount_small_disk() const { return mount_tmpfs(bus.bus_dir, "64k"); }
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

// A known key's announce costs one look at the file, not a read, whether this program made the
// file on a fresh bus or found it made by another: the file is never opened for it.
TEST_F(LibrnsKeyFile, AKnownKeysAnnounceOpensNoFileWhoeverMadeIt) {
    for (const bool made_here : {true, false}) {
        SCOPED_TRACE(made_here ? "the file made by this program" : "the file made by another");
        rns_testing_keys_forget();
        std::filesystem::remove(keys());
        Raw_Peer peer(bus.bus_dir);
        if (!made_here) append_bytes(keys(), key_record(peer));
        auto n = bus.node();
        hear(bus, *n, peer);
        ASSERT_TRUE(std::filesystem::exists(keys()));
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, keys().c_str(), IN_OPEN | IN_MODIFY), 0);
        hear(bus, *n, peer, 20);
        std::size_t events = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                events++;
                at += sizeof(inotify_event) + event->len;
            }
        close(watch);
        EXPECT_EQ(events, 0u) << "the keys file opened or written for a known key";
        EXPECT_EQ(destinations(read_bytes(keys())).size(), 1u);
    }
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

// A full file of more than KEYS_MAX destinations is written anew with the newest ones.
TEST_F(LibrnsKeyFile, AFullFileKeepsTheNewestKeys) {
    Bytes full;
    std::vector<Bytes> records;
    for (std::size_t i = 0; i < FILE_RECORDS; i++) {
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
    const std::size_t dropped = FILE_RECORDS + 1 - KEPT_PAST_BOUND;
    ASSERT_EQ(kept.size(), KEPT_PAST_BOUND * RECORD);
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

// A node on two buses keeps a key heard on both in each bus's file, so that a program on either
// bus alone can use it.
TEST_F(LibrnsKeyFile, AKeyHeardOnTwoBusesIsInBothFiles) {
    Test_Bus other;
    std::filesystem::create_directory(other.bus_dir);
    std::filesystem::permissions(other.bus_dir, std::filesystem::perms::owner_all);
    const std::string config = bus.dir.path + "/two.conf";
    std::ofstream(config) << "[interfaces]\n  [[One]]\n    type = UnixBus\n    enabled = yes\n"
                          << "    path = " << bus.bus_dir << "\n  [[Two]]\n    type = UnixBus\n"
                          << "    enabled = yes\n    path = " << other.bus_dir << "\n";
    Test_Node n(config, write_identity_file(bus.dir.path, "two.identity"));
    Raw_Peer peer(bus.bus_dir), twin(other.bus_dir);
    twin.x25519_priv = peer.x25519_priv;
    twin.seed = peer.seed;
    twin.public_key = peer.public_key;
    twin.dest = peer.dest;
    hear(bus, n, peer);
    hear(other, n, twin);
    EXPECT_EQ(read_bytes(keys()), key_record(peer));
    EXPECT_EQ(read_bytes(other.bus_dir + "/keys"), key_record(peer));
}

// A keys file with another link, or one the user made read-only, is neither read nor written, and
// that is said once however often the node looks at it.
TEST_F(LibrnsKeyFile, AHardLinkedOrReadOnlyKeysFileIsSaidOnceAndLeftAlone) {
    Raw_Peer known(bus.bus_dir), heard(bus.bus_dir), later(bus.bus_dir);
    const std::string other = bus.dir.path + "/other-file";
    const struct {
        const char* what;
        const char* said;
        std::function<bool()> make;
    } cases[] = {
        {"a hard link", "it has another link",
         [&] {
             append_bytes(other, key_record(known));
             return link(other.c_str(), keys().c_str()) == 0;
         }},
        {"read-only", "it cannot be written",
         [&] {
             append_bytes(keys(), key_record(known));
             return chmod(keys().c_str(), 0400) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rns_testing_keys_forget();
        std::filesystem::remove(keys());
        std::filesystem::remove(other);
        ASSERT_TRUE(c.make());
        struct stat before {
        }, after{};
        ASSERT_EQ(stat(keys().c_str(), &before), 0);
        Stderr_Capture err;
        {
            auto n = bus.node();
            EXPECT_EQ(recall(*n, known.dest), RNS_STATUS_NOT_FOUND);
            hear(bus, *n, heard);
            hear(bus, *n, later);
            EXPECT_EQ(recall(*n, later.dest), 0);
            rns_testing_keys_forget();
            EXPECT_EQ(recall(*n, heard.dest), RNS_STATUS_NOT_FOUND);
        }
        EXPECT_EQ(count_of(err.take(), "not using the keys file " + keys() + ": " + c.said), 1u);
        ASSERT_EQ(stat(keys().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
    }
}

// Memory holds fewer keys than a full file: one it let go is still found in the file.
TEST_F(LibrnsKeyFile, AKeyTheFileStillHoldsIsFoundWhenMemoryLetItGo) {
    Raw_Peer first(bus.bus_dir);
    append_bytes(keys(), concat({key_record(first), random_records(KEYS_MAX - 1)}));
    auto n = bus.node();
    Bytes key;
    ASSERT_EQ(recall(*n, first.dest, &key), 0);
    EXPECT_EQ(key, first.public_key);
    EXPECT_EQ(encrypt(first.dest), 0);
}

// A damaged tail on a file far from full is cut off without dropping any good record.
TEST_F(LibrnsKeyFile, ADamagedTailIsMendedKeepingEveryGoodRecord) {
    const Bytes good = random_records(7000);
    append_bytes(keys(), concat({good, Bytes(good.begin(), good.begin() + 40)}));
    Raw_Peer peer(bus.bus_dir);
    auto n = bus.node();
    hear(bus, *n, peer);
    EXPECT_EQ(read_bytes(keys()), concat({good, key_record(peer)}));
}

// A file replaced twice can come back with its old inode number (ext4 hands freed ones out again)
// and more records than before: it is still read from its start. Each round puts a new key first.
TEST_F(LibrnsKeyFile, AFileReplacedTwiceIsReadFromItsStart) {
    Bytes held = random_records(1);
    append_bytes(keys(), held);
    auto n = bus.node();
    ASSERT_EQ(recall(*n, Bytes(held.begin(), held.begin() + 16)), 0);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        const Bytes added = random_records(1);
        held = concat({added, held});
        for (const Bytes& content : {added, held}) {
            const std::string temp = bus.bus_dir + "/keys.new";
            append_bytes(temp, content);
            ASSERT_EQ(chmod(temp.c_str(), 0600), 0);
            ASSERT_EQ(rename(temp.c_str(), keys().c_str()), 0);
        }
        ASSERT_EQ(recall(*n, Bytes(added.begin(), added.begin() + 16)), 0);
    }
}

// Two programs that each hear a new key while the file is full write it anew at the same time;
// the lock makes one wait for the other, so both keys are there, once each.
TEST_F(LibrnsKeyFile, TwoProgramsRewritingAFullFileAtOnceLoseNoRecord) {
    const Bytes full = random_records(FILE_RECORDS);
    for (int run = 0; run < 20; run++) {
        SCOPED_TRACE(run);
        std::filesystem::remove(keys());
        append_bytes(keys(), full);
        Raw_Peer a(bus.bus_dir), b(bus.bus_dir);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        // Started one after the other, so that each learns its own node's tag.
        pid_t children[2];
        char c;
        for (int i = 0; i < 2; i++) {
            children[i] = fork();
            ASSERT_GE(children[i], 0);
            if (children[i] > 0) {
                pollfd wait{ready[0], POLLIN, 0};
                ASSERT_EQ(poll(&wait, 1, 30000), 1) << "child " << i << " did not start";
                ASSERT_EQ(read(ready[0], &c, 1), 1);
                continue;
            }
            // A program of its own: it reads the full file at start, then hears its peer.
            rns_testing_keys_forget();
            close(go[1]);
            bool ok;
            {
                auto n = bus.node();
                Tag tag = node_tag(bus, *n);
                char c = 0;
                ok = write(ready[1], "r", 1) == 1 && read(go[0], &c, 1) == 0;
                (i ? b : a).deliver(*n, tag, (i ? b : a).announce({}, false));
                ok = ok && pump({n.get()}, [&] { return n->has(RNS_EVENT_ANNOUNCE); });
            }
            _exit(ok ? 0 : 1);
        }
        close(go[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (int fd : {ready[0], ready[1], go[0]}) close(fd);
        const auto held = destinations(read_bytes(keys()));
        EXPECT_EQ(held.count(a.dest), 1u);
        EXPECT_EQ(held.count(b.dest), 1u);
        EXPECT_EQ(std::set<Bytes>(held.begin(), held.end()).size(), held.size());
        EXPECT_EQ(held.size(), KEPT_PAST_BOUND + 1);
        if (HasFailure()) break;
    }
}

// On a small file system: a key heard while it is full is written once there is room again.
TEST_F(LibrnsKeyFile, AKeyHeardOnAFullDiskIsInTheFileOnceSpaceReturns) {
    if (const std::string why = mount_small_disk(); !why.empty()) GTEST_SKIP() << why;
    Raw_Peer peer(bus.bus_dir);
    // The keys file's one page all but full (45 records), then every other page taken.
    const Bytes before = random_records(4096 / RECORD);
    append_bytes(keys(), before);
    const std::string filler = bus.bus_dir + "/filler";
    ASSERT_EQ(fill_file_system(filler), ENOSPC);
    {
        auto n = bus.node();
        hear(bus, *n, peer);
        EXPECT_EQ(read_bytes(keys()), before) << "no part of a record is left in the file";
        std::filesystem::remove(filler);
        rns_testing_clock_advance(2);
        EXPECT_TRUE(pump({n.get()}, [&] { return read_bytes(keys()).size() > before.size(); }));
    }
    EXPECT_EQ(read_bytes(keys()), concat({before, key_record(peer)}));
    umount2(bus.bus_dir.c_str(), MNT_DETACH);
}

// A key heard again counts as heard now, as in memory: when 2,048 records follow its newest one
// it is written anew, once; with fewer, hearing it again writes nothing. Either way it outlasts the
// rewrite at the bound, and a fresh program finds it.
TEST_F(LibrnsKeyFile, AKeyHeardAgainOutlastsTheBoundOnce) {
    const struct {
        const char* what;
        std::size_t others_before; // of the 8,190 other records
        off_t written;
    } cases[] = {
        {"2,048 records after it", KEYS_MAX - 2 - KEYS_MAX / 4, RECORD},
        {"2,047 records after it", KEYS_MAX - 1 - KEYS_MAX / 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rns_testing_keys_forget();
        std::filesystem::remove(keys());
        Raw_Peer again(bus.bus_dir), next(bus.bus_dir), last(bus.bus_dir);
        const Bytes others = random_records(KEYS_MAX - 2);
        const auto split = others.begin() + static_cast<std::ptrdiff_t>(c.others_before * RECORD);
        append_bytes(keys(), concat({Bytes(others.begin(), split), key_record(again),
                                     Bytes(split, others.end())}));
        {
            auto n = bus.node();
            struct stat before {
            }, after{};
            ASSERT_EQ(stat(keys().c_str(), &before), 0);
            hear(bus, *n, again, 3);
            ASSERT_EQ(stat(keys().c_str(), &after), 0);
            EXPECT_EQ(after.st_size, before.st_size + c.written);
            if (!c.written) {
                EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
                EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
            }
            append_bytes(keys(), random_records(FILE_RECORDS - after.st_size / RECORD));
            hear(bus, *n, next); // past the bound: the destinations heard longest ago go
            hear(bus, *n, last);
        }
        const auto held = destinations(read_bytes(keys()));
        EXPECT_EQ(held.size(), KEPT_PAST_BOUND + 1);
        EXPECT_EQ(std::set<Bytes>(held.begin(), held.end()).size(), held.size());
        for (const Raw_Peer* peer : {&again, &next, &last}) EXPECT_EQ(held.count(peer->dest), 1u);
        rns_testing_keys_forget();
        auto fresh = bus.node();
        Bytes key;
        EXPECT_EQ(recall(*fresh, again.dest, &key), 0);
        EXPECT_EQ(key, again.public_key);
    }
}

// Whatever the file's size and a key's place in it, the key heard again outlasts the next rewrite
// at the bound while fewer than 4,096 other keys are heard after it, written anew at most once for
// that, and only when 2,048 records follow its newest one among more than 4,097 destinations; one
// with more heard after it may go. Keys heard after it come from another program on the bus
// (appended to the file), the last one from this node, past the bound.
TEST_F(LibrnsKeyFile, AKeyHeardAgainOutlastsTheNextRewriteWhateverTheFilesSize) {
    const struct {
        std::size_t records, at; // the file when the node starts, and the key's place in it
        std::size_t
            heard_after; // other keys heard after it, the last taking the file past its bound
        bool written, kept;
    } cases[] = {
        {8191, 0, 2049, true, true},     {7000, 2000, 3240, true, true},
        {6500, 1500, 3740, true, true},  {4000, 100, 6241, false, false},
        {2500, 10, 7741, false, false},  {8181, 2040, 2059, true, true},
        {2050, 0, 8191, false, false},   {6000, 2048, 4240, true, true},
        {100, 10, 10141, false, false},  {8191, 6200, 2050, false, true},
        {4098, 0, 6142, true, true},     {4097, 0, 6144, false, false},
        {6144, 4095, 4096, true, true},  {6144, 4096, 4097, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records, the key at " << c.at << ", "
                                        << c.heard_after << " heard after it");
        rns_testing_keys_forget();
        std::filesystem::remove(keys());
        Raw_Peer again(bus.bus_dir), last(bus.bus_dir);
        const Bytes others = random_records(c.records - 1);
        const auto split = others.begin() + static_cast<std::ptrdiff_t>(c.at * RECORD);
        append_bytes(keys(), concat({Bytes(others.begin(), split), key_record(again),
                                     Bytes(split, others.end())}));
        {
            auto n = bus.node();
            hear(bus, *n, again, 3);
            const std::size_t size = read_bytes(keys()).size() / RECORD;
            EXPECT_EQ(size, c.records + c.written);
            EXPECT_EQ(FILE_RECORDS + 1 - size, c.heard_after);
            append_bytes(keys(), random_records(FILE_RECORDS - size));
            hear(bus, *n, last);
        }
        const auto held = destinations(read_bytes(keys()));
        EXPECT_EQ(held.size(), KEPT_PAST_BOUND) << "the rewrite at the bound ran";
        EXPECT_EQ(std::set<Bytes>(held.begin(), held.end()).size(), held.size());
        EXPECT_EQ(held.count(again.dest), c.kept ? 1u : 0u);
        EXPECT_EQ(held.count(last.dest), 1u);
        rns_testing_keys_forget();
        auto fresh = bus.node();
        EXPECT_EQ(recall(*fresh, again.dest), c.kept ? 0 : RNS_STATUS_NOT_FOUND);
    }
}

// A key another program has just written, for the announce this program hears too, is not written
// again here, whether this program took in that record before hearing the announce or after; a
// later announce of the key, heard again once 2,048 records follow it, is written anew once.
TEST_F(LibrnsKeyFile, AKeyAnotherProgramJustWroteIsNotWrittenAgainForTheSameAnnounce) {
    for (bool taken_in_first : {true, false}) {
        SCOPED_TRACE(taken_in_first ? "taken in before the announce" : "taken in after it");
        rns_testing_keys_forget();
        std::filesystem::remove(keys());
        // Enough destinations that a key heard again may be written anew.
        const std::size_t before = KEYS_MAX / 2 + 100, others_after = 100;
        append_bytes(keys(), random_records(before));
        Raw_Peer announcer(bus.bus_dir), another(bus.bus_dir);
        auto n = bus.node();
        append_bytes(keys(), concat({key_record(announcer), random_records(others_after)}));
        if (taken_in_first) hear(bus, *n, another);
        hear(bus, *n, announcer);
        const auto file = read_bytes(keys());
        EXPECT_EQ(destinations(file).count(announcer.dest), 1u);
        EXPECT_EQ(file.size(), (before + 1 + others_after + taken_in_first) * RECORD);
        append_bytes(keys(), random_records(KEYS_MAX / 4));
        hear(bus, *n, announcer, 2);
        const auto later = read_bytes(keys());
        EXPECT_EQ(later.size(), file.size() + (KEYS_MAX / 4 + 1) * RECORD);
        EXPECT_EQ(Bytes(later.end() - RECORD, later.end()), key_record(announcer));
    }
}

// A keys file given a second link while a program uses it is let go: neither read through the
// descriptor kept open nor written, and that is said once.
TEST_F(LibrnsKeyFile, AKeysFileGivenASecondLinkWhileInUseIsLetGo) {
    Raw_Peer known(bus.bus_dir), heard(bus.bus_dir);
    append_bytes(keys(), key_record(known));
    const std::string other = bus.dir.path + "/other-name";
    Stderr_Capture err;
    {
        auto n = bus.node();
        ASSERT_EQ(link(keys().c_str(), other.c_str()), 0);
        EXPECT_EQ(recall(*n, known.dest), RNS_STATUS_NOT_FOUND);
        hear(bus, *n, heard);
        EXPECT_EQ(recall(*n, known.dest), RNS_STATUS_NOT_FOUND);
        EXPECT_EQ(encrypt(known.dest), RNS_STATUS_UNKNOWN_DESTINATION);
    }
    EXPECT_EQ(read_bytes(keys()), key_record(known));
    EXPECT_EQ(count_of(err.take(), "not using the keys file " + keys() + ": it has another link"),
              1u);
}

// Ends the process, and any it started, when the test leaves, whatever state they are in.
struct Child_Reaper {
    pid_t pid;
    ~Child_Reaper() {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL); // should it not lead its group yet
        waitpid(pid, nullptr, 0);
    }
};

// How another program holding the bus's lock goes on once a node's stop has begun.
enum class Holder { Stopped, Works, Sleeps, Stopped_Child, Child_Works, Handed_On };

volatile sig_atomic_t program_saw_sigterm = 0;
void on_program_sigterm(int) {
    program_saw_sigterm = 1;
}

// The other program, in a process group of its own: it takes the lock, says so on `ready` and
// reads the stopping node's socket path from `go` (the socket goes once the node's stop has begun).
// Works: spins on for `seconds` after the socket is gone. Sleeps: for `seconds`. Stopped_Child:
// waits for its child, which keeps the lock it inherited and is stopped, for `seconds` at most.
// Child_Works: waits for its child, which works with the lock it inherited. Handed_On: works with
// a lock that a process gone since took on the descriptor they shared, as `( flock 9; ... ) 9<DIR`.
[[noreturn]] void hold_bus_lock(const std::string& dir, Holder how, int seconds, int ready,
                                int go) {
    setpgid(0, 0);
    const int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (lock < 0) _exit(1);
    static pid_t child = -1;
    if (how == Holder::Handed_On) {
        child = fork();
        if (child == 0) _exit(flock(lock, LOCK_EX) == 0 ? 0 : 1);
        int status = 1;
        if (child < 0 || waitpid(child, &status, 0) != child || status != 0) _exit(1);
        how = Holder::Works;
    } else if (flock(lock, LOCK_EX) != 0) {
        _exit(1);
    }
    if (how == Holder::Child_Works) {
        child = fork();
        if (child < 0) _exit(1);
        if (child > 0) {
            if (write(ready, "r", 1) != 1) _exit(1);
            while (waitpid(child, nullptr, 0) != child) {}
            _exit(0);
        }
        ready = -1; // the parent said it
        how = Holder::Works;
    }
    if (how == Holder::Stopped_Child) {
        child = fork();
        if (child == 0) {
            raise(SIGSTOP);
            _exit(0);
        }
        if (child < 0 || waitpid(child, nullptr, WUNTRACED) != child) _exit(1);
    }
    if (ready >= 0 && write(ready, "r", 1) != 1) _exit(1);
    if (how == Holder::Stopped) raise(SIGSTOP);
    char socket[4096] = {};
    if (read(go, socket, sizeof socket - 1) <= 0) _exit(1);
    if (how == Holder::Sleeps) {
        timespec hold{seconds, 0};
        while (nanosleep(&hold, &hold) != 0) {}
    } else if (how == Holder::Stopped_Child) {
        struct sigaction give_up {};
        give_up.sa_handler = [](int) { kill(child, SIGKILL); };
        sigaction(SIGALRM, &give_up, nullptr);
        alarm(static_cast<unsigned>(seconds));
        while (waitpid(child, nullptr, 0) != child) {}
    } else if (how == Holder::Works) {
        struct stat st {};
        while (stat(socket, &st) == 0) {}
        timespec now{}, end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        end.tv_sec += seconds;
        do clock_gettime(CLOCK_MONOTONIC, &now);
        while (now.tv_sec < end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec < end.tv_nsec));
    }
    _exit(0);
}

// Once the library has put a handler of its own in the place of the program's action for
// `signal`, as while a stop waits, does `act` (by default sends that signal to this process);
// gives up when `done` is set.
void signal_the_wait(const std::atomic<bool>& done, sighandler_t program, int signal,
                     const std::function<void()>& act) {
    struct sigaction now {};
    while (!done && sigaction(signal, nullptr, &now) == 0 && now.sa_handler == program)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done) return;
    if (act)
        act();
    else
        kill(getpid(), signal);
}

// A node of this process hears the peer while the lock is held, so that its key waits, and stops;
// the holder is given the node's socket on `go`. With `program` set, `signal` (or what `act` does)
// comes during the stop's wait to a program whose action for it that is.
void hear_then_stop(Test_Bus& bus, const Raw_Peer& peer, int go,
                    std::optional<sighandler_t> program, int signal = SIGTERM,
                    std::function<void()> act = {}) {
    std::atomic<bool> stopped{false};
    std::thread signaller;
    {
        auto n = bus.node();
        hear(bus, *n, peer);
        std::string socket = bus.bus_dir + "/";
        for (uint8_t b : node_tag(bus, *n)) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            socket += two;
        }
        socket += ".sock";
        ASSERT_EQ(write(go, socket.c_str(), socket.size()), ssize_t(socket.size()));
        if (program)
            signaller = std::thread(signal_the_wait, std::cref(stopped), *program, signal,
                                    std::cref(act));
    }
    stopped = true;
    if (signaller.joinable()) signaller.join();
}

// A program that stops while another holds the bus's lock waits for it while that one works,
// however long, but not while it sleeps (alone, or waiting for a stopped child that holds the
// lock too) nor behind one that is stopped; a stop signal ends the wait, and the program's own
// handler still gets it. What it could not write it says.
TEST_F(LibrnsKeyFile, AStopWaitsForTheLockWhileItsHolderWorksButNotWhileItSleepsOrIsStopped) {
    const struct {
        const char* name;
        Holder holder;
        int seconds;
        bool signalled, written;
    } cases[] = {
        {"a stopped holder", Holder::Stopped, 0, false, false},
        // Longer than a stop waits for a holder that is not working.
        {"a holder that works on", Holder::Works, 2, false, true},
        {"a holder whose child works on with the lock", Holder::Child_Works, 2, false, true},
        {"a lock handed on to a process that works on", Holder::Handed_On, 2, false, true},
        {"a holder that sleeps", Holder::Sleeps, 60, false, false},
        {"a holder waiting for its stopped child", Holder::Stopped_Child, 60, false, false},
        {"a stop signal while the holder works", Holder::Works, 60, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rns_testing_keys_forget();
        std::filesystem::remove(keys());
        Raw_Peer peer(bus.bus_dir);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        struct sigaction program {
        }, before{};
        program.sa_handler = on_program_sigterm;
        ASSERT_EQ(sigaction(SIGTERM, &program, &before), 0);
        program_saw_sigterm = 0;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) hold_bus_lock(bus.bus_dir, c.holder, c.seconds, ready[1], go[0]);
        {
            Child_Reaper reaper{pid};
            char r = 0;
            ASSERT_EQ(read(ready[0], &r, 1), 1);
            int status = 0;
            if (c.holder == Holder::Stopped) {
                ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
                ASSERT_TRUE(WIFSTOPPED(status));
            }
            Stderr_Capture err;
            hear_then_stop(bus, peer, go[1],
                           c.signalled ? std::optional(on_program_sigterm) : std::nullopt);
            const bool said = err.take().find("1 heard keys not written to the keys file in " +
                                              bus.bus_dir) != std::string::npos;
            EXPECT_EQ(said, !c.written);
            EXPECT_EQ(read_bytes(keys()), c.written ? key_record(peer) : Bytes{});
        }
        struct sigaction after {};
        sigaction(SIGTERM, &before, &after);
        EXPECT_EQ(after.sa_handler, on_program_sigterm) << "the program's handler is back";
        EXPECT_EQ(program_saw_sigterm, c.signalled);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    }
}

// A holder that works with the bus's lock for `seconds` once a node's stop has begun, in a process
// of its own ended with the test; the stopping node's socket goes to it on go[1].
struct Working_Holder {
    int ready[2] = {-1, -1}, go[2] = {-1, -1};
    pid_t pid = -1;
    bool start(const std::string& dir, int seconds) {
        if (pipe(ready) != 0 || pipe(go) != 0) return false;
        pid = fork();
        if (pid == 0) hold_bus_lock(dir, Holder::Works, seconds, ready[1], go[0]);
        char r = 0;
        return pid > 0 && read(ready[0], &r, 1) == 1;
    }
    ~Working_Holder() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL); // should it not lead its group yet
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            if (fd >= 0) close(fd);
    }
};

// A stop signal that a program leaves to its default action ends the stop's wait and then the
// program, as it would have, once the keys not written are said.
TEST_F(LibrnsKeyFile, AStopSignalLeftToItsDefaultActionEndsTheProgramOnceTheKeysAreSaid) {
    Raw_Peer peer(bus.bus_dir);
    Working_Holder holder;
    ASSERT_TRUE(holder.start(bus.bus_dir, 60));
    const std::string said = bus.bus_dir + "/said";
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        signal(SIGTERM, SIG_DFL);
        const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, STDERR_FILENO) < 0) _exit(1);
        hear_then_stop(bus, peer, holder.go[1], SIG_DFL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_NE(file_text(said).find("1 heard keys not written to the keys file in " + bus.bus_dir),
              std::string::npos)
        << file_text(said);
    EXPECT_EQ(read_bytes(keys()), Bytes{});
}

volatile sig_atomic_t program_saw_sighup = 0;
void on_program_sighup(int) {
    program_saw_sighup = 1;
}

// The terminal of a program that stops goes away while the stop waits for a holder that works
// (its window closed): the hangup, sent more than once, began the stop and does not end the wait;
// the keys are written once the holder lets go, and the program's own handler still gets it.
TEST_F(LibrnsKeyFile, AHangupOfTheProgramsTerminalDoesNotEndTheWaitBehindAHolderThatWorks) {
    Raw_Peer peer(bus.bus_dir);
    Working_Holder holder;
    ASSERT_TRUE(holder.start(bus.bus_dir, 3));
    const std::string said = bus.dir.path + "/said";
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // A session of its own on a terminal of its own, as a program started in a window.
        const int master = setsid() < 0 ? -1 : posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(2);
        const int terminal = open(ptsname(master), O_RDWR); // becomes the controlling terminal
        const int out = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (terminal < 0 || out < 0 || dup2(terminal, STDIN_FILENO) < 0 ||
            dup2(terminal, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0)
            _exit(2);
        signal(SIGHUP, on_program_sighup);
        // Closing the terminal's other end hangs it up, and the kernel sends SIGHUP.
        hear_then_stop(bus, peer, holder.go[1], on_program_sighup, SIGHUP,
                       [master] { close(master); });
        _exit(program_saw_sighup ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(file_text(said).find("heard keys not written"), std::string::npos) << file_text(said);
    EXPECT_EQ(read_bytes(keys()), key_record(peer));
}

// A key that does not fit on a full disk is said in the library's log with the reason.
TEST_F(LibrnsKeyFile, AKeyNotWrittenOnAFullDiskIsSaidWithTheRealError) {
    if (const std::string why = mount_small_disk(); !why.empty()) GTEST_SKIP() << why;
    Raw_Peer peer(bus.bus_dir);
    // Part of the record fits in the file's one page, then there is no room left.
    append_bytes(keys(), random_records(4096 / RECORD));
    ASSERT_EQ(fill_file_system(bus.bus_dir + "/filler"), ENOSPC);
    setenv("LIBRNS_DEBUG", "1", 1);
    {
        Stderr_Capture err;
        auto n = bus.node();
        hear(bus, *n, peer);
        EXPECT_NE(err.take().find("key not kept yet: No space left on device"), std::string::npos);
    }
    unsetenv("LIBRNS_DEBUG");
    umount2(bus.bus_dir.c_str(), MNT_DETACH);
}

} // namespace
