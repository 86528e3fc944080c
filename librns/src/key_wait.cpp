// Whether any program on a bus holds heard keys that wait to be written (behind another's lock, or
// on a full disk). A program whose keys wait holds a shared flock on the bus's "keys.wait" while
// they do; the kernel lets go of it when the program ends however it ends. Another program asks by
// trying the lock alone for an instant. The file holds nothing: only its lock is used, and it is
// made only when keys first wait on the bus.
#include "internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

int key_wait_open(const std::string& bus_dir, bool create) {
    const std::string path = bus_dir + "/keys.wait";
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0),
                  0600);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        fd = -1;
    }
    return fd;
}

bool key_wait_hold(int fd) {
    // Another program holds it alone only for the instant of its question: tried again for a few
    // milliseconds, never waited for without end (that program may be stopped in that instant).
    for (int tries = 0; fd >= 0 && tries < 50; tries++) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        const timespec pause{0, 100000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void key_wait_release(int fd) {
    if (fd >= 0) flock(fd, LOCK_UN);
}

bool key_wait_anyone(int fd) {
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    flock(fd, LOCK_UN);
    return false;
}
