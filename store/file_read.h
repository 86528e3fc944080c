// Reading a whole file, telling "not there" apart from "there but unreadable".
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <time.h>

enum class File_Read_Status {
    Ok,
    Missing,   // nothing at the path
    Failed,    // something is there but could not be read (permission, I/O, not a file)
    Too_Large, // a regular file longer than the caller's limit; nothing was read
};

// Which file stood at a path and when it last changed: a file replaced by a
// rename, or rewritten in place, gets another stamp.
struct File_Stamp {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};
};

bool file_stamp_equal(const File_Stamp& a, const File_Stamp& b);
// The stamp of the regular file at the path; not valid when there is none.
File_Stamp file_stamp_of(const std::string& path);

// Opens without blocking (a FIFO never hangs the reader) and reads only a
// regular file. A file over max_bytes is refused before anything is allocated.
// When it fails, errno says why: EINVAL when something other than a regular
// file stands at the path, whatever its permissions.
File_Read_Status file_read_all(const std::string& path, std::string& out,
                               std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Why a file could not be used, for a user: "not a regular file" for EINVAL
// (given by the readers and openers of our files for a folder, a FIFO, a link
// they do not follow...), else the system's text.
std::string file_error_text(int error);

// Set-aside copies are named "<path>" FILE_ASIDE_MARK "<unix seconds>"; whoever must
// find them again (the page server, which never serves them) looks for this mark.
constexpr std::string_view FILE_ASIDE_MARK = ".bad-";

// Renames a file that could not be decoded to "<path>.bad-<unix seconds>" (with a
// counter added when that name is taken), so that it is kept before anything is
// written in its place. False when the rename failed. `aside`, when given, gets
// the name it was kept under.
bool file_set_aside(const std::string& path, std::string* aside = nullptr);
// Keeps a copy of a file that was read only in part under the same kind of name
// (a second link to it, or else these bytes written out, mode 0600), so the next
// rewrite of the path loses nothing. False when no copy could be made.
bool file_keep_copy(const std::string& path, std::string_view bytes, std::string* aside = nullptr);
