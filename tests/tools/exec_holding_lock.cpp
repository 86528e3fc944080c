// A program started holding a bus directory's lock, as a user's script can do it:
//
//   exec_holding_lock DIR PROGRAM ARGS...
//       takes the flock of DIR on a descriptor left open across exec, then becomes PROGRAM, which
//       so holds the lock itself until it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const int fd = open(argv[1], O_RDONLY | O_DIRECTORY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    execv(argv[2], argv + 2);
    return 127;
}
