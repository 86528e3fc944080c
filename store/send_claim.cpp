#include "store/send_claim.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int CLAIM_TRIES = 50;
constexpr long CLAIM_PAUSE_NS = 2'000'000;

// The claim file when it is a plain file of its own; -1 otherwise.
int open_claim_file(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EEXIST; // something else in its place
        return -1;
    }
    return fd;
}

// The descriptor is of the file at the path: the last claim before this
// one may have taken that file away while this one waited for it.
bool still_there(int fd, const std::string& path) {
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void pause_a_moment() {
    struct timespec pause = {0, CLAIM_PAUSE_NS};
    nanosleep(&pause, nullptr);
}

} // namespace

bool send_claim_take(Send_Claim& claim, const std::string& path) {
    send_claim_release(claim);
    for (int i = 0; i < CLAIM_TRIES; i++) {
        const int fd = open_claim_file(path, O_CREAT);
        if (fd < 0) return false;
        // A look by another program holds the file alone for a moment.
        const bool locked = flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (locked && still_there(fd, path)) {
            claim.fd = fd;
            claim.path = path;
            return true;
        }
        const bool refused = !locked && errno != EWOULDBLOCK && errno != EINTR;
        close(fd);
        if (refused) return false;
        pause_a_moment();
    }
    return false;
}

void send_claim_release(Send_Claim& claim) {
    if (claim.fd < 0) return;
    // The file goes with the last claim on it; one taken since finds it gone.
    if (flock(claim.fd, LOCK_EX | LOCK_NB) == 0 && still_there(claim.fd, claim.path))
        unlink(claim.path.c_str());
    close(claim.fd);
    claim = Send_Claim{};
}

bool send_claimed(const std::string& path) {
    const int fd = open_claim_file(path, 0);
    if (fd < 0) return false;
    // A lock of its own descriptor conflicts with this program's claims too.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return !free;
}
