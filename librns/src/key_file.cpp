// The keys file of a bus: the public keys its programs heard in checked announces, so that any of
// them, now or after a restart, can encrypt for a destination that is silent now. Records of
// destination hash 16, name hash 10 and public key 64, one per destination, written whole.
//
// Several programs of the user share the file: every write (an append, or a rewrite to a temporary
// name renamed over it) is made under an flock on the bus directory, which a rename cannot take
// away, after taking in what the others appended. The file is outside data: it is used only when it
// is the user's own writable regular file with one link, and each record only when its key and
// name hash give its destination hash.
//
// Past KEYS_MAX records a rewrite keeps the newest three quarters. A key heard again whose record
// that rewrite could drop before three quarters of the bound more keys are heard is appended anew,
// once, so the file, like memory, lets go of the keys heard longest ago; its older record stays
// until that rewrite.
#include "internal.h"
#include "librns_testing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr off_t RECORD = 16 + 10 + 64;
constexpr off_t FILE_MAX = static_cast<off_t>(KEYS_MAX) * RECORD;
constexpr off_t DROPPED_AT_BOUND = static_cast<off_t>(KEYS_MAX / 4) * RECORD; // the oldest quarter
// A file no longer than this reaches the bound only after three quarters of it more are heard.
constexpr off_t SHORT_FILE = FILE_MAX + RECORD - 3 * DROPPED_AT_BOUND;
constexpr off_t NOT_WRITTEN = -1;
constexpr double RETRY_AFTER_FAILURE = 1.0;

// A keys file in use by nodes started in this process: what it holds, and what waits for it.
struct Key_File {
    std::string dir;
    int users = 0;
    int fd = -1;     // the file last read, held open so that its inode number cannot come back
    off_t taken = 0; // whole records read from its start
    // Destination -> offset of its record, or NOT_WRITTEN while its record is pending.
    std::unordered_map<Id16, off_t, Id_Hash> held;
    bool messy = false; // holds a bad record, a destination twice, or more than it may
    Bytes pending;      // records that could not be written yet
    // Destinations another program wrote since an earlier look, not heard here since: hearing one
    // is most likely the announce that program wrote it for, which needs no record of its own.
    std::unordered_set<Id16, Id_Hash> fresh;
    bool warned = false;
};

std::vector<Key_File>& key_files() {
    static std::vector<Key_File> files;
    return files;
}

double retry_at = 0; // when pending records are tried again; 0 when none wait

bool read_at(int fd, off_t from, off_t end, Bytes& out) {
    out.resize(static_cast<std::size_t>(end - from));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = pread(fd, out.data() + got, out.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A short write is followed by another, so that errno tells why the rest did not fit.
bool write_all(int fd, const Bytes& data, off_t at) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n =
            pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A record whose key does not give its destination hash is never trusted.
bool record_checks(std::span<const uint8_t> record) {
    return destination_hash(record.subspan(16, 10), sha256(record.subspan(26, 64))) ==
           to_id(record.data());
}

// Why the file may not be used, or null when it may.
const char* untrusted(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != geteuid()) return "not the user's own";
    if (st.st_nlink != 1) return "it has another link";
    if (!(st.st_mode & S_IWUSR)) return "it cannot be written";
    return nullptr;
}

void forget_file(Key_File& f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    f.taken = 0;
    f.messy = false;
    f.fresh.clear();
    std::erase_if(f.held, [](const auto& kv) { return kv.second != NOT_WRITTEN; });
}

// The file opened for reading and writing when it may be used; -1 else, said once when it is
// there but not fit, and then the descriptor kept open is let go too. Errors that may pass (a full
// disk, no descriptor left) are not said.
int open_keys(Key_File& f, bool create, struct stat& st) {
    std::string path = f.dir + "/keys";
    int fd = open(path.c_str(),
                  O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    const char* why = nullptr;
    if (fd >= 0 && fstat(fd, &st) == 0 && !(why = untrusted(st))) return fd;
    int err = errno;
    if (fd >= 0) close(fd);
    if (fd < 0 && (err == ELOOP || err == EISDIR || err == ENXIO))
        why = "a link or not a regular file";
    if (fd < 0 && (err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY))
        why = "it cannot be written";
    if (why && !f.warned) warn("not using the keys file %s: %s", printable(path).c_str(), why);
    f.warned = f.warned || why;
    if (why) forget_file(f);
    errno = why ? EPERM : err;
    return -1;
}

// Whether a key's record at `at` stands for it being heard now, when `end` bytes of records come
// before the one it would get. The rewrite at the bound drops the oldest quarter of the records,
// older copies of keys heard again counted, and records are only added after it until then: so a
// record past that quarter outlasts it, and one in a file that short is dropped only after three
// quarters of the bound more keys are heard.
bool record_holds(off_t at, off_t end) {
    return at != NOT_WRITTEN && (at >= DROPPED_AT_BOUND || end <= SHORT_FILE);
}

// Takes in the records added since the last look from fd, the file now at the path (taking fd
// over); the whole file when it was replaced or cut. Each good record is indexed by destination;
// its key is read again when asked for, so a start costs no memory for keys nobody uses.
void take_in(Key_File& f, int fd, const struct stat& now) {
    struct stat old {};
    bool same = f.fd >= 0 && fstat(f.fd, &old) == 0 && old.st_dev == now.st_dev &&
                old.st_ino == now.st_ino && now.st_size >= f.taken;
    if (same) {
        close(fd);
    } else {
        forget_file(f);
        f.fd = fd;
    }
    off_t end = now.st_size - now.st_size % RECORD;
    off_t from = std::max(f.taken, end - FILE_MAX);
    f.messy = f.messy || from > f.taken;
    Bytes data;
    if (from >= end || !read_at(f.fd, from, end, data)) return;
    for (off_t at = 0; at < static_cast<off_t>(data.size()); at += RECORD) {
        auto record = std::span<const uint8_t>(data).subspan(static_cast<std::size_t>(at), RECORD);
        Id16 dest = to_id(record.data());
        // A key held already was checked when it came; taking it in again costs no hashing.
        const uint8_t* known = keys_held(dest);
        if (known ? std::memcmp(known, record.data() + 26, 64) != 0 : !record_checks(record)) {
            f.messy = true;
            continue;
        }
        auto [it, added] = f.held.try_emplace(dest, from + at);
        // The older record of a key heard again waits for the rewrite at the bound.
        f.messy = f.messy || (!added && record_holds(it->second, from + at));
        it->second = from + at;
        if (same) f.fresh.insert(dest);
    }
    f.taken = end;
}

// Drops pending records whose destination another program has just written, or the file holds
// where its record stands for a hearing now.
void prune_pending(Key_File& f) {
    Bytes left;
    for (std::size_t at = 0; at < f.pending.size(); at += RECORD) {
        const Id16 dest = to_id(f.pending.data() + at);
        if (!f.fresh.erase(dest) &&
            !record_holds(f.held[dest], f.taken + static_cast<off_t>(left.size())))
            put_bytes(left, std::span(f.pending).subspan(at, RECORD));
    }
    f.pending = std::move(left);
}

// The file written anew: its good records, one per destination at its newest place, and the
// pending ones; past KEYS_MAX records the oldest go, a quarter at least, so that rewrites stay
// rare. The older records of keys heard again count among the quarter.
// Written under a temporary name and renamed over the file: a reader sees the old or the new one.
bool rewrite(Key_File& f, off_t size) {
    off_t end = size - size % RECORD;
    off_t from = std::max<off_t>(0, end - FILE_MAX);
    Bytes data;
    if (from < end && !read_at(f.fd, from, end, data)) return false;
    put_bytes(data, f.pending);
    std::vector<std::size_t> keep; // offsets in data, newest first
    std::unordered_set<Id16, Id_Hash> seen;
    std::size_t good = 0;
    for (std::size_t at = data.size(); at >= RECORD;) {
        at -= RECORD;
        auto record = std::span<const uint8_t>(data).subspan(at, RECORD);
        if (!record_checks(record)) continue;
        good++;
        if (seen.insert(to_id(record.data())).second) keep.push_back(at);
    }
    if (good > KEYS_MAX) keep.resize(std::min({keep.size(), good - KEYS_MAX / 4, KEYS_MAX}));
    Bytes kept;
    for (auto at = keep.rbegin(); at != keep.rend(); ++at)
        put_bytes(kept, std::span(data).subspan(*at, RECORD));
    std::string temp = f.dir + "/keys.XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return false;
    if (!write_all(out, kept, 0) || rename(temp.c_str(), (f.dir + "/keys").c_str()) != 0) {
        debug_log("cannot rewrite the keys file: %s", std::strerror(errno));
        unlink(temp.c_str());
        close(out);
        return false;
    }
    forget_file(f);
    f.fd = out;
    f.held.clear();
    for (off_t at = 0; at < static_cast<off_t>(kept.size()); at += RECORD)
        f.held[to_id(kept.data() + at)] = at;
    f.taken = static_cast<off_t>(kept.size());
    f.pending.clear();
    return true;
}

enum class Flush { Done, Busy, Failed };

// Writes the pending records under the bus's lock, after taking in what others wrote.
Flush flush(Key_File& f) {
    int lock = open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) return Flush::Failed;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        return errno == EWOULDBLOCK ? Flush::Busy : Flush::Failed;
    }
    Flush result = Flush::Failed;
    struct stat st {};
    int fd = open_keys(f, true, st);
    if (fd >= 0) {
        take_in(f, fd, st);
        prune_pending(f);
        if (f.pending.empty()) {
            result = Flush::Done;
        } else if (st.st_size % RECORD || f.messy ||
                   st.st_size + static_cast<off_t>(f.pending.size()) > FILE_MAX) {
            if (rewrite(f, st.st_size)) result = Flush::Done;
        } else if (write_all(f.fd, f.pending, st.st_size)) {
            for (std::size_t at = 0; at < f.pending.size(); at += RECORD)
                f.held[to_id(f.pending.data() + at)] = st.st_size + static_cast<off_t>(at);
            f.taken = st.st_size + static_cast<off_t>(f.pending.size());
            f.pending.clear();
            result = Flush::Done;
        } else {
            // A part written is taken back: the file keeps whole records only.
            debug_log("key not kept yet: %s", std::strerror(errno));
            if (ftruncate(f.fd, st.st_size) != 0) debug_log("cannot cut the keys file back");
        }
    }
    close(lock);
    return result;
}

// Another program's lock is tried again on the next poll; a failure (a full disk) a second later.
void schedule(Flush result) {
    double now = now_monotonic();
    if (result == Flush::Busy) retry_at = now;
    if (result == Flush::Failed && retry_at == 0) retry_at = now + RETRY_AFTER_FAILURE;
}

Key_File* file_of(const std::string& bus_dir) {
    for (Key_File& f : key_files())
        if (f.dir == bus_dir) return &f;
    return nullptr;
}

void reload(Key_File& f) {
    struct stat st {};
    int fd = open_keys(f, false, st);
    if (fd >= 0)
        take_in(f, fd, st);
    else if (errno == ENOENT)
        forget_file(f);
}

} // namespace

void key_file_add(const std::string& bus_dir, const Id16& destination,
                  std::span<const uint8_t> name_hash, std::span<const uint8_t> public_key) {
    Key_File* f = file_of(bus_dir);
    if (!f) return;
    auto [it, added] = f->held.try_emplace(destination, NOT_WRITTEN);
    const bool fresh = !f->fresh.empty() && f->fresh.erase(destination);
    // A key heard again is heard now: written anew only when its record does not stand for that.
    if (!added && (it->second == NOT_WRITTEN || fresh ||
                   record_holds(it->second, f->taken + static_cast<off_t>(f->pending.size()))))
        return;
    it->second = NOT_WRITTEN;
    if (f->pending.size() >= FILE_MAX) { // the oldest waiting record gives way
        f->held.erase(to_id(f->pending.data()));
        f->pending.erase(f->pending.begin(), f->pending.begin() + RECORD);
    }
    put_bytes(f->pending, destination);
    put_bytes(f->pending, name_hash);
    put_bytes(f->pending, public_key);
    if (f->pending.size() == RECORD || retry_at == 0) schedule(flush(*f));
}

void key_files_retry() {
    if (retry_at == 0 || now_monotonic() < retry_at) return;
    retry_at = 0;
    for (Key_File& f : key_files())
        if (!f.pending.empty()) schedule(flush(f));
}

void key_files_attach(const Rns_Node& node) {
    auto& files = key_files();
    for (const Bus& bus : node.buses) {
        Key_File* f = file_of(bus.dir);
        if (!f) {
            f = &files.emplace_back();
            f->dir = bus.dir;
        }
        f->users++;
        reload(*f);
    }
}

void key_files_detach(const Rns_Node& node) {
    // What waits only for another program's lock is written before the file is let go: as long as
    // that program writes, however slowly. One that sleeps or is stopped does not write the file:
    // after a second of sleep, or at once when stopped, the stop tries the lock once more and goes
    // on without it; so it does at a stop signal, and after a second behind a holder that cannot be
    // told (no /proc), as a last resort. The second is the stop's, whatever the number of buses.
    Lock_Wait wait;
    bool waited = false;
    for (const Bus& bus : node.buses) {
        Key_File* f = file_of(bus.dir);
        if (!f || --f->users > 0) continue;
        bool last_try = false;
        while (!f->pending.empty() && flush(*f) == Flush::Busy && !stop_signal_came() &&
               !last_try) {
            if (!waited) stop_signals_arm();
            waited = true;
            last_try = !lock_wait_goes_on(wait, f->dir);
            timespec pause{0, 2000000};
            if (!last_try) nanosleep(&pause, nullptr);
        }
        if (!f->pending.empty())
            warn("%zu heard keys not written to the keys file in %s", f->pending.size() / RECORD,
                 printable(f->dir).c_str());
        forget_file(*f);
    }
    std::erase_if(key_files(), [](const Key_File& f) { return f.users <= 0; });
    if (waited) stop_signals_disarm();
}

// A lookup memory missed: the key from the record a file holds for the destination, taken in
// then (another program on the bus may have heard it since, or memory let it go).
const uint8_t* key_files_find(const Id16& destination) {
    for (Key_File& f : key_files()) {
        reload(f);
        auto it = f.held.find(destination);
        Bytes record;
        if (it == f.held.end() || it->second == NOT_WRITTEN ||
            !read_at(f.fd, it->second, it->second + RECORD, record) ||
            to_id(record.data()) != destination || !record_checks(record))
            continue;
        keys_remember(destination, record.data() + 26, false);
        return keys_held(destination);
    }
    return nullptr;
}

extern "C" void rns_testing_keys_forget() {
    keys_clear();
    for (Key_File& f : key_files()) {
        forget_file(f);
        f.held.clear();
        f.pending.clear();
    }
}
