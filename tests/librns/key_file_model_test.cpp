// The keys file over long sequences of hearings by one, two and three programs on a bus, with
// starts, stops, kill -9, damaged records, junk, cut tails, a full disk and a lock held from
// outside between them; while the lock is held or the disk is full, several programs hold heard
// keys waiting at once, some heard by several, and some programs end while theirs wait. The file is
// also changed in place while programs run (junk put in, any copy damaged): a destination it
// holds no good record of any more is lost until heard again. After every step the file is
// checked against what the sequence alone says must hold:
//  (a) no destination is missing while at most KEYS_MAX were ever heard on the bus;
//  (b) one missing had at least 4,096 others heard after its last hearing;
//  (c) the file holds at most FILE_RECORDS records, a key's copies lie at least 2,048 records
//      apart, and a rewrite other than a repair comes only at the bound, leaving at most KEYS_MAX;
//  (d) right after a rewrite, one record per destination.
#include "key_records.h"
#include "librns_testing.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

constexpr std::size_t HEARD_AFTER_A_DROP = KEYS_MAX / 2; // (b)
constexpr std::size_t COPIES_APART = KEYS_MAX / 4;       // (c)
constexpr int PROGRAMS = 3;

using Dest = std::string; // 16 bytes

// A key a program can hear announced: a raw peer's keys, without its socket.
struct Key {
    Bytes x25519_priv, seed, public_key, dest;
    Dest id() const { return Dest(dest.begin(), dest.end()); }
};

const std::vector<Key>& key_pool() {
    static const std::vector<Key> pool = [] {
        std::vector<Key> keys;
        for (int i = 0; i < 24000; i++) {
            Raw_Peer p("/nonexistent"); // binds nowhere
            keys.push_back({p.x25519_priv, p.seed, p.public_key, p.dest});
        }
        return keys;
    }();
    return pool;
}

Bytes record_of(const Key& k) {
    return key_record(k.dest, k.public_key);
}

const std::unordered_map<Dest, std::size_t>& pool_index() {
    static const std::unordered_map<Dest, std::size_t> index = [] {
        std::unordered_map<Dest, std::size_t> out;
        for (std::size_t k = 0; k < key_pool().size(); k++) out[key_pool()[k].id()] = k;
        return out;
    }();
    return index;
}

enum class Op : uint8_t { Hear, Flush, Stop };
struct Command {
    Op op;
    uint32_t key;
};

std::set<std::string> bus_sockets(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".sock") out.insert(e.path().stem());
    return out;
}

// A program of its own on the bus: a node with no destination of its own (so that programs do not
// hear each other), hearing the keys it is told to over `commands`, answering each on `replies`.
[[noreturn]] void run_program(const std::string& config, const std::string& identity,
                              const std::string& bus_dir, int commands, int replies) {
    rns_testing_keys_forget();
    const auto before = bus_sockets(bus_dir);
    Rns_Node* node = rns_node_create(config.c_str());
    Rns_Identity* id = rns_identity_load(identity.c_str());
    if (!node || !id || rns_node_set_identity(node, id) != 0 || rns_node_start(node) != 0)
        _exit(2);
    Tag tag{};
    for (const std::string& s : bus_sockets(bus_dir))
        if (!before.count(s))
            for (std::size_t i = 0; i < 16; i++)
                tag[i] = static_cast<uint8_t>(std::stoi(s.substr(2 * i, 2), nullptr, 16));
    Raw_Peer peer(bus_dir);
    Bytes buffer(1 << 16);
    const auto poll_node = [&](int wait_ms) {
        Rns_Event ev{};
        ev.payload = buffer.data();
        ev.payload_cap = buffer.size();
        return rns_event_poll(node, &ev, wait_ms) == 0 ? ev.kind : RNS_EVENT_NONE;
    };
    Command c{};
    bool ok = write(replies, "r", 1) == 1;
    while (ok && read(commands, &c, sizeof c) == sizeof c) {
        if (c.op == Op::Hear) {
            const Key& k = key_pool()[c.key];
            peer.x25519_priv = k.x25519_priv;
            peer.seed = k.seed;
            peer.public_key = k.public_key;
            peer.dest = k.dest;
            const Bytes frame = peer.announce({}, false);
            while (!peer.send_to(tag, frame))
                if (errno != EAGAIN) _exit(3);
                else poll_node(0);
            int polls = 0;
            while (poll_node(10) != RNS_EVENT_ANNOUNCE)
                if (++polls > 6000) _exit(4);
        } else if (c.op == Op::Flush) {
            // Past the wait after a failed write: the next poll tries again.
            rns_testing_clock_advance(2);
            for (int i = 0; i < 5; i++) poll_node(0);
        } else {
            rns_node_stop(node);
            rns_node_destroy(node);
            ok = write(replies, "s", 1) == 1;
            _exit(ok ? 0 : 5);
        }
        ok = write(replies, "d", 1) == 1;
    }
    _exit(6);
}

struct Program {
    pid_t pid = -1;
    int commands = -1, replies = -1;
    bool running() const { return pid > 0; }
};

// What the sequence says: when each destination was last heard on the bus.
struct Model {
    uint64_t clock = 0;
    std::unordered_map<Dest, uint64_t> last;
    std::unordered_set<Dest> exempt; // its record damaged by the test, or waiting to be written
    // Its newest good record may be broken, an older one left: where that one lies says nothing of
    // its last hearing, so it is held to (a) only.
    std::unordered_set<Dest> aged;
    // Hearings while keys wait (a full disk, the lock held): a program that ends before the wait
    // does takes its hearings with it, and the destination was last heard when another heard it;
    // with none left, it is as before the wait, lost or aged as it was then.
    std::unordered_map<Dest, std::vector<std::pair<int, uint64_t>>> in_wait;
    struct Before {
        uint64_t last = 0; // its last hearing before the wait, or 0
        bool lost = false, aged = false;
    };
    std::unordered_map<Dest, Before> before_wait;
    void heard(const Dest& d) {
        last[d] = ++clock;
        exempt.erase(d);
        aged.erase(d);
    }
    void heard_in_wait(const Dest& d, int program) {
        const auto it = last.find(d);
        before_wait.try_emplace(
            d, Before{it == last.end() ? 0 : it->second, exempt.count(d) > 0, aged.count(d) > 0});
        heard(d);
        in_wait[d].emplace_back(program, clock);
    }
    // The destinations lost again: their only hearings in the wait were the program's.
    std::vector<Dest> ended_in_wait(int program) {
        std::vector<Dest> lost_again;
        for (auto& [d, hearings] : in_wait) {
            std::erase_if(hearings, [program](const auto& h) { return h.first == program; });
            const Before& before = before_wait[d];
            uint64_t latest = before.last;
            for (const auto& h : hearings) latest = std::max(latest, h.second);
            if (latest) last[d] = latest;
            else last.erase(d);
            if (!hearings.empty()) continue;
            if (before.lost) {
                exempt.insert(d);
                lost_again.push_back(d);
            }
            if (before.aged) aged.insert(d);
        }
        return lost_again;
    }
    void wait_ended() {
        in_wait.clear();
        before_wait.clear();
    }
};

// The file as the last check saw it.
struct Seen {
    int keeper = -1; // held open, so that a rewrite cannot bring back its inode number
    ino_t ino = 0;
    std::size_t records = 0;
    std::vector<Dest> order;   // the destination of each record
    bool repair_due = false;   // the test damaged the file since the last rewrite
    std::size_t unwritten = 0; // hearings that may have waited to be written since the last look
    // The file was changed in place while keys waited: its repair as the wait ends may be followed
    // at once by what the wait brings, written after it in the same step ((d) and the count a
    // rewrite leaves are not seen then; copies apart still are).
    bool changed_in_wait = false;
    std::unordered_set<Dest> twice_by_others; // see append_again
};

class Model_Bus {
public:
    Model_Bus(uint64_t seed, bool small_disk) : random(seed) {
        pool_index(); // made before any program is forked, so that all share it
        std::filesystem::create_directory(bus.bus_dir);
        std::filesystem::permissions(bus.bus_dir, std::filesystem::perms::owner_all);
        if (small_disk) disk_why = mount_tmpfs(bus.bus_dir, "4m");
        for (int i = 0; i < PROGRAMS; i++)
            identities[i] = write_identity_file(bus.dir.path, "program" + std::to_string(i));
    }
    ~Model_Bus() {
        for (Program& p : programs) kill9(p);
        if (lock_fd >= 0) close(lock_fd);
        if (seen.keeper >= 0) close(seen.keeper);
        if (disk_why.empty()) umount2(bus.bus_dir.c_str(), MNT_DETACH);
    }

    std::string keys() const { return bus.bus_dir + "/keys"; }
    bool small_disk() const { return disk_why.empty(); }

    // The first violation of (a)-(d) in the file as it is now, or "".
    std::string check() {
        std::ostringstream why;
        why << std::exchange(started_why, std::string());
        const Bytes file = read_bytes(keys());
        const std::size_t records = file.size() / RECORD;
        std::vector<Dest> order;
        std::unordered_map<Dest, std::size_t> newest;
        // Copies far enough apart: a key written again as the rule allows, also in the step of a
        // rewrite (a stop or a wait's end looks again at keys heard meanwhile just after it).
        std::size_t written_again = 0;
        order.reserve(records);
        for (std::size_t i = 0; i < records; i++) {
            order.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(i * RECORD),
                               file.begin() + static_cast<std::ptrdiff_t>(i * RECORD + 16));
            const auto [it, added] = newest.try_emplace(order.back(), i);
            if (!added && i - it->second - 1 < COPIES_APART && why.str().empty() &&
                !seen.twice_by_others.count(order.back()))
                why << "(c) a key written again " << i - it->second - 1 << " records after";
            written_again += !added && i - it->second - 1 >= COPIES_APART;
            it->second = i;
        }
        if (records > FILE_RECORDS && !seen.repair_due)
            why << "(c) the file holds " << records << " records";
        struct stat st {};
        const bool rewritten = seen.keeper >= 0 && stat(keys().c_str(), &st) == 0 &&
                               st.st_ino != seen.ino;
        if (rewritten && newest.size() + written_again != records && !seen.changed_in_wait)
            why << "(d) " << records << " records for " << newest.size()
                << " destinations right after a rewrite";
        if (rewritten && !seen.repair_due && seen.records + seen.unwritten <= FILE_RECORDS)
            why << "(c) a rewrite with " << seen.records << " records and at most "
                << seen.unwritten << " more";
        if (rewritten && records > KEYS_MAX && !seen.changed_in_wait)
            why << "(c) a rewrite left " << records;
        std::vector<uint64_t> missing;
        std::size_t lost = 0;
        for (const auto& [dest, when] : model.last)
            if (!newest.count(dest) && !model.exempt.count(dest)) {
                lost++;
                if (!model.aged.count(dest)) missing.push_back(when);
            }
        if (lost > 0 && model.last.size() <= KEYS_MAX)
            why << "(a) " << lost << " missing of " << model.last.size() << " heard";
        if (!missing.empty()) {
            std::vector<uint64_t> all;
            for (const auto& kv : model.last) all.push_back(kv.second);
            std::sort(all.begin(), all.end());
            const uint64_t latest = *std::max_element(missing.begin(), missing.end());
            const auto after = static_cast<std::size_t>(
                all.end() - std::upper_bound(all.begin(), all.end(), latest));
            if (after < HEARD_AFTER_A_DROP)
                why << "(b) a key dropped with " << after << " heard after it";
        }
        if (seen.keeper < 0 || rewritten) {
            if (seen.keeper >= 0) close(seen.keeper);
            seen.keeper = open(keys().c_str(), O_RDONLY | O_CLOEXEC);
            struct stat now {};
            if (seen.keeper >= 0 && fstat(seen.keeper, &now) == 0) seen.ino = now.st_ino;
            if (rewritten) {
                seen.repair_due = false;
                seen.twice_by_others.clear();
            }
        }
        seen.records = records;
        seen.order = std::move(order);
        if (!keys_wait()) {
            seen.changed_in_wait = false;
            seen.unwritten = 0;
            for (const Dest& d : waiting) model.exempt.erase(d);
            waiting.clear();
        }
        return why.str();
    }

    bool start(int i) {
        Program& p = programs[i];
        int commands[2], replies[2];
        if (pipe(commands) != 0 || pipe(replies) != 0) return false;
        p.pid = fork();
        if (p.pid == 0) {
            close(commands[1]);
            close(replies[0]);
            if (lock_fd >= 0) close(lock_fd); // the lock is this test's, not the program's
            run_program(bus.config, identities[i], bus.bus_dir, commands[0], replies[1]);
        }
        close(commands[0]);
        close(replies[1]);
        p.commands = commands[1];
        p.replies = replies[0];
        if (p.pid <= 0 || !answered(p)) return false;
        // A start writes anew a file over its bound: seen before the program hears anything.
        started_why += check();
        return true;
    }
    bool stop(int i) {
        Program& p = programs[i];
        const Command c{Op::Stop, 0};
        const bool ok = write(p.commands, &c, sizeof c) == sizeof c && answered(p);
        int status = 0;
        waitpid(p.pid, &status, 0);
        if (keys_wait()) ended_in_wait(i);
        forget(p);
        return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void kill9(Program& p) {
        if (!p.running()) return;
        kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
        if (keys_wait()) ended_in_wait(static_cast<int>(&p - programs));
        forget(p);
    }
    bool hear(int i, std::size_t key) {
        if (key >= key_pool().size()) return false;
        const Command c{Op::Hear, static_cast<uint32_t>(key)};
        if (write(programs[i].commands, &c, sizeof c) != sizeof c || !answered(programs[i]))
            return false;
        heard(key, i);
        return true;
    }
    bool flush(int i) {
        const Command c{Op::Flush, 0};
        return write(programs[i].commands, &c, sizeof c) == sizeof c && answered(programs[i]);
    }
    void heard(std::size_t key, int program) {
        const Dest d = key_pool()[key].id();
        if (keys_wait()) model.heard_in_wait(d, program);
        else model.heard(d);
        seen.unwritten++;
        if (keys_wait()) {
            model.exempt.insert(d);
            waiting.insert(d);
        }
    }
    // Another program wrote these, as the library does: appended whole, one each.
    void append_heard(std::size_t first, std::size_t count) {
        ASSERT_LE(first + count, key_pool().size());
        Bytes data;
        for (std::size_t k = first; k < first + count; k++) {
            const Bytes r = record_of(key_pool()[k]);
            data.insert(data.end(), r.begin(), r.end());
            model.heard(key_pool()[k].id());
        }
        append_bytes(keys(), data);
    }
    // A key's record appended again soon after its last, as a program of another version might:
    // not held to (c) until the file is written anew.
    void append_again(std::size_t key) {
        append_bytes(keys(), record_of(key_pool()[key]));
        model.heard(key_pool()[key].id());
        seen.twice_by_others.insert(key_pool()[key].id());
    }
    // The record at `index` (a byte of it) no longer checks, changed in place while programs may
    // run; `newest` moves it to the newest copy of that record's destination.
    void damage(std::size_t index, std::size_t byte = 20, bool newest = false) {
        Bytes file = read_bytes(keys());
        if (index >= seen.order.size() || (index + 1) * RECORD > file.size()) return;
        if (newest)
            for (std::size_t i = index + 1; i < seen.order.size(); i++)
                if (seen.order[i] == seen.order[index]) index = i;
        const Bytes before = file;
        file[index * RECORD + byte % RECORD] ^= 0xff;
        changed_in_place(before, file);
    }
    // The last record cut short, or a part of one added.
    void cut_tail(std::size_t bytes, bool cut) {
        Bytes file = read_bytes(keys());
        if (file.size() % RECORD || file.empty()) return;
        const Bytes before = file;
        if (cut) {
            file.resize(file.size() - bytes);
        } else {
            file.insert(file.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(bytes));
        }
        changed_in_place(before, file);
    }
    // Bytes that are no record (another version's, a disk fault) put in at `at`, whole records'
    // worth or not.
    void junk(std::size_t at, std::size_t bytes) {
        Bytes file = read_bytes(keys());
        const Bytes before = file;
        at = std::min(at, file.size());
        Bytes noise(bytes);
        for (auto& b : noise) b = static_cast<uint8_t>(random());
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), noise.begin(), noise.end());
        changed_in_place(before, file);
    }
    // Full, or with `room` bytes left, taken as the disk fills part-way through a crowd.
    void fill_disk(std::size_t room = 0) {
        const std::string filler = bus.bus_dir + "/filler";
        disk_full = fill_file_system(filler) == ENOSPC;
        if (disk_full && room) {
            std::error_code error;
            const auto size = std::filesystem::file_size(filler, error);
            std::filesystem::resize_file(filler, size - std::min<std::uintmax_t>(size, room), error);
        }
    }
    void free_disk() {
        std::filesystem::remove(bus.bus_dir + "/filler");
        disk_full = false;
        model.wait_ended();
    }
    // The bus's lock held by a process that is no program of the bus (this test), and let go.
    void hold_lock() {
        lock_fd = open(bus.bus_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
    }
    void let_go() {
        close(lock_fd);
        lock_fd = -1;
        model.wait_ended();
    }
    bool keys_wait() const { return disk_full || lock_fd >= 0; }
    // A program ended while keys wait: what it alone heard is as before the wait.
    void ended_in_wait(int program) {
        for (const Dest& d : model.ended_in_wait(program)) waiting.erase(d);
    }
    // The wait over: every program polls, in an order of `order`'s, three rounds, so that each
    // writes what waited and then looks again at what others wrote after it.
    bool end_wait(std::vector<int> order) {
        if (lock_fd >= 0) let_go();
        if (disk_full) free_disk();
        for (int round = 0; round < 3; round++)
            for (int i : order)
                if (running(i) && !flush(i)) return false;
        return true;
    }
    bool running(int i) const { return programs[i].running(); }
    Program& program(int i) { return programs[i]; }
    const Seen& last_seen() const { return seen; }
    const Model& heard_so_far() const { return model; }

    std::mt19937_64 random;

private:
    // The file rewritten in place by another program or a tool (the same file, under the bus's
    // lock as programs take it), which may run while programs run and hold keys waiting. A
    // destination whose every good record it broke is lost: no longer held to (a)-(b), even once a
    // wait it was heard in ends, until it is heard again. One with a good record left still is.
    void changed_in_place(const Bytes& before, const Bytes& after) {
        const int lock =
            lock_fd >= 0 ? -1 : open(bus.bus_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock >= 0 && flock(lock, LOCK_EX) != 0) ADD_FAILURE() << "cannot take the lock";
        write_whole(after);
        if (lock >= 0) close(lock);
        seen.repair_due = true;
        seen.changed_in_wait = seen.changed_in_wait || keys_wait();
        const auto had = good_in(before), has = good_in(after);
        for (const auto& [d, copies] : had) {
            const auto left = has.find(d);
            if (left == has.end()) {
                model.exempt.insert(d);
                waiting.erase(d);
            } else if (left->second < copies) {
                model.aged.insert(d);
            }
        }
    }
    // The destinations of the pool the file holds good records of, with how many each.
    static std::unordered_map<Dest, std::size_t> good_in(const Bytes& file) {
        std::unordered_map<Dest, std::size_t> good;
        for (std::size_t r = 0; r + RECORD <= file.size(); r += RECORD) {
            const auto record = std::span<const uint8_t>(file).subspan(r, RECORD);
            const auto it = pool_index().find(Dest(record.begin(), record.begin() + 16));
            if (it != pool_index().end() &&
                Bytes(record.begin(), record.end()) == record_of(key_pool()[it->second]))
                good[it->first]++;
        }
        return good;
    }
    // Rewritten in place, as damage would be: the same file, its size as given.
    void write_whole(const Bytes& file) {
        const int fd = open(keys().c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        if (pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()) ||
            ftruncate(fd, static_cast<off_t>(file.size())) != 0)
            ADD_FAILURE() << "cannot damage the keys file";
        close(fd);
    }
    // Waits for a program's answer: a minute at most, for a loaded sanitizer build.
    static bool answered(const Program& p) {
        pollfd wait{p.replies, POLLIN, 0};
        char c = 0;
        return poll(&wait, 1, 60000) == 1 && read(p.replies, &c, 1) == 1;
    }
    static void forget(Program& p) {
        close(p.commands);
        close(p.replies);
        p = Program{};
    }

    Test_Bus bus;
    std::string disk_why = "not asked for";
    std::string identities[PROGRAMS];
    Program programs[PROGRAMS];
    int lock_fd = -1;
    Model model;
    Seen seen;
    bool disk_full = false;
    std::unordered_set<Dest> waiting; // heard while keys wait
    std::string started_why;          // what the check at the last start found
};

// Checks the file after a step, failing the test with the seed and the step's name.
#define CHECK_STEP(bus, what)                                                                     \
    do {                                                                                          \
        const std::string why = (bus).check();                                                    \
        ASSERT_EQ(why, "") << "after " << what;                                                   \
    } while (0)

// The key of the file's record at `at`, as the last check saw it.
std::optional<std::size_t> key_at(const Model_Bus& bus, std::size_t at) {
    const auto& order = bus.last_seen().order;
    if (at >= order.size()) return std::nullopt;
    const auto it = pool_index().find(order[at]);
    if (it == pool_index().end()) return std::nullopt;
    return it->second;
}

// Hearings a check sees all at once: only up to the bound, where a rewrite may come, and one at a
// time while a repair is due, so that the check sees the file right after a rewrite.
std::size_t batch(const Model_Bus& bus, std::size_t want) {
    const Seen& seen = bus.last_seen();
    const std::size_t room = seen.records < FILE_RECORDS ? FILE_RECORDS - seen.records : 1;
    return seen.repair_due ? 1 : std::min(want, room);
}

// `count` new destinations, from `next` in the pool: appended by other programs up to just short
// of the bound when `appended`, the rest heard by the program.
void add_new(Model_Bus& bus, int program, std::size_t& next, std::size_t count, bool appended) {
    while (count > 0) {
        const Seen& seen = bus.last_seen();
        const std::size_t room = seen.records < FILE_RECORDS ? FILE_RECORDS - seen.records : 0;
        std::size_t n = 0;
        if (appended && room > 1 && !seen.repair_due) {
            n = std::min(count, room - 1);
            bus.append_heard(next, n);
        } else {
            n = batch(bus, count);
            for (std::size_t k = next; k < next + n; k++) ASSERT_TRUE(bus.hear(program, k));
        }
        next += n;
        count -= n;
        CHECK_STEP(bus, n << " new destinations");
    }
}

// A file of `records` destinations, the pool's first; checked, so that the test knows it.
void fill(Model_Bus& bus, std::size_t& next, std::size_t records) {
    bus.append_heard(next, records);
    next += records;
    CHECK_STEP(bus, "a file of " << records);
}

uint64_t seed_from_env(uint64_t fallback) {
    const char* s = getenv("QEL_KEYS_MODEL_SEED");
    return s ? std::strtoull(s, nullptr, 10) : fallback;
}

// The programs of the first `programs` that run now.
std::vector<int> running_programs(const Model_Bus& bus, int programs) {
    std::vector<int> out;
    for (int i = 0; i < programs; i++)
        if (bus.running(i)) out.push_back(i);
    return out;
}

// One of the programs that run, at random; one started when none does.
int some_running_program(Model_Bus& bus, int programs) {
    const auto r = running_programs(bus, programs);
    if (r.empty()) {
        const int i = static_cast<int>(bus.random() % static_cast<uint64_t>(programs));
        EXPECT_TRUE(bus.start(i));
        return i;
    }
    return r[bus.random() % r.size()];
}

// Another program or a tool changes the file in place while programs run, perhaps holding keys
// waiting: whole records of junk put in at any record's place (when it may grow: not on a full
// disk), or a byte of any record damaged, often of its destination's newest copy. What it did.
std::string change_in_place(Model_Bus& bus, bool grow) {
    auto& rnd = bus.random;
    const std::size_t records = bus.last_seen().records;
    std::ostringstream what;
    if (grow && rnd() % 2) {
        const std::size_t at = rnd() % (records + 1), count = 1 + rnd() % 100;
        bus.junk(at * RECORD, count * RECORD);
        what << count << " records of junk put in at record " << at << " in place";
    } else if (records > 0) {
        const std::size_t at = rnd() % records;
        const bool newest = rnd() % 2;
        bus.damage(at, rnd() % RECORD, newest);
        what << (newest ? "the newest copy of record " : "record ") << at << " damaged in place";
    }
    return what.str();
}

// A random sequence: hearings of new keys and of keys heard before (often ones whose record lies
// near 2,048 records from the file's start or end, or near where the next rewrite cuts), other
// programs' appends, starts, stops, kill -9, damaged records (in place while programs run, or
// not), junk put in in place, cut tails and a full disk.
void random_sequence(uint64_t seed, int programs, std::size_t announces) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (QEL_KEYS_MODEL_SEED), " << programs
                                    << " programs");
    Model_Bus bus(seed, true);
    auto& rnd = bus.random;
    const auto chance = [&](int percent) { return static_cast<int>(rnd() % 100) < percent; };
    std::size_t next = 0, heard = 0, step = 0;
    std::vector<std::size_t> known; // keys heard so far, in the pool
    const auto some_program = [&] { return some_running_program(bus, programs); };
    const auto pick_key = [&]() -> std::size_t {
        if (known.empty() || chance(40)) {
            known.push_back(next);
            return next++;
        }
        if (chance(50)) {
            const std::size_t records = bus.last_seen().records;
            const std::size_t near[] = {KEYS_MAX / 4, records - std::min(records, COPIES_APART + 1),
                                        records - std::min(records, KEPT_PAST_BOUND + 1)};
            const std::size_t at = near[rnd() % 3] + rnd() % 17 - 8;
            if (auto key = key_at(bus, at)) return *key;
        }
        return known[rnd() % known.size()];
    };
    while (heard < announces && next + 4000 < key_pool().size()) {
        std::ostringstream what;
        what << "step " << ++step << ": ";
        const int kind = static_cast<int>(rnd() % 100);
        const std::size_t records = bus.last_seen().records;
        if (kind < 50) {
            const std::size_t n = batch(bus, 1 + rnd() % 200);
            for (std::size_t k = 0; k < n; k++) ASSERT_TRUE(bus.hear(some_program(), pick_key()));
            heard += n;
            what << n << " heard";
        } else if (kind < 72) {
            const std::size_t n = std::min<std::size_t>(1 + rnd() % 3000,
                                                        FILE_RECORDS - std::min(records, FILE_RECORDS));
            if (read_bytes(bus.keys()).size() % RECORD) continue;
            for (std::size_t k = next; k < next + n; k++) known.push_back(k);
            bus.append_heard(next, n);
            next += n;
            what << n << " appended by others";
        } else if (kind < 82) {
            const int i = static_cast<int>(rnd() % programs);
            if (bus.running(i)) {
                ASSERT_TRUE(bus.stop(i));
            } else {
                ASSERT_TRUE(bus.start(i));
            }
            what << "program " << i << (bus.running(i) ? " started" : " stopped");
        } else if (kind < 86) {
            const int i = some_program();
            bus.kill9(bus.program(i));
            what << "program " << i << " killed";
        } else if (kind < 89) {
            if (records == 0) continue;
            if (chance(50)) {
                what << change_in_place(bus, true);
            } else {
                for (int i = 0; i < programs; i++) {
                    if (bus.running(i)) {
                        ASSERT_TRUE(bus.stop(i));
                    }
                }
                const std::size_t at = rnd() % records;
                bus.damage(at);
                what << "record " << at << " damaged";
            }
        } else if (kind < 92) {
            const bool cut = chance(50);
            bus.cut_tail(1 + rnd() % (RECORD - 1), cut);
            what << (cut ? "the tail cut" : "a part record added");
        } else {
            if (!bus.small_disk()) continue;
            if (!bus.running(0)) {
                ASSERT_TRUE(bus.start(0));
            }
            bus.fill_disk();
            const std::size_t n = 1 + rnd() % 60;
            for (std::size_t k = 0; k < n; k++) ASSERT_TRUE(bus.hear(0, pick_key()));
            heard += n;
            if (chance(30)) what << change_in_place(bus, false) << "; ";
            CHECK_STEP(bus, what.str() << n << " heard on a full disk");
            bus.free_disk();
            if (chance(50)) ASSERT_TRUE(bus.flush(0));
            else ASSERT_TRUE(bus.stop(0));
            what << "the disk freed";
        }
        CHECK_STEP(bus, what.str());
    }
}

TEST(Keys_File_Model, RandomSequencesOfOneProgram) {
    for (uint64_t seed : {seed_from_env(11), seed_from_env(12), seed_from_env(13)})
        random_sequence(seed, 1, 3000);
}

TEST(Keys_File_Model, RandomSequencesOfTwoPrograms) {
    for (uint64_t seed : {seed_from_env(21), seed_from_env(22), seed_from_env(23)})
        random_sequence(seed, 2, 3000);
}

// A crowd of 3,000 heard by one program stays while two more start and hear it too; then a second
// crowd and 300 more: one record per destination throughout, and R, heard first and once, kept.
TEST(Keys_File_Model, ACrowdHeardByProgramsStartingLaterKeepsOneRecordEach) {
    Model_Bus bus(0, false);
    std::size_t next = 0;
    const std::size_t crowd = 3000, r = next++;
    ASSERT_TRUE(bus.start(0));
    ASSERT_TRUE(bus.hear(0, r));
    add_new(bus, 0, next, crowd, false);
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(bus.start(1));
        for (std::size_t k = 1; k <= crowd; k++) ASSERT_TRUE(bus.hear(1, k));
        CHECK_STEP(bus, "the crowd heard by program " << round + 2);
        EXPECT_EQ(bus.last_seen().records, crowd + 1);
        ASSERT_TRUE(bus.stop(1));
    }
    add_new(bus, 0, next, crowd, true);
    add_new(bus, 0, next, 300, false);
    EXPECT_EQ(bus.last_seen().records, 2 * crowd + 301);
}

// The files: R at a place in a file of some size, heard again, then new destinations
// (other programs' and this one's), whole or with record 1 damaged or the tail cut.
TEST(Keys_File_Model, AKeyHeardAgainInFilesOfManySizesOutlastsEveryRewrite) {
    const struct {
        std::size_t records, at, after;
        const char* damage;
    } rows[] = {
        {8191, 2048, 2050, ""},         {6144, 2048, 4000, ""},
        {8191, 4096, 4000, ""},         {8191, 2048, 2100, "record 1"},
        {8191, 2048, 2100, "the tail"}, {10240, 9000, 3000, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.records << " records, R at " << row.at << ", "
                                        << row.after << " new, damaged: " << row.damage);
        Model_Bus bus(0, false);
        std::size_t next = 0;
        fill(bus, next, row.records);
        if (std::string(row.damage) == "record 1") bus.damage(1);
        if (std::string(row.damage) == "the tail") bus.cut_tail(40, true);
        ASSERT_TRUE(bus.start(0));
        ASSERT_TRUE(bus.hear(0, row.at));
        CHECK_STEP(bus, "R heard again");
        add_new(bus, 0, next, 3, false);
        add_new(bus, 0, next, row.after - 3, true);
        const Dest r = key_pool()[row.at].id();
        const auto& order = bus.last_seen().order;
        EXPECT_NE(std::find(order.begin(), order.end(), r), order.end());
    }
}

// A random sequence of waits: the lock held from outside or the disk full while two or three
// programs hear crowds (the same destinations in the same order, heard by several), keys heard
// before (often ones another program wrote, or near where 2,048 records or the next rewrite lie),
// and new keys; programs stop, are killed and start again while theirs wait; the wait ends and the
// programs write in a random order. In a wait and between waits, the file changed in place while
// programs run: whole records of junk put in anywhere, any copy damaged. Between waits: other
// programs' appends, junk of any length anywhere, programs started again, and hearings one by one.
void random_waits(uint64_t seed, int programs, std::size_t announces) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (QEL_KEYS_MODEL_SEED), " << programs
                                    << " programs holding keys waiting");
    Model_Bus bus(seed, true);
    auto& rnd = bus.random;
    const auto chance = [&](int percent) { return static_cast<int>(rnd() % 100) < percent; };
    std::size_t next = 0, heard = 0, step = 0;
    std::vector<std::size_t> known;
    const auto running = [&] { return running_programs(bus, programs); };
    const auto some_program = [&] { return some_running_program(bus, programs); };
    const auto pick_key = [&](int new_percent) -> std::size_t {
        if (known.empty() || chance(new_percent)) {
            known.push_back(next);
            return next++;
        }
        if (chance(50)) {
            const std::size_t records = bus.last_seen().records;
            const std::size_t near[] = {records - std::min(records, COPIES_APART + 1),
                                        records - std::min(records, KEPT_PAST_BOUND + 1),
                                        records - std::min(records, HEARD_AFTER_A_DROP + 1)};
            const std::size_t at = near[rnd() % 3] + rnd() % 17 - 8;
            if (auto key = key_at(bus, at)) return *key;
        }
        return known[rnd() % known.size()];
    };
    const auto stop_all = [&] {
        for (int i = 0; i < programs; i++)
            if (bus.running(i)) {
                EXPECT_TRUE(bus.stop(i));
            }
    };
    {
        const std::size_t history = rnd() % 7000;
        for (std::size_t k = 0; k < history; k++) known.push_back(k);
        fill(bus, next, history);
    }
    while (heard < announces && next + 6000 < key_pool().size()) {
        std::ostringstream what;
        what << "step " << ++step << ": ";
        const int kind = static_cast<int>(rnd() % 100);
        const std::size_t records = bus.last_seen().records;
        // Everything a wait brings lands at its end: it stays short of the bound, so that the
        // check after it sees the file right after a rewrite.
        const std::size_t room = records + 400 < FILE_RECORDS && !bus.last_seen().repair_due
                                     ? (FILE_RECORDS - records - 200) / 2
                                     : 0;
        if (kind < 55 && room > 0) {
            const bool lock = !bus.small_disk() || chance(60);
            if (running().empty()) {
                ASSERT_TRUE(bus.start(0));
            }
            if (lock) {
                ASSERT_NO_FATAL_FAILURE(bus.hold_lock());
            } else {
                bus.fill_disk();
            }
            what << (lock ? "the lock held: " : "the disk full: ");
            std::size_t brought = 0;
            const int events = 1 + static_cast<int>(rnd() % 6);
            for (int e = 0; e < events && brought < room; e++) {
                const int sub = static_cast<int>(rnd() % 112);
                if (sub < 45) {
                    std::vector<int> listeners;
                    for (int i = 0; i < programs; i++)
                        if (chance(70)) {
                            if (!bus.running(i)) {
                                ASSERT_TRUE(bus.start(i));
                            }
                            listeners.push_back(i);
                        }
                    if (listeners.empty()) listeners.push_back(some_program());
                    const std::size_t n = std::min<std::size_t>(1 + rnd() % 1500, room - brought);
                    for (std::size_t k = 0; k < n; k++) {
                        const std::size_t key = pick_key(85);
                        for (int i : listeners) ASSERT_TRUE(bus.hear(i, key));
                    }
                    brought += n;
                    heard += n;
                    what << "a crowd of " << n << " heard by " << listeners.size() << "; ";
                } else if (sub < 75) {
                    const std::size_t n = std::min<std::size_t>(1 + rnd() % 300, room - brought);
                    for (std::size_t k = 0; k < n; k++)
                        ASSERT_TRUE(bus.hear(some_program(), pick_key(10)));
                    brought += n;
                    heard += n;
                    what << n << " heard again; ";
                } else if (sub < 83) {
                    const auto r = running();
                    if (r.size() < 2) continue;
                    const int i = r[rnd() % r.size()];
                    ASSERT_TRUE(bus.stop(i));
                    what << "program " << i << " stopped; ";
                } else if (sub < 93) {
                    const auto r = running();
                    if (r.size() < 2) continue;
                    const int i = r[rnd() % r.size()];
                    bus.kill9(bus.program(i));
                    what << "program " << i << " killed; ";
                } else if (sub < 100) {
                    for (int i = 0; i < programs; i++)
                        if (!bus.running(i)) {
                            ASSERT_TRUE(bus.start(i));
                            what << "program " << i << " started; ";
                            break;
                        }
                } else {
                    what << change_in_place(bus, lock) << "; ";
                }
                CHECK_STEP(bus, what.str());
            }
            std::vector<int> order(static_cast<std::size_t>(programs));
            for (int i = 0; i < programs; i++) order[static_cast<std::size_t>(i)] = i;
            std::shuffle(order.begin(), order.end(), rnd);
            ASSERT_TRUE(bus.end_wait(order));
            what << "the wait ended";
        } else if (kind < 72) {
            const std::size_t n = std::min<std::size_t>(
                1 + rnd() % 3000, FILE_RECORDS - std::min(records, FILE_RECORDS));
            if (read_bytes(bus.keys()).size() % RECORD || bus.last_seen().repair_due) continue;
            for (std::size_t k = next; k < next + n; k++) known.push_back(k);
            bus.append_heard(next, n);
            next += n;
            what << n << " appended by others";
        } else if (kind < 80) {
            if (chance(40)) {
                what << change_in_place(bus, true);
            } else {
                const bool at_end = chance(50);
                const std::size_t size = read_bytes(bus.keys()).size();
                if (!at_end) stop_all();
                const std::size_t bytes =
                    chance(50) ? RECORD * (1 + rnd() % 2500) : 1 + rnd() % (3 * RECORD);
                const std::size_t at = at_end ? size : rnd() % (size + 1);
                bus.junk(at, bytes);
                what << bytes << " bytes of junk at " << at << " of " << size;
            }
        } else if (kind < 85) {
            if (records == 0) continue;
            if (chance(50)) {
                what << change_in_place(bus, false);
            } else {
                stop_all();
                const std::size_t at = rnd() % records;
                bus.damage(at);
                what << "record " << at << " damaged";
            }
        } else if (kind < 88) {
            // A program started anew reads the whole file, changed in place or not.
            const int i = some_program();
            ASSERT_TRUE(bus.stop(i));
            ASSERT_TRUE(bus.start(i));
            what << "program " << i << " started again";
        } else {
            const std::size_t n = batch(bus, 1 + rnd() % 200);
            for (std::size_t k = 0; k < n; k++) ASSERT_TRUE(bus.hear(some_program(), pick_key(40)));
            heard += n;
            what << n << " heard";
        }
        CHECK_STEP(bus, what.str());
    }
}

// One seed a case, so that the cases run side by side: {programs, seed}.
class Keys_File_Model_Waits : public ::testing::TestWithParam<std::pair<int, uint64_t>> {};

TEST_P(Keys_File_Model_Waits, KeepThePromisesWhateverWaitsWhere) {
    random_waits(seed_from_env(GetParam().second), GetParam().first, 5000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Keys_File_Model_Waits,
                         ::testing::Values(std::pair{2, uint64_t{31}}, std::pair{2, uint64_t{32}},
                                           std::pair{3, uint64_t{41}}, std::pair{3, uint64_t{42}},
                                           // A program killed in a wait takes a lost key's only
                                           // hearing with it.
                                           std::pair{3, uint64_t{65}}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "_programs_seed_" +
                                    std::to_string(info.param.second);
                         });

// Two or three programs hear a crowd of 4,352 while the lock is held from outside, or the disk is
// full or fills part-way through: once the wait ends, whichever writes first, the file holds one
// record per destination. A program that hears the crowd later than another, while the disk fills,
// hears each key again, well behind its record while more than 4,097 wait on the bus: written
// again as the promises ask, without breaking any.
struct Crowd_Wait {
    const char* name;
    bool lock;
    std::size_t room; // bytes left on the disk, when it is not the lock
    std::vector<int> order; // the programs, in the order they write once the wait ends
    bool lags = false; // program 0 hears the whole crowd first; the others, after a key of their own
};

void PrintTo(const Crowd_Wait& c, std::ostream* os) {
    *os << c.name;
}

class Keys_File_Model_Crowd : public ::testing::TestWithParam<Crowd_Wait> {};

TEST_P(Keys_File_Model_Crowd, ACrowdThatWaitedInSeveralProgramsIsWrittenOnce) {
    const Crowd_Wait& c = GetParam();
    Model_Bus bus(0, !c.lock);
    std::size_t next = 0;
    fill(bus, next, 2);
    for (int i : c.order) ASSERT_TRUE(bus.start(i));
    if (c.lock) {
        ASSERT_NO_FATAL_FAILURE(bus.hold_lock());
    } else {
        bus.fill_disk(c.room);
    }
    const int programs = static_cast<int>(c.order.size());
    const std::size_t crowd = next, own = crowd + 4352;
    next = own + static_cast<std::size_t>(programs);
    if (c.lags) {
        for (std::size_t k = crowd; k < own; k++) ASSERT_TRUE(bus.hear(0, k));
        for (int i = 1; i < programs; i++) {
            ASSERT_TRUE(bus.hear(i, own + static_cast<std::size_t>(i)));
            for (std::size_t k = crowd; k < own; k++) ASSERT_TRUE(bus.hear(i, k));
        }
    } else {
        for (std::size_t k = crowd; k < own; k++)
            for (int i = 0; i < programs; i++) ASSERT_TRUE(bus.hear(i, k));
    }
    ASSERT_TRUE(bus.end_wait(c.order));
    CHECK_STEP(bus, "the wait ended");
    if (!c.lags) {
        EXPECT_EQ(bus.last_seen().records, 4354u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Keys_File_Model_Crowd,
    ::testing::Values(Crowd_Wait{"lock_held_two", true, 0, {0, 1}},
                      Crowd_Wait{"disk_full_two", false, 0, {1, 0}},
                      Crowd_Wait{"disk_fills_three", false, 100 * 1024, {2, 0, 1}},
                      Crowd_Wait{"disk_fills_while_one_lags", false, 300 * 1024, {1, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// K heard first, 4,096 more written by others; behind a lock held from outside, two programs hear
// 4,096 new destinations, and a third, started then, hears K: K's last hearing. Whichever writes
// first once the lock lets go, K is kept, and after 2,048 more.
TEST(Keys_File_Model, AKeyHeardWhileOthersHoldACrowdWaitingOutlastsIt) {
    for (const std::vector<int>& order :
         {std::vector<int>{0, 1, 2}, std::vector<int>{1, 2, 0}, std::vector<int>{2, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "program " << order[0] << " writes first");
        Model_Bus bus(0, false);
        std::size_t next = 0;
        const std::size_t k = next;
        fill(bus, next, 4097);
        ASSERT_TRUE(bus.start(1));
        ASSERT_TRUE(bus.start(2));
        ASSERT_NO_FATAL_FAILURE(bus.hold_lock());
        for (std::size_t d = next; d < next + 4096; d++)
            for (int i : {1, 2}) ASSERT_TRUE(bus.hear(i, d));
        next += 4096;
        ASSERT_TRUE(bus.start(0));
        ASSERT_TRUE(bus.hear(0, k));
        ASSERT_TRUE(bus.end_wait(order));
        CHECK_STEP(bus, "the lock let go");
        const Dest kd = key_pool()[k].id();
        auto has_k = [&] {
            const auto& o = bus.last_seen().order;
            return std::find(o.begin(), o.end(), kd) != o.end();
        };
        EXPECT_TRUE(has_k());
        add_new(bus, 1, next, 2048, false);
        EXPECT_TRUE(has_k());
    }
}

// While a program runs, another changes the file in place under the bus's lock: a record's worth
// of junk put in at its start or in its middle, or the newest copy of K, in [X, K, A, B, K],
// damaged (its last byte). One new destination heard: each destination's newest good record is
// kept.
TEST(Keys_File_Model, AFileChangedInPlaceWhileAProgramRunsKeepsEveryGoodRecord) {
    const struct {
        const char* name;
        std::size_t records, junk_at; // junk_at: a record's place, or records + 1 for K's damage
    } rows[] = {{"junk at the start", 1000, 0},
                {"junk in the middle", 1000, 500},
                {"K's newest copy damaged", 4, 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Model_Bus bus(0, false);
        std::size_t next = 0;
        fill(bus, next, row.records);
        const bool damage = row.junk_at > row.records;
        if (damage) {
            bus.append_again(1);
            CHECK_STEP(bus, "K again");
        }
        ASSERT_TRUE(bus.start(0));
        if (damage) {
            bus.damage(row.records, RECORD - 1);
        } else {
            bus.junk(row.junk_at * RECORD, RECORD);
        }
        add_new(bus, 0, next, 1, false);
        const auto& order = bus.last_seen().order;
        EXPECT_EQ(std::set<Dest>(order.begin(), order.end()).size(), row.records + 1);
    }
}

// A file over its bound, mostly holes (a sparse file, a disk fault): a program that starts while
// the lock is free writes it anew from the good records its last 1.8 MB hold, before it hears
// anything.
TEST(Keys_File_Model, AFileOverItsBoundIsWrittenAnewAtAStart) {
    const struct {
        off_t holes;
        std::size_t good;
    } rows[] = {{(off_t{100} << 20) / RECORD * RECORD, 8192}, {off_t{1} << 30, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.holes << " bytes of holes, then " << row.good);
        Model_Bus bus(0, false);
        const int fd = open(bus.keys().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, row.holes), 0);
        close(fd);
        bus.append_heard(0, row.good);
        ASSERT_TRUE(bus.start(0));
        CHECK_STEP(bus, "the start");
        EXPECT_EQ(read_bytes(bus.keys()).size(), row.good * RECORD);
    }
}

// A file of 8,000 good records, R first, then junk (another version's records, a disk fault):
// one new destination heard, and R is kept with every other key, whatever the junk's length.
TEST(Keys_File_Model, JunkNeverPushesAGoodRecordOut) {
    for (const std::size_t junk : {std::size_t{2241 * RECORD}, std::size_t{2300 * RECORD},
                                   std::size_t{9000 * RECORD + 37}, std::size_t{50}}) {
        SCOPED_TRACE(testing::Message() << junk << " bytes of junk");
        Model_Bus bus(0, false);
        std::size_t next = 0;
        fill(bus, next, 8000);
        bus.junk(8000 * RECORD, junk);
        ASSERT_TRUE(bus.start(0));
        add_new(bus, 0, next, 1, false);
        EXPECT_EQ(bus.last_seen().records, 8001u);
    }
}

// What a program started now says on standard error until it ends: its stderr goes to a file.
struct Said {
    std::string path = std::filesystem::temp_directory_path() /
                       ("qel-said-" + std::to_string(getpid()));
    // Starts program `i` with its standard error in the file.
    bool start(Model_Bus& bus, int i) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int saved = dup(2);
        const bool ok = fd >= 0 && saved >= 0 && dup2(fd, 2) == 2 && bus.start(i);
        if (saved >= 0) dup2(saved, 2);
        if (saved >= 0) close(saved);
        if (fd >= 0) close(fd);
        return ok;
    }
    std::string text() const {
        const Bytes b = read_bytes(path);
        return std::string(b.begin(), b.end());
    }
    ~Said() { unlink(path.c_str()); }
};

// K last of 3,001 records; behind a lock held from outside (this test, asleep while it waits), B
// hears 3,500 new destinations, which wait, and A, started then, hears K: its last hearing, which
// lies before B's keys once they land. A stops while they still wait: K counts among the keys it
// could not write, as its own would. With the wait over first, A's stop writes K after them.
TEST(Keys_File_Model, AKeyLookedAtAgainCountsAtAStop) {
    for (const bool wait_over : {false, true}) {
        SCOPED_TRACE(wait_over ? "the wait over before the stop" : "the lock held at the stop");
        Model_Bus bus(0, false);
        std::size_t next = 0;
        const std::size_t k = 3000;
        fill(bus, next, 3001);
        ASSERT_TRUE(bus.start(1));
        ASSERT_NO_FATAL_FAILURE(bus.hold_lock());
        for (std::size_t d = next; d < next + 3500; d++) ASSERT_TRUE(bus.hear(1, d));
        next += 3500;
        Said said;
        ASSERT_TRUE(said.start(bus, 0));
        ASSERT_TRUE(bus.hear(0, k));
        if (wait_over) {
            ASSERT_TRUE(bus.end_wait({1}));
        }
        ASSERT_TRUE(bus.stop(0));
        CHECK_STEP(bus, "A stopped");
        if (wait_over) {
            const auto& now = bus.last_seen().order;
            ASSERT_FALSE(now.empty());
            EXPECT_EQ(now.back(), key_pool()[k].id()) << "K written after B's keys";
        } else {
            EXPECT_NE(said.text().find("1 heard keys not written"), std::string::npos)
                << said.text();
        }
    }
}

// A program whose key waits for a second after a full disk (the file ends at a page's end) hears
// X, which another program wrote once there was room: X's record stands, and X is not written
// again a record later when the waiting key is.
TEST(Keys_File_Model, AKeyOthersWroteWhileOneWaitsIsNotWrittenAgain) {
    Model_Bus bus(0, true);
    if (!bus.small_disk()) GTEST_SKIP() << "no small disk can be mounted here";
    std::size_t next = 0;
    fill(bus, next, 2048); // 45 pages of 4 KiB
    ASSERT_TRUE(bus.start(0));
    bus.fill_disk();
    ASSERT_TRUE(bus.hear(0, next++));
    bus.free_disk();
    const std::size_t x = next;
    bus.append_heard(next++, 1);
    ASSERT_TRUE(bus.hear(0, x));
    ASSERT_TRUE(bus.flush(0));
    CHECK_STEP(bus, "the waiting key written");
    EXPECT_EQ(bus.last_seen().records, 2050u);
}

} // namespace
