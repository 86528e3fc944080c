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
//
// Keys may wait in several programs at once (another's lock held, a full disk). A waiting record
// keeps its hearing's place in the file as its program knew it then, so that another program's
// record of the same hearing, written meanwhile, stands for it however far back it lies. And
// records that waited land after keys heard later by others: so while any program's keys wait
// (the bus's "keys.wait" sign), a key heard or written is looked at again once none wait, and
// written anew if what landed meanwhile put its record too far behind its hearing.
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
constexpr off_t CHUNK = RECORD * 728; // what one read takes of a file
// What is read of a file at most: its last this many bytes. Junk of up to the file's bound again,
// anywhere, pushes no good record out; a larger file costs no more to read, and is written anew.
constexpr off_t READ_MAX = 2 * FILE_MAX;

// A record not written yet: where it was heard, in the file as this program knew it then.
struct Waiting {
    off_t seen_end = 0; // the file's end
    off_t ahead = 0;    // this program's own records waiting before it
    bool waited = false; // a write failed or found the lock taken since it was heard
};

// A key heard or written while keys waited somewhere on the bus, looked at again when none wait.
struct Settled {
    off_t end = 0;    // the file's end, as this program knew it then
    off_t behind = 0; // records between its record and its hearing then
    Bytes record;
};

// A keys file in use by nodes started in this process: what it holds, and what waits for it.
struct Key_File {
    std::string dir, path;
    int users = 0;
    int fd = -1;     // the file last read, held open so that its inode number cannot come back
    off_t taken = 0; // where the whole records taken in end (only the last READ_MAX bytes read)
    struct stat seen {}; // the file as it was when last taken in
    Bytes last;          // the record that ended it then, to tell a file added to from one shifted
    bool exact = false;  // read whole since it last changed: the index says what it holds
    // Destination -> offset of its record, or NOT_WRITTEN while its record is pending.
    std::unordered_map<Id16, off_t, Id_Hash> held;
    bool messy = false; // holds a bad record, a destination twice, or more than it may
    Bytes pending;      // records that could not be written yet
    std::vector<Waiting> waiting; // one per pending record
    std::unordered_map<Id16, Settled, Id_Hash> settled;
    int wait_fd = -1;        // the bus's keys.wait, once there
    bool holding = false;    // this program's sign that its keys wait
    bool others_wait = false; // another program's keys waited when last asked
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

// Each whole record from `from` to `end`, `each(at, record)`, read a chunk at a time; false when a
// read failed.
template <class Each>
bool for_each_record(int fd, off_t from, off_t end, Each each) {
    Bytes data;
    for (off_t at = from; at < end; at += CHUNK) {
        const off_t upto = std::min(end, at + CHUNK);
        if (!read_at(fd, at, upto, data)) return false;
        for (off_t r = 0; r < upto - at; r += RECORD)
            each(at + r, std::span<const uint8_t>(data).subspan(static_cast<std::size_t>(r), RECORD));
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

bool same_change(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// What was taken in of the file, to be read again.
void forget_records(Key_File& f) {
    f.taken = 0;
    f.messy = false;
    f.last.clear();
    f.exact = false;
    std::erase_if(f.held, [](const auto& kv) { return kv.second != NOT_WRITTEN; });
}

void forget_file(Key_File& f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    f.seen = {};
    forget_records(f);
}

// The file opened for reading and writing when it may be used; -1 else, said once when it is
// there but not fit, and then the descriptor kept open is let go too. Errors that may pass (a full
// disk, no descriptor left) are not said.
int open_keys(Key_File& f, bool create, struct stat& st) {
    const std::string& path = f.path;
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = open(path.c_str(), flags, 0600);
    // Another program's rewrite renamed over the file just opened (no link left): open the new.
    for (int tries = 0; fd >= 0 && tries < 3 && fstat(fd, &st) == 0 && st.st_nlink == 0; tries++) {
        close(fd);
        fd = open(path.c_str(), flags, 0600);
    }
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

// Whether a record at `at` is recent enough to stand for its key heard where `heard` lies: no
// more than a quarter of KEYS_MAX records between them.
bool recent(off_t at, off_t heard) {
    return at != NOT_WRITTEN && heard - at <= HEARD_AGAIN_BEHIND;
}

// Whether a key's record at `at` stands for it being heard at `heard`. A rewrite keeps the newest
// KEPT_PAST_BOUND destinations, and fewer than a quarter of KEYS_MAX lie between a recent record and
// the hearing: so the key outlasts half of KEYS_MAX more heard, as it does when few are known.
bool record_holds(const Key_File& f, off_t at, off_t heard) {
    return at != NOT_WRITTEN && (f.held.size() <= FEW_KNOWN || recent(at, heard));
}

// Whether the file is as it was when last taken in: a cheap look before skipping a write. Another
// program whose keys begin to wait touches the file, so that this look sees that too.
// A file still missing is unchanged too: a bus with no file yet costs no failed open per key.
bool unchanged(const Key_File& f) {
    struct stat st {};
    if (lstat(f.path.c_str(), &st) != 0) return f.fd < 0 && errno == ENOENT;
    return f.fd >= 0 && same_change(st, f.seen) && !untrusted(st);
}

// Whether another program's keys wait on the bus; asked only while this one's do not.
bool others_wait(Key_File& f) {
    if (f.wait_fd < 0) f.wait_fd = key_wait_open(f.dir, false);
    return key_wait_anyone(f.wait_fd);
}

// Whether keys wait anywhere on the bus, this program's own among them.
bool keys_wait(const Key_File& f) {
    return f.holding || f.others_wait;
}

// A hearing's place in a file that was replaced (rewritten, or cut): just after the newest record
// now of the latest destination the old file held before it. A rewrite keeps the order of newest
// records, so that place is no earlier than the hearing's; a destination gone from the new file
// gives way to the one before it.
struct Places {
    std::vector<std::pair<off_t, Id16>> old; // the old file's newest records, by place
    std::vector<off_t> now;                  // the place a hearing after old[i] has now
};

// Whether places of hearings are kept: keys waited here, or were settled while keys waited.
bool places_matter(const Key_File& f) {
    return !f.settled.empty() || std::any_of(f.waiting.begin(), f.waiting.end(),
                                             [](const Waiting& w) { return w.waited; });
}

Places places_before(const Key_File& f) {
    Places p;
    if (!places_matter(f)) return p;
    for (const auto& [dest, at] : f.held)
        if (at != NOT_WRITTEN) p.old.emplace_back(at, dest);
    std::sort(p.old.begin(), p.old.end());
    return p;
}

void restate_places(Key_File& f, Places& p) {
    off_t latest = 0;
    for (const auto& [at, dest] : p.old) {
        const auto it = f.held.find(dest);
        if (it != f.held.end() && it->second != NOT_WRITTEN)
            latest = std::max(latest, it->second + RECORD);
        p.now.push_back(latest);
    }
    const auto moved = [&p](off_t place) {
        const auto i = std::lower_bound(p.old.begin(), p.old.end(), std::make_pair(place, Id16{}));
        return i == p.old.begin() ? 0 : p.now[static_cast<std::size_t>(i - p.old.begin()) - 1];
    };
    for (Waiting& w : f.waiting)
        if (w.waited) w.seen_end = moved(w.seen_end);
    for (auto& kv : f.settled) kv.second.end = moved(kv.second.end);
}

// Whether the record last taken in still ends the file where it did: a file added to since, not
// one shifted by bytes put in or taken out before its end.
bool last_record_stays(const Key_File& f) {
    Bytes record;
    return f.taken == 0 || (read_at(f.fd, f.taken - RECORD, f.taken, record) && record == f.last);
}

// Takes in what the file now at the path holds, from fd (taken over): only the records added since
// the last look when it was only added to; else all of it anew: replaced, cut, shifted (the record
// that ended it moved), changed without growing while keys wait or were settled here (a stale
// index would write such a key twice, or not at all), or when asked (`anew`). Other changes in
// place are seen by a rewrite and a lookup, which read the records they use. Only the last READ_MAX
// bytes are read. Each good record is indexed by destination; its key is read again when asked for,
// so a start costs no memory for keys nobody uses. A change made by another program may be the sign
// that its keys wait: the bus is asked. True when records came that were not there before.
bool take_in(Key_File& f, int fd, const struct stat& now, bool anew = false) {
    struct stat old {};
    const bool changed = !same_change(now, f.seen);
    const off_t end = now.st_size - now.st_size % RECORD;
    const off_t from = std::max<off_t>(0, end - READ_MAX);
    // Records keep their places (a place of a hearing needs no restating) unless it was replaced,
    // cut or shifted.
    const bool in_place = f.fd >= 0 && fstat(f.fd, &old) == 0 && old.st_dev == now.st_dev &&
                          old.st_ino == now.st_ino && end >= f.taken &&
                          (!changed || last_record_stays(f));
    // One that grew with its last record in place was added to: read anew on every write while
    // keys wait, it would hold the lock long enough to make the others' keys wait too.
    const bool added_to =
        in_place && !anew && from <= f.taken && (!changed || end > f.taken || !places_matter(f));
    const off_t taken_before = in_place ? f.taken : 0;
    Places places;
    if (!in_place) {
        places = places_before(f);
        forget_file(f);
        f.fd = fd;
    } else {
        close(fd);
        if (!added_to) forget_records(f);
    }
    f.messy = f.messy || end > FILE_MAX;
    const auto take = [&](off_t at, std::span<const uint8_t> record) {
        if (at + RECORD == end) f.last.assign(record.begin(), record.end());
        if (!record_checks(record)) {
            f.messy = true;
            return;
        }
        auto [it, added] = f.held.try_emplace(to_id(record.data()), at);
        // The older record of a key heard again waits for a rewrite; one written sooner is not ours.
        f.messy = f.messy || (!added && recent(it->second, at));
        // A key that waits here was heard after the records taken in before.
        if (!added && it->second == NOT_WRITTEN && at < taken_before) return;
        it->second = at;
    };
    const bool read = for_each_record(f.fd, std::max(f.taken, from), end, take);
    f.exact = read && (added_to ? f.exact && !changed : true);
    const bool grew = !in_place || end > taken_before;
    f.taken = end;
    f.seen = now;
    if (!in_place) restate_places(f, places);
    if (changed && !f.holding) f.others_wait = others_wait(f);
    return grew;
}

// Remembers a key heard or written while keys wait, with its record at `at` and its hearing at
// `heard`, to be looked at again once none wait.
void settle(Key_File& f, std::span<const uint8_t> record, off_t at, off_t heard) {
    Settled& s = f.settled[to_id(record.data())];
    s.end = f.taken;
    s.behind = std::max<off_t>(0, heard - at);
    s.record.assign(record.begin(), record.end());
}

// Drops pending records whose destination the file, as it is now, holds where its record stands
// for its hearing: another program wrote it since, or a rewrite moved it. A record that waited was
// heard where it was heard, however much others wrote since; one that did not is heard now.
void prune_pending(Key_File& f) {
    Bytes left;
    std::vector<Waiting> still;
    // A key heard again while its record waits may wait twice: only its last hearing is written.
    std::unordered_map<Id16, std::size_t, Id_Hash> last;
    for (std::size_t i = 0, at = 0; at < f.pending.size(); i++, at += RECORD)
        last[to_id(f.pending.data() + at)] = i;
    for (std::size_t i = 0, at = 0; at < f.pending.size(); i++, at += RECORD) {
        const auto record = std::span<const uint8_t>(f.pending).subspan(at, RECORD);
        const Waiting& w = f.waiting[i];
        if (last[to_id(record.data())] != i) continue;
        // What lies after its record and was heard before it is in the file now or waits here.
        const off_t now = f.taken + static_cast<off_t>(left.size());
        const off_t heard = w.waited ? std::min(w.seen_end + w.ahead, now) : now;
        const auto it = f.held.find(to_id(record.data()));
        if (it != f.held.end() && record_holds(f, it->second, heard)) {
            if (w.waited || keys_wait(f)) settle(f, record, it->second, heard);
            continue;
        }
        put_bytes(left, record);
        still.push_back(w);
    }
    f.pending = std::move(left);
    f.waiting = std::move(still);
}

// The records just written from `first` on, settled when keys waited, then let go of.
void written(Key_File& f, off_t first, const Bytes& records) {
    const bool wait = keys_wait(f);
    for (std::size_t i = 0, at = 0; at < records.size(); i++, at += RECORD)
        if (wait || f.waiting[i].waited)
            settle(f, std::span(records).subspan(at, RECORD), first + static_cast<off_t>(at), 0);
    f.pending.clear();
    f.waiting.clear();
}

// The file written anew: of the records it holds now, each destination's newest that checks, and
// the pending ones; past KEYS_MAX destinations only the KEPT_PAST_BOUND heard last, so that
// rewrites stay rare. Another program or a tool may have changed the file in place since it was
// read: each record is checked again, unless it was read whole since it last changed (as at a
// start, or after a replaced file was taken in under this lock). Only its last READ_MAX bytes are
// read. Written under a temporary name and renamed over the file: a reader sees the old or the new
// one.
bool rewrite(Key_File& f) {
    std::unordered_set<Id16, Id_Hash> waits;
    for (std::size_t at = 0; at < f.pending.size(); at += RECORD)
        waits.insert(to_id(f.pending.data() + at));
    Bytes good; // the records that check, of destinations not waiting, in the file's order
    std::unordered_map<Id16, std::size_t, Id_Hash> newest; // where in `good`
    const auto keep = [&](off_t at, std::span<const uint8_t> record) {
        const Id16 dest = to_id(record.data());
        if (waits.count(dest)) return;
        const auto it = f.held.find(dest);
        if (f.exact ? it == f.held.end() || it->second != at : !record_checks(record)) return;
        newest[dest] = good.size();
        put_bytes(good, record);
    };
    const bool read = for_each_record(f.fd, std::max<off_t>(0, f.taken - READ_MAX), f.taken, keep);
    if (!read) return false;
    Bytes data;
    for (std::size_t at = 0; at < good.size(); at += RECORD)
        if (newest[to_id(good.data() + at)] == at)
            put_bytes(data, std::span<const uint8_t>(good).subspan(at, RECORD));
    put_bytes(data, f.pending);
    const std::size_t records = data.size() / RECORD;
    if (records > KEYS_MAX)
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                    (records - KEPT_PAST_BOUND) * RECORD));
    std::string temp = f.dir + "/keys.XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return false;
    if (!write_all(out, data, 0) || rename(temp.c_str(), f.path.c_str()) != 0) {
        debug_log("cannot rewrite the keys file: %s", std::strerror(errno));
        unlink(temp.c_str());
        close(out);
        return false;
    }
    Places places = places_before(f);
    forget_file(f);
    f.fd = out;
    f.held.clear();
    for (off_t at = 0; at < static_cast<off_t>(data.size()); at += RECORD)
        f.held[to_id(data.data() + at)] = at;
    f.taken = static_cast<off_t>(data.size());
    if (fstat(out, &f.seen) != 0) f.seen = {};
    if (!data.empty()) f.last.assign(data.end() - RECORD, data.end());
    f.exact = true;
    restate_places(f, places);
    const off_t first = f.taken - static_cast<off_t>(f.pending.size());
    if (first >= 0) written(f, first, f.pending);
    f.pending.clear();
    f.waiting.clear();
    return true;
}

enum class Flush { Done, Busy, Failed };

// The bus's lock, when it can be taken at once: its descriptor, or -1 (errno EWOULDBLOCK when
// another holds it).
int lock_bus(const Key_File& f) {
    const int lock = open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) == 0) return lock;
    const int err = errno;
    close(lock);
    errno = err;
    return -1;
}

// Writes the pending records under the bus's lock, after taking in what others wrote.
Flush flush(Key_File& f) {
    const int lock = lock_bus(f);
    if (lock < 0) return errno == EWOULDBLOCK ? Flush::Busy : Flush::Failed;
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
            if (rewrite(f)) result = Flush::Done;
        } else if (write_all(f.fd, f.pending, st.st_size)) {
            for (std::size_t at = 0; at < f.pending.size(); at += RECORD)
                f.held[to_id(f.pending.data() + at)] = st.st_size + static_cast<off_t>(at);
            f.taken = st.st_size + static_cast<off_t>(f.pending.size());
            if (fstat(f.fd, &f.seen) != 0) f.seen = {};
            f.last.assign(f.pending.end() - RECORD, f.pending.end());
            written(f, st.st_size, f.pending);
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

Key_File* file_of(const std::string& bus_dir) {
    for (Key_File& f : key_files())
        if (f.dir == bus_dir) return &f;
    return nullptr;
}

// True when records came that were not there before.
bool reload(Key_File& f, bool anew = false) {
    struct stat st {};
    int fd = open_keys(f, false, st);
    if (fd >= 0) return take_in(f, fd, st, anew);
    if (errno == ENOENT) forget_file(f);
    return false;
}

// The destination's record where the index places it, into `record`: one that checks, or, when
// given, `expected`. A file that changed since it was last read whole may have been changed in
// place (by a tool): when that place no longer holds it, the file is read whole anew and looked at
// again.
bool read_held(Key_File& f, const Id16& destination, Bytes& record,
               std::span<const uint8_t> expected = {}) {
    for (bool again : {false, true}) {
        const auto it = f.held.find(destination);
        if (it == f.held.end() || it->second == NOT_WRITTEN) return false;
        if (read_at(f.fd, it->second, it->second + RECORD, record) &&
            (expected.empty()
                 ? to_id(record.data()) == destination && record_checks(record)
                 : std::equal(record.begin(), record.end(), expected.begin(), expected.end())))
            return true;
        if (again || f.exact) return false;
        reload(f, true);
    }
    return false;
}

// A file over its bound (junk, or another version's records) is written anew from its good records
// when a program starts and the lock is free: it would cost every start the reading of its last
// READ_MAX bytes, and junk there would stay. Its records were just checked: they are not again.
void write_anew_if_over(Key_File& f) {
    if (f.seen.st_size <= FILE_MAX || !f.pending.empty()) return;
    const int lock = lock_bus(f);
    if (lock < 0) return;
    struct stat st {};
    const int fd = open_keys(f, false, st);
    if (fd >= 0) {
        take_in(f, fd, st);
        if (st.st_size > FILE_MAX) rewrite(f);
    }
    close(lock);
}

// Records that could not be written keep their hearing's place, as the file is now known (looked
// at again when the lock was taken); and the bus is told, by the sign and by touching the file,
// that they wait.
void begin_wait(Key_File& f) {
    for (std::size_t i = 0; i < f.waiting.size(); i++) {
        Waiting& w = f.waiting[i];
        if (w.waited) continue;
        w = {f.taken, static_cast<off_t>(i) * RECORD, true};
    }
    if (f.holding) return;
    if (f.wait_fd < 0) f.wait_fd = key_wait_open(f.dir, true);
    f.holding = key_wait_hold(f.wait_fd);
    if (f.holding && utimensat(AT_FDCWD, f.path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0)
        debug_log("cannot touch the keys file: %s", std::strerror(errno));
}

void end_wait(Key_File& f) {
    if (!f.holding) return;
    key_wait_release(f.wait_fd);
    f.holding = false;
}

// Another program's lock is tried again on the next poll; a failure (a full disk) a second later.
// Behind the lock, what others wrote meanwhile is taken in, so that the places of keys that begin
// to wait now are where the file ends; the keys it holds are taken off only under the lock, since a
// read without it may catch another program's write half-done, and what lands after such a read
// would count as heard after the keys taken off by it.
void schedule(Key_File& f, Flush result) {
    if (result == Flush::Busy && !unchanged(f)) reload(f);
    if (result == Flush::Done || f.pending.empty()) {
        end_wait(f);
        return;
    }
    begin_wait(f);
    double now = now_monotonic();
    if (result == Flush::Busy) retry_at = now;
    if (result == Flush::Failed && retry_at == 0) retry_at = now + RETRY_AFTER_FAILURE;
}

// Once no keys wait on the bus, each key settled while they did is written anew when what landed
// since put its record too far behind its hearing, or took it away. False while keys still wait.
bool look_again_after_wait(Key_File& f) {
    if (f.holding || !f.pending.empty()) return false;
    f.others_wait = others_wait(f);
    if (f.others_wait) return false;
    if (f.settled.empty()) return true;
    reload(f);
    for (const auto& [dest, s] : f.settled) {
        const auto it = f.held.find(dest);
        const off_t at = it == f.held.end() ? NOT_WRITTEN : it->second;
        const off_t behind = at == NOT_WRITTEN ? 0
                             : at >= s.end     ? f.taken - at
                                               : std::min(s.behind + f.taken - s.end, f.taken - at);
        if (at != NOT_WRITTEN && (f.held.size() <= FEW_KNOWN || behind <= HEARD_AGAIN_BEHIND))
            continue;
        f.held[dest] = NOT_WRITTEN;
        f.waiting.push_back({});
        put_bytes(f.pending, s.record);
    }
    f.settled.clear();
    return true;
}

// The keys a stop still has to write: the pending records, and the keys settled while others'
// waited, which may have to be written anew once none wait.
std::size_t keys_to_write(const Key_File& f) {
    std::size_t count = f.pending.size() / RECORD;
    for (const auto& kv : f.settled) {
        const auto it = f.held.find(kv.first);
        count += it == f.held.end() || it->second != NOT_WRITTEN;
    }
    return count;
}

// A stop's try: the pending records written, then the settled keys looked at again and written
// if they must be. Busy while others' keys still wait, as behind their lock.
Flush flush_at_stop(Key_File& f) {
    if (!f.pending.empty()) {
        const Flush result = flush(f);
        if (result != Flush::Done) return result;
        end_wait(f);
    }
    if (f.settled.empty()) return Flush::Done;
    if (!look_again_after_wait(f)) return Flush::Busy;
    return f.pending.empty() ? Flush::Done : flush(f);
}

} // namespace

void key_file_add(const std::string& bus_dir, const Id16& destination,
                  std::span<const uint8_t> name_hash, std::span<const uint8_t> public_key) {
    Key_File* f = file_of(bus_dir);
    if (!f) return;
    // A key heard again is heard now: written anew only when its record does not stand for that in
    // the file as it is (another program may have added to it or replaced it since the last look).
    // While keys wait, one that stands is looked at again when they no longer do.
    const auto heard = [f] { return f->taken + static_cast<off_t>(f->pending.size()); };
    auto it = f->held.find(destination);
    if (it != f->held.end() && it->second == NOT_WRITTEN) return;
    // The file is looked at again when the record would stand, and when the key joins a wait: its
    // place is then where the file ends now, after what others wrote. What they wrote may hold this
    // key too. The keys waiting here are taken off only under the lock (see schedule).
    const bool stood = it != f->held.end() && record_holds(*f, it->second, heard());
    if ((stood || !f->pending.empty()) && !unchanged(*f)) {
        reload(*f);
        it = f->held.find(destination);
    }
    if (it != f->held.end() && record_holds(*f, it->second, heard())) {
        // Unless the file was read whole since it last changed, its record is looked for where the
        // index places it: a tool may have changed the file in place.
        Bytes record, there;
        put_bytes(record, destination);
        put_bytes(record, name_hash);
        put_bytes(record, public_key);
        const bool found = f->exact || read_held(*f, destination, there, record);
        it = f->held.find(destination);
        if (found && it != f->held.end() && record_holds(*f, it->second, heard())) {
            if (keys_wait(*f)) settle(*f, record, it->second, heard());
            return;
        }
    }
    f->held[destination] = NOT_WRITTEN;
    if (f->pending.size() >= FILE_MAX) { // the oldest waiting record gives way
        f->held.erase(to_id(f->pending.data()));
        f->pending.erase(f->pending.begin(), f->pending.begin() + RECORD);
        f->waiting.erase(f->waiting.begin());
    }
    const bool joins_wait = !f->pending.empty();
    f->waiting.push_back({f->taken, static_cast<off_t>(f->pending.size()), joins_wait});
    put_bytes(f->pending, destination);
    put_bytes(f->pending, name_hash);
    put_bytes(f->pending, public_key);
    if (f->pending.size() == RECORD || retry_at == 0) schedule(*f, flush(*f));
}

void key_files_retry() {
    for (Key_File& f : key_files())
        if (f.others_wait || (!f.settled.empty() && f.pending.empty()))
            if (look_again_after_wait(f) && !f.pending.empty()) schedule(f, flush(f));
    if (retry_at == 0 || now_monotonic() < retry_at) return;
    retry_at = 0;
    for (Key_File& f : key_files())
        if (!f.pending.empty()) schedule(f, flush(f));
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
        write_anew_if_over(*f);
    }
}

void key_files_detach(const Rns_Node& node) {
    // What waits only for another program's lock is written before the file is let go: as long as
    // that program writes, however slowly. One that sleeps or is stopped does not write the file:
    // after a second of sleep, or at once when stopped, the stop tries the lock once more and goes
    // on without it; so it does at a stop signal, and after a second behind a holder that cannot be
    // told (no /proc), as a last resort. The second is the stop's, whatever the number of buses:
    // every bus is tried, and those whose lock is held are waited for together. Keys settled while
    // others' waited count among those to write: looked at again once no keys wait any more, and
    // written if they must be.
    std::vector<Key_File*> detached, blocked;
    for (const Bus& bus : node.buses) {
        Key_File* f = file_of(bus.dir);
        if (!f || --f->users > 0) continue;
        detached.push_back(f);
    }
    const auto still_blocked = [](Key_File* f) {
        return keys_to_write(*f) && flush_at_stop(*f) == Flush::Busy;
    };
    for (Key_File* f : detached)
        if (still_blocked(f)) blocked.push_back(f);
    Lock_Wait wait;
    bool waited = false, last_try = false;
    while (!blocked.empty() && !stop_signal_came() && !last_try) {
        if (!waited) stop_signals_arm();
        waited = true;
        std::vector<std::string> dirs;
        for (const Key_File* f : blocked) dirs.push_back(f->dir);
        last_try = !lock_wait_goes_on(wait, dirs);
        timespec pause{0, 2000000};
        if (!last_try) nanosleep(&pause, nullptr);
        std::erase_if(blocked, [&](Key_File* f) { return !still_blocked(f); });
    }
    for (Key_File* f : detached) {
        if (const std::size_t left = keys_to_write(*f))
            warn("%zu heard keys not written to the keys file in %s", left,
                 printable(f->dir).c_str());
        end_wait(*f);
        forget_file(*f);
    }
    std::erase_if(key_files(), [](const Key_File& f) {
        if (f.users <= 0 && f.wait_fd >= 0) close(f.wait_fd);
        return f.users <= 0;
    });
    if (waited) stop_signals_disarm();
}

// A lookup memory missed: the key from the record a file holds for the destination, taken in
// then (another program on the bus may have heard it since, or memory let it go).
const uint8_t* key_files_find(const Id16& destination) {
    for (Key_File& f : key_files()) {
        reload(f);
        Bytes record;
        if (!read_held(f, destination, record)) continue;
        keys_remember(destination, record.data() + 26, false);
        return keys_held(destination);
    }
    return nullptr;
}

extern "C" void rns_testing_keys_forget() {
    keys_clear();
    for (Key_File& f : key_files()) {
        forget_file(f);
        end_wait(f);
        f.held.clear();
        f.pending.clear();
        f.waiting.clear();
        f.settled.clear();
        f.others_wait = false;
    }
}
