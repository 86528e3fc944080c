// The keys file of a bus: the public keys its programs heard in checked announces, so that any of
// them, now or after a restart, can encrypt for a destination that is silent now. Records of
// destination hash 16, name hash 10 and public key 64, written whole.
//
// Several programs of the user share the file: every write (an append, or a rewrite to a temporary
// name renamed over it) is made under an flock on the bus directory, which a rename cannot take
// away, after taking in what the others appended. The file is outside data: it is used only when it
// is the user's own writable regular file with one link, and each record only when its key and
// name hash give its destination hash.
//
// Like memory, the file lets go of the keys heard longest ago, counting destinations, not records:
// a rewrite keeps each destination's newest record, and only when more than KEYS_MAX remain does it
// keep the newest three quarters of KEYS_MAX. A key heard again is appended anew when a quarter of
// KEYS_MAX records follow its newest one, so its record is never that far behind its hearing: one
// dropped had at least half of KEYS_MAX others heard after it. While at most half of KEYS_MAX are
// known no drop can come that soon, and nothing is appended. The file holds at most FILE_RECORDS;
// reaching that, it is written anew, so a rewrite comes at most once per quarter of KEYS_MAX added.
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
constexpr std::size_t FILE_RECORDS = KEYS_MAX + KEYS_MAX / 4;
constexpr off_t FILE_MAX = static_cast<off_t>(FILE_RECORDS) * RECORD;
constexpr std::size_t KEPT_PAST_BOUND = KEYS_MAX * 3 / 4; // destinations a rewrite keeps past it
// A key heard again is written anew once this many bytes of records follow its newest record.
constexpr off_t HEARD_AGAIN_BEHIND = static_cast<off_t>(KEYS_MAX / 4) * RECORD;
// With no more destinations known than this, at least half of KEYS_MAX new ones come before any
// is dropped: a key heard again is not written anew.
constexpr std::size_t FEW_KNOWN = KEYS_MAX / 2 + 1;
constexpr off_t NOT_WRITTEN = -1;
constexpr double RETRY_AFTER_FAILURE = 1.0;

// A keys file in use by nodes started in this process: what it holds, and what waits for it.
struct Key_File {
    std::string dir, path;
    int users = 0;
    int fd = -1;     // the file last read, held open so that its inode number cannot come back
    off_t taken = 0; // whole records read from its start
    struct stat seen {}; // the file as it was when last taken in
    // Destination -> offset of its record, or NOT_WRITTEN while its record is pending.
    std::unordered_map<Id16, off_t, Id_Hash> held;
    bool messy = false; // holds a bad record, a destination twice, or more than it may
    Bytes pending;      // records that could not be written yet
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
    f.seen = {};
    std::erase_if(f.held, [](const auto& kv) { return kv.second != NOT_WRITTEN; });
}

// The file opened for reading and writing when it may be used; -1 else, said once when it is
// there but not fit, and then the descriptor kept open is let go too. Errors that may pass (a full
// disk, no descriptor left) are not said.
int open_keys(Key_File& f, bool create, struct stat& st) {
    const std::string& path = f.path;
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

// Whether a record at `at` is recent enough to stand for its key heard again now, `end` bytes of
// records (pending ones counted) coming before the one it would get.
bool recent(off_t at, off_t end) {
    return at != NOT_WRITTEN && end - at <= HEARD_AGAIN_BEHIND;
}

// Whether a key's record at `at` stands for it being heard now. A rewrite keeps the newest
// KEPT_PAST_BOUND destinations, and fewer than a quarter of KEYS_MAX lie between a recent record and
// the hearing: so the key outlasts half of KEYS_MAX more heard, as it does when few are known.
bool record_holds(const Key_File& f, off_t at, off_t end) {
    return at != NOT_WRITTEN && (f.held.size() <= FEW_KNOWN || recent(at, end));
}

// Whether the file is as it was when last taken in: a cheap look before skipping a write.
bool unchanged(const Key_File& f) {
    struct stat st {};
    return f.fd >= 0 && lstat(f.path.c_str(), &st) == 0 && st.st_ino == f.seen.st_ino &&
           st.st_dev == f.seen.st_dev && st.st_size == f.seen.st_size && !untrusted(st);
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
        // The older record of a key heard again waits for a rewrite; one written sooner is not ours.
        f.messy = f.messy || (!added && recent(it->second, from + at));
        it->second = from + at;
    }
    f.taken = end;
    f.seen = now;
}

// Drops pending records whose destination the file, as it is now, holds where its record stands
// for a hearing now: another program wrote it since, or a rewrite moved it.
void prune_pending(Key_File& f) {
    Bytes left;
    for (std::size_t at = 0; at < f.pending.size(); at += RECORD) {
        const auto it = f.held.find(to_id(f.pending.data() + at));
        if (it == f.held.end() ||
            !record_holds(f, it->second, f.taken + static_cast<off_t>(left.size())))
            put_bytes(left, std::span(f.pending).subspan(at, RECORD));
    }
    f.pending = std::move(left);
}

// The file written anew: its good records and the pending ones, one per destination at its newest
// place; past KEYS_MAX destinations only the KEPT_PAST_BOUND heard last, so that rewrites stay rare.
// Written under a temporary name and renamed over the file: a reader sees the old or the new one.
bool rewrite(Key_File& f, off_t size) {
    off_t end = size - size % RECORD;
    off_t from = std::max<off_t>(0, end - FILE_MAX);
    Bytes data;
    if (from < end && !read_at(f.fd, from, end, data)) return false;
    put_bytes(data, f.pending);
    std::vector<std::size_t> keep; // offsets in data, newest first
    std::unordered_set<Id16, Id_Hash> seen;
    for (std::size_t at = data.size(); at >= RECORD;) {
        at -= RECORD;
        auto record = std::span<const uint8_t>(data).subspan(at, RECORD);
        if (record_checks(record) && seen.insert(to_id(record.data())).second) keep.push_back(at);
    }
    if (keep.size() > KEYS_MAX) keep.resize(KEPT_PAST_BOUND);
    Bytes kept;
    for (auto at = keep.rbegin(); at != keep.rend(); ++at)
        put_bytes(kept, std::span(data).subspan(*at, RECORD));
    std::string temp = f.dir + "/keys.XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return false;
    if (!write_all(out, kept, 0) || rename(temp.c_str(), f.path.c_str()) != 0) {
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
    if (fstat(out, &f.seen) != 0) f.seen = {};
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
            f.seen.st_size = f.taken;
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
    // A key heard again is heard now: written anew only when its record does not stand for that in
    // the file as it is (another program may have added to it or replaced it since the last look).
    const auto stands = [f](off_t at) {
        return at == NOT_WRITTEN ||
               record_holds(*f, at, f->taken + static_cast<off_t>(f->pending.size()));
    };
    auto it = f->held.find(destination);
    if (it != f->held.end() && stands(it->second)) {
        if (it->second == NOT_WRITTEN || unchanged(*f)) return;
        reload(*f);
        it = f->held.find(destination);
        if (it != f->held.end() && stands(it->second)) return;
    }
    f->held[destination] = NOT_WRITTEN;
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
            f->path = bus.dir + "/keys";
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
