// The bus's keys file with the real listener: a key R heard again, in files of many sizes and with
// damage, outlasts the crowds heard after it, and a fresh program still finds it; a crowd heard by
// listeners started later keeps one record per destination.
#include <openssl/rand.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "listen_fixture.h"
#include "lxmf/crypto.h"
#include "lxmf/destination.h"
#include "lxmf/hex.h"
#include "lxmf/identity.h"
#include "rns/identity.h"
#include "rns/node.h"
#include "support/bus_lock.h"
#include "support/test_env.h"

namespace {

constexpr std::size_t RECORD = 90;

// A keys file record for an lxmf.delivery destination of the public key.
std::string key_record(const std::array<uint8_t, 64>& public_key) {
    Digest identity{}, name{};
    sha256_digest(public_key, identity);
    const std::string delivery = "lxmf.delivery";
    sha256_digest(std::span(reinterpret_cast<const uint8_t*>(delivery.data()), delivery.size()),
                  name);
    Hash identity_hash{};
    std::copy_n(identity.begin(), identity_hash.size(), identity_hash.begin());
    const Hash dest = delivery_destination_hash(identity_hash);
    std::string r(dest.begin(), dest.end());
    r.append(name.begin(), name.begin() + 10);
    r.append(public_key.begin(), public_key.end());
    return r;
}

std::string random_records(std::size_t count) {
    std::string out;
    std::array<uint8_t, 64> key{};
    for (std::size_t i = 0; i < count; i++) {
        RAND_bytes(key.data(), static_cast<int>(key.size()));
        out += key_record(key);
    }
    return out;
}

// Each destination of the file's whole records, with how often it is there.
std::map<std::string, int> destinations(const std::string& file) {
    std::map<std::string, int> out;
    for (std::size_t at = 0; at + RECORD <= file.size(); at += RECORD) out[file.substr(at, 16)]++;
    return out;
}

struct Row {
    const char* name;
    std::size_t records, at, new_after; // the file, R's place in it, and destinations heard after
    const char* damage;                 // "", "record 1" or "tail"
};

const Row ROWS[] = {
    {"r_at_2048_of_8191_then_2050", 8191, 2048, 2050, ""},
    {"r_at_2048_of_6144_then_5000", 6144, 2048, 5000, ""},
    {"r_at_4096_of_8191_then_6000", 8191, 4096, 6000, ""},
    {"r_at_2048_of_8191_record_1_damaged_then_50", 8191, 2048, 50, "record 1"},
    {"r_at_2048_of_8191_tail_cut_then_2050", 8191, 2048, 2050, "tail"},
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class Listen_Keys_File : public Listen_Test {
protected:
    std::string keys() const { return bus + "/keys"; }

    // The bus's keys file as other programs left it, before any program of the test starts.
    void write_keys(const std::string& content) {
        std::filesystem::create_directories(bus);
        std::filesystem::permissions(bus, std::filesystem::perms::owner_all);
        std::ofstream(keys(), std::ios::binary) << content;
        std::filesystem::permissions(keys(), std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write);
    }

    // Waits until the listener's summary counts at least `count` other destinations.
    static bool heard_others(Child& listener, int count) {
        return wait_until(
            [&] {
                child_wait_output(listener, "\n\n", 1);
                const std::size_t at = listener.out.rfind(" other=");
                return at != std::string::npos && std::stoi(listener.out.substr(at + 7)) >= count;
            },
            300);
    }

    // R: a destination announced by a program that stays until stopped, and its record.
    Child start_r(std::string& hex, std::string& record) {
        std::filesystem::create_directories(root + "/r");
        Child r = start_tool("listen_announcer", {rns_config, root + "/r", "600", "lxmf", "R", "-"});
        EXPECT_TRUE(child_wait_output(r, "ready\n", 60)) << r.err;
        hex = r.out.substr(0, 32);
        Lxmf_Identity id{};
        EXPECT_TRUE(identity_load_file(root + "/r/identity0", id));
        record = key_record(id.public_key);
        return r;
    }

    Child start_crowd(int count) {
        const std::string dir = root + "/crowd" + std::to_string(crowds++);
        make_identity(dir.substr(root.size() + 1));
        return start_tool("announce_flood",
                          {rns_config, dir + "/identity", std::to_string(count), "600"});
    }

    static void stop_listener(Child& c) {
        kill(c.pid, SIGTERM);
        const Child_Result r = child_finish(c, 60);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    static void stop_tool(Child& c) {
        kill(c.pid, SIGKILL);
        child_finish(c, 60);
    }

    // `count` new destinations after R: appended by other programs up to just short of 8,192
    // records (as many destinations as are kept before any goes) or of the file's bound, then a
    // crowd of ten heard by the listener, which takes the file past it; again.
    void hear_new(Child& listener, std::size_t count) {
        constexpr std::size_t KEPT = 8192, FILE_RECORDS = 10240, CROWD = 10;
        int heard = 0;
        while (count > 0) {
            const std::size_t records = std::filesystem::file_size(keys()) / RECORD;
            const std::size_t crowd_size = std::min(CROWD, count);
            const std::size_t stop_at = records < KEPT ? KEPT : FILE_RECORDS;
            const std::size_t room =
                stop_at > records + CROWD / 2 ? stop_at - CROWD / 2 - records : 0;
            const std::size_t others = std::min(count - crowd_size, room);
            std::ofstream(keys(), std::ios::binary | std::ios::app) << random_records(others);
            Child crowd = start_crowd(static_cast<int>(crowd_size));
            heard += static_cast<int>(crowd_size);
            EXPECT_TRUE(heard_others(listener, heard)) << listener.out;
            stop_tool(crowd);
            count -= others + crowd_size;
        }
    }

    // A program started now, which knows only what the bus's file holds, finds R's key there.
    bool fresh_program_finds(const std::string& r_hex) {
        make_identity("fresh");
        const pid_t pid = fork();
        if (pid == 0) {
            Rns_Node* node = nullptr;
            Rns_Identity* identity = nullptr;
            std::array<uint8_t, 64> key{};
            Hash dest{};
            const bool found =
                hex_to_hash(r_hex, dest) && node_create(rns_config, node) == 0 &&
                identity_load(data_dir("fresh") + "/identity", identity) == 0 &&
                node_set_identity(node, identity) == 0 && node_start(node) == 0 &&
                identity_recall(node, dest, key) == 0;
            _exit(found ? 0 : 1);
        }
        int status = -1;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    int crowds = 0;
};

class Listen_Keys_File_Rows : public Listen_Keys_File, public ::testing::WithParamInterface<Row> {};

} // namespace

// R, heard again at its place in a file filled by other programs, then new destinations heard by
// the listener past one rewrite or two, R still among the 6,144 heard last: R stays, and a fresh
// program finds it.
TEST_P(Listen_Keys_File_Rows, AKeyHeardAgainIsKeptAndFoundByAFreshProgram) {
    const Row& row = GetParam();
    std::string r_hex, r_record;
    Child r = start_r(r_hex, r_record);
    std::string file = random_records(row.records - 1);
    file.insert(row.at * RECORD, r_record);
    if (std::string(row.damage) == "record 1") file[RECORD + 20] ^= 1;
    if (std::string(row.damage) == "tail") file.resize(file.size() - 50);
    write_keys(file);

    make_identity("listener");
    Child listener = start_listener("listener", {"-t", "900"});
    ASSERT_TRUE(child_wait_output(listener, "heard lxmf=1", 60)) << listener.out << listener.err;
    stop_tool(r);
    hear_new(listener, row.new_after);
    stop_listener(listener);

    const auto held = destinations(file_text(keys()));
    EXPECT_EQ(held.count(r_record.substr(0, 16)), 1u);
    EXPECT_TRUE(fresh_program_finds(r_hex));
}

INSTANTIATE_TEST_SUITE_P(Table, Listen_Keys_File_Rows, ::testing::ValuesIn(ROWS),
                         [](const auto& info) { return std::string(info.param.name); });

// A listener hears R, then a crowd that stays, and other programs write 2,000 more keys after the
// crowd's (a crowd of 2,100 heard, in all, as the listener would hear one); two more listeners start
// while the first stays and hear the crowd again: one record per destination, R among them, found
// by a fresh program.
TEST_F(Listen_Keys_File, ACrowdHeardByListenersStartedLaterIsKeptOnceEach) {
    std::string r_hex, r_record;
    Child r = start_r(r_hex, r_record);
    make_identity("first");
    Child first = start_listener("first", {"-t", "900"});
    ASSERT_TRUE(child_wait_output(first, "heard lxmf=1", 60)) << first.out << first.err;
    stop_tool(r);
    constexpr int COUNT = 100, OTHERS = 2000;
    Child crowd = start_crowd(COUNT);
    EXPECT_TRUE(heard_others(first, COUNT)) << first.out;
    std::ofstream(keys(), std::ios::binary | std::ios::app) << random_records(OTHERS);
    std::vector<Child> later;
    for (const char* name : {"second", "third"}) {
        make_identity(name);
        later.push_back(start_listener(name, {"-t", "900"}));
        EXPECT_TRUE(heard_others(later.back(), COUNT)) << later.back().out;
    }
    for (Child& c : later) stop_listener(c);
    stop_listener(first);
    stop_tool(crowd);

    const std::string file = file_text(keys());
    const auto held = destinations(file);
    EXPECT_EQ(held.size() * RECORD, file.size()) << "one record per destination";
    // The crowd, the others, R, and the listeners' own destinations, announced as they start.
    EXPECT_GE(held.size(), COUNT + OTHERS + 1u);
    EXPECT_LE(held.size(), COUNT + OTHERS + 4u);
    EXPECT_EQ(held.count(r_record.substr(0, 16)), 1u);
    EXPECT_TRUE(fresh_program_finds(r_hex));
}

namespace {

// Two listeners hear a crowd while the bus's lock is held from outside, or while the disk is full.
class Listen_Keys_Waiting : public Listen_Keys_File, public ::testing::WithParamInterface<bool> {
protected:
    // Waits until the file holds at least `count` destinations.
    bool file_holds(std::size_t count) {
        return wait_until([&] { return destinations(file_text(keys())).size() >= count; }, 300);
    }
};

} // namespace

// Two listeners hear a crowd of 4,352 while the keys wait (a sleeping `flock` holds the bus's
// lock, or the disk is full): once the wait ends, the file holds every destination, and a crowd
// key twice only as a key heard again may be: its copies 2,048 records apart or more. (On a full
// disk whose last page still takes a few records, a listener that takes in the ones written there
// after the other did hears them again before the crowd that waited lands; on a loaded machine it
// may, and writes those again after it.)
TEST_P(Listen_Keys_Waiting, ACrowdThatWaitedInTwoListenersIsWrittenOnce) {
    constexpr int CROWD = 4352;
    std::filesystem::create_directories(bus);
    std::filesystem::permissions(bus, std::filesystem::perms::owner_all);
    auto lock = std::make_unique<Bus_Lock>();
    if (GetParam()) {
        ASSERT_TRUE(bus_lock_take(*lock, bus, Bus_Lock_Holder::Sleeps));
    } else {
        const std::string why = mount_tmpfs(bus, "4m");
        if (!why.empty()) GTEST_SKIP() << why;
    }
    std::vector<Child> listeners;
    for (const char* name : {"a", "b"}) {
        make_identity(name);
        listeners.push_back(start_listener(name, {"-t", "900"}));
        ASSERT_TRUE(child_wait_output(listeners.back(), "delivery  ", 60)) << listeners.back().err;
    }
    // Each has heard the other before the crowd comes, so that its report has a peer to name.
    for (Child& l : listeners)
        ASSERT_TRUE(child_wait_output(l, "heard lxmf=1 ", 120)) << l.out;
    const std::string filler = bus + "/filler";
    if (!GetParam()) {
        ASSERT_EQ(fill_file_system(filler), ENOSPC);
    }
    Child crowd = start_crowd(CROWD);
    for (Child& l : listeners) EXPECT_TRUE(heard_others(l, CROWD)) << l.out;
    lock.reset();
    std::filesystem::remove(filler);
    EXPECT_TRUE(file_holds(CROWD + 2));
    // The listeners announce again as they please: their own keys may be written anew once the
    // crowd lies after them. The crowd's are written once.
    std::set<std::string> own;
    for (Child& l : listeners) {
        const std::size_t at = l.out.find("delivery  ");
        ASSERT_NE(at, std::string::npos);
        Hash hash{};
        ASSERT_TRUE(hex_to_hash(l.out.substr(at + 10, 32), hash));
        own.insert(std::string(hash.begin(), hash.end()));
    }
    for (Child& l : listeners) stop_listener(l);
    stop_tool(crowd);

    const std::string file = file_text(keys());
    const auto held = destinations(file);
    EXPECT_EQ(held.size(), CROWD + 2u) << "the crowd and the listeners' own";
    std::map<std::string, std::size_t> last; // destination -> its last record so far
    for (std::size_t i = 0; i * RECORD + RECORD <= file.size(); i++) {
        const std::string dest = file.substr(i * RECORD, 16);
        const auto [it, first] = last.try_emplace(dest, i);
        if (!first && !own.count(dest)) {
            EXPECT_GE(i - it->second, 2048u) << "a crowd key written again too soon";
        }
        it->second = i;
        if (!own.count(dest)) {
            EXPECT_LE(held.at(dest), 2) << "a crowd key written more than twice";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Listen_Keys_Waiting, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "lock_held" : "disk_full");
                         });

// K, a listener, heard first (by another listener, B) and 4,094 more written by others: 4,096
// destinations; behind a sleeping `flock`, B and K hear 4,096 new destinations, whose keys wait in
// both, and a listener A started then hears K: its last hearing. Once the lock lets go, K is kept,
// and after 2,048 more, and a fresh program finds it.
TEST_F(Listen_Keys_File, AKeyHeardWhileOthersHoldACrowdWaitingIsKept) {
    constexpr int CROWD = 4096, MORE = 2048;
    const auto delivery = [](const Child& c) {
        const std::size_t at = c.out.find("delivery  ");
        return at == std::string::npos ? std::string() : c.out.substr(at + 10, 32);
    };
    make_identity("k");
    Child k = start_listener("k", {"-t", "900"});
    ASSERT_TRUE(child_wait_output(k, "delivery  ", 60)) << k.err;
    const std::string k_hex = delivery(k);
    Hash k_hash{};
    ASSERT_TRUE(hex_to_hash(k_hex, k_hash));
    const std::string k_dest(k_hash.begin(), k_hash.end());
    make_identity("b");
    Child b = start_listener("b", {"-t", "900"});
    ASSERT_TRUE(child_wait_output(b, k_hex, 60)) << b.out << b.err;
    ASSERT_TRUE(wait_until([&] { return destinations(file_text(keys())).size() >= 2; }, 60));
    std::ofstream(keys(), std::ios::binary | std::ios::app) << random_records(CROWD - 2);
    auto lock = std::make_unique<Bus_Lock>();
    ASSERT_TRUE(bus_lock_take(*lock, bus, Bus_Lock_Holder::Sleeps));
    Child crowd = start_crowd(CROWD);
    EXPECT_TRUE(heard_others(b, CROWD)) << b.out;
    EXPECT_TRUE(heard_others(k, CROWD)) << k.out;
    stop_tool(crowd);
    make_identity("a");
    Child a = start_listener("a", {"-t", "900"});
    ASSERT_TRUE(child_wait_output(a, k_hex, 60)) << a.out << a.err;
    lock.reset();
    EXPECT_TRUE(wait_until(
        [&] { return destinations(file_text(keys())).size() >= 2 * CROWD + 1; }, 300));
    EXPECT_EQ(destinations(file_text(keys())).count(k_dest), 1u) << "K kept once the lock let go";
    Child more = start_crowd(MORE);
    EXPECT_TRUE(heard_others(a, MORE)) << a.out;
    stop_listener(a);
    stop_listener(b);
    stop_tool(more);
    stop_listener(k);
    EXPECT_EQ(destinations(file_text(keys())).count(k_dest), 1u) << "K kept after 2,048 more";
    EXPECT_TRUE(fresh_program_finds(k_hex));
}

// A file of 8,000 good records and 2,241 records' worth of junk after them (a program of another
// version, a disk fault): a listener hears one new destination (an lxmf one, or it would end
// saying it heard none), and every key is kept, the first found by a fresh program.
TEST_F(Listen_Keys_File, JunkAfterTheRecordsPushesNoKeyOut) {
    constexpr std::size_t GOOD = 8000, JUNK = 2241;
    std::string junk(JUNK * RECORD, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(junk.data()), static_cast<int>(junk.size()));
    const std::string good = random_records(GOOD);
    write_keys(good + junk);
    std::string new_hex, new_record;
    Child heard = start_r(new_hex, new_record);
    make_identity("listener");
    Child listener = start_listener("listener", {"-t", "900"});
    ASSERT_TRUE(child_wait_output(listener, "heard lxmf=1", 60)) << listener.out << listener.err;
    stop_listener(listener);
    stop_tool(heard);

    const auto held = destinations(file_text(keys()));
    for (const auto& [dest, count] : destinations(good)) EXPECT_EQ(held.count(dest), 1u);
    EXPECT_TRUE(fresh_program_finds(
        bytes_hex(std::span(reinterpret_cast<const uint8_t*>(good.data()), 16))));
}

namespace {

// How another program or a tool changes the keys file in place while a listener runs.
enum class In_Place { Junk_At_Start, Junk_In_Middle, Newest_Copy_Damaged };

const char* in_place_name(In_Place how) {
    switch (how) {
    case In_Place::Junk_At_Start: return "junk_at_start";
    case In_Place::Junk_In_Middle: return "junk_in_middle";
    case In_Place::Newest_Copy_Damaged: return "newest_copy_damaged";
    }
    return "";
}

void PrintTo(In_Place how, std::ostream* os) {
    *os << in_place_name(how);
}

class Listen_Keys_Changed_In_Place : public Listen_Keys_File,
                                     public ::testing::WithParamInterface<In_Place> {
protected:
    // The file changed by `change` and rewritten in place (the same file) under the bus's lock, as
    // a program would.
    template <class Change> void rewrite_in_place(Change change) {
        const int lock = open(bus.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        std::string content = file_text(keys());
        change(content);
        const int fd = open(keys().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, content.data(), content.size(), 0),
                  static_cast<ssize_t>(content.size()));
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(content.size())), 0);
        close(fd);
        close(lock);
    }
};

} // namespace

// A listener took in a crowd of 1,000, or [X, K, A, B, K]; another program puts a record's worth
// of junk in at the file's start or middle, or K's newest copy is damaged (its last byte); one new
// destination is heard, and the file is written: every destination keeps a good record.
TEST_P(Listen_Keys_Changed_In_Place, EveryGoodRecordTheFileHoldsIsKept) {
    const bool damage = GetParam() == In_Place::Newest_Copy_Damaged;
    std::string file = random_records(damage ? 4 : 1000);
    const std::string k = file.substr(RECORD, RECORD);
    if (damage) file += k;
    write_keys(file);
    make_identity("listener");
    Child listener = start_listener("listener", {"-t", "900"});
    ASSERT_TRUE(child_wait_output(listener, "delivery  ", 60)) << listener.err;
    std::string junk(RECORD, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(junk.data()), static_cast<int>(junk.size()));
    ASSERT_NO_FATAL_FAILURE(rewrite_in_place([&](std::string& content) {
        const std::size_t newest_k = content.rfind(k);
        if (damage && newest_k != std::string::npos) content[newest_k + RECORD - 1] ^= 1;
        if (GetParam() == In_Place::Junk_At_Start) content.insert(0, junk);
        if (GetParam() == In_Place::Junk_In_Middle)
            content.insert(content.size() / RECORD / 2 * RECORD, junk);
    }));
    std::string r_hex, r_record;
    Child r = start_r(r_hex, r_record);
    EXPECT_TRUE(child_wait_output(listener, "heard lxmf=1", 60)) << listener.out << listener.err;
    stop_listener(listener);
    stop_tool(r);

    const std::string now = file_text(keys());
    std::set<std::string> records;
    for (std::size_t at = 0; at + RECORD <= now.size(); at += RECORD)
        records.insert(now.substr(at, RECORD));
    for (std::size_t at = 0; at + RECORD <= file.size(); at += RECORD)
        EXPECT_EQ(records.count(file.substr(at, RECORD)), 1u)
            << "record " << at / RECORD << " lost";
    EXPECT_EQ(records.count(r_record), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, Listen_Keys_Changed_In_Place,
                         ::testing::Values(In_Place::Junk_At_Start, In_Place::Junk_In_Middle,
                                           In_Place::Newest_Copy_Damaged),
                         [](const auto& info) { return std::string(in_place_name(info.param)); });
