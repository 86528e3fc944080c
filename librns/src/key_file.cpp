// The keys file of a bus: the public keys its programs heard in checked announces, so that any of
// them, now or after a restart, can encrypt for a destination that is silent now. Records of
// destination hash 16, name hash 10 and public key 64, appended whole. The file is outside data:
// it is read only when it is the user's own regular file, and each record only when its key and
// name hash give its destination hash.
#include "internal.h"
#include "librns_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr off_t RECORD = 16 + 10 + 64;
constexpr off_t FILE_MAX = static_cast<off_t>(KEYS_MAX) * RECORD;

// A keys file in use by nodes started in this process, and how far it has been read.
struct Key_File {
    std::string path;
    int users = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    off_t taken = 0; // whole records read from the start
};

std::vector<Key_File>& key_files() {
    static std::vector<Key_File> files;
    return files;
}

std::string keys_path(const std::string& bus_dir) {
    return bus_dir + "/keys";
}

// The file opened only when it is the user's own regular file, never through a link; -1 else.
int open_own(const std::string& path, int flags, struct stat& st) {
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) return fd;
    close(fd);
    errno = EPERM;
    return -1;
}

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

// A record whose key does not give its destination hash is never trusted.
bool record_checks(std::span<const uint8_t> record) {
    return destination_hash(record.subspan(16, 10), sha256(record.subspan(26, 64))) ==
           to_id(record.data());
}

void remember_records(std::span<const uint8_t> data) {
    for (; data.size() >= RECORD; data = data.subspan(RECORD)) {
        auto record = data.first(RECORD);
        Id16 dest = to_id(record.data());
        // A key held already was checked when it came; a re-read costs no hashing for it.
        const uint8_t* held = keys_held(dest);
        if (held ? std::memcmp(held, record.data() + 26, 64) == 0 : record_checks(record))
            keys_remember(dest, record.data() + 26, false);
    }
}

// Takes the records added since the last look; those of the whole file when it was replaced.
void key_file_load(Key_File& file, bool warn_untrusted) {
    struct stat st {};
    int fd = open_own(file.path, O_RDONLY, st);
    if (fd < 0) {
        if (warn_untrusted && errno != ENOENT)
            warn("not using the keys file %s: not a regular file of the user's own",
                 printable(file.path).c_str());
        file.size = -1;
        return;
    }
    bool same = st.st_dev == file.dev && st.st_ino == file.ino;
    if (same && st.st_size == file.size && st.st_mtim.tv_sec == file.mtime.tv_sec &&
        st.st_mtim.tv_nsec == file.mtime.tv_nsec) {
        close(fd);
        return;
    }
    off_t end = st.st_size - st.st_size % RECORD;
    off_t from = same && st.st_size >= file.size ? file.taken : 0;
    from = std::max(from, end - FILE_MAX);
    Bytes data;
    bool read = from >= end || read_at(fd, from, end, data);
    close(fd);
    if (!read) return;
    remember_records(data);
    file.dev = st.st_dev;
    file.ino = st.st_ino;
    file.size = st.st_size;
    file.mtime = st.st_mtim;
    file.taken = end;
}

// The newest three quarters of the file's checked records and the new one, written under a
// temporary name and renamed over the file: a reader sees the old file or the new one, whole.
void key_file_rewrite(int fd, const std::string& path, const struct stat& st, const Bytes& record) {
    off_t end = st.st_size - st.st_size % RECORD;
    off_t from = std::max<off_t>(0, end - FILE_MAX * 3 / 4 / RECORD * RECORD);
    Bytes data, kept;
    if (from < end && !read_at(fd, from, end, data)) return;
    for (auto rest = std::span<const uint8_t>(data); rest.size() >= RECORD;
         rest = rest.subspan(RECORD))
        if (record_checks(rest.first(RECORD))) put_bytes(kept, rest.first(RECORD));
    put_bytes(kept, record);
    std::string temp = path + ".XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return;
    bool written = write(out, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
    if (close(out) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
        debug_log("cannot rewrite the keys file: %s", std::strerror(errno));
        unlink(temp.c_str());
    }
}

} // namespace

void key_file_add(const std::string& bus_dir, const Id16& destination,
                  std::span<const uint8_t> name_hash, std::span<const uint8_t> public_key) {
    Bytes record;
    put_bytes(record, destination);
    put_bytes(record, name_hash);
    put_bytes(record, public_key);
    std::string path = keys_path(bus_dir);
    struct stat st {};
    int fd = open_own(path, O_RDWR | O_APPEND | O_CREAT, st);
    if (fd < 0) {
        debug_log("key not kept: %s", std::strerror(errno));
        return;
    }
    // One write of one whole record; a damaged tail, or a full file, is written anew instead.
    if (st.st_size % RECORD == 0 && st.st_size < FILE_MAX) {
        if (write(fd, record.data(), record.size()) != RECORD) debug_log("key not kept");
    } else {
        key_file_rewrite(fd, path, st, record);
    }
    close(fd);
}

void key_files_attach(const Rns_Node& node) {
    auto& files = key_files();
    for (const Bus& bus : node.buses) {
        std::string path = keys_path(bus.dir);
        auto it = std::find_if(files.begin(), files.end(),
                               [&](const Key_File& f) { return f.path == path; });
        if (it == files.end()) it = files.insert(files.end(), Key_File{path});
        it->users++;
        key_file_load(*it, true);
    }
}

void key_files_detach(const Rns_Node& node) {
    auto& files = key_files();
    for (const Bus& bus : node.buses) {
        std::string path = keys_path(bus.dir);
        for (Key_File& f : files)
            if (f.path == path) f.users--;
    }
    std::erase_if(files, [](const Key_File& f) { return f.users <= 0; });
}

void key_files_reload() {
    for (Key_File& f : key_files()) key_file_load(f, false);
}

extern "C" void rns_testing_keys_forget() {
    keys_clear();
    for (Key_File& f : key_files()) f = Key_File{f.path, f.users};
}
