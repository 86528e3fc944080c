#include "net/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "store/config.h"
#include "store/file_read.h"

namespace {

void add_id(std::vector<File_Id>& ids, const struct stat& st) {
    ids.push_back(File_Id{st.st_dev, st.st_ino});
}

// Regular files in the folder and, `depth` levels down, in its folders. Links inside
// are neither followed nor listed, as the conversation reader passes them over.
void add_folder_ids(std::vector<File_Id>& ids, int parent, const char* name, int depth,
                    bool follow) {
    const int fd =
        openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    while (struct dirent* entry = readdir(dir)) {
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode))
            add_id(ids, st);
        else if (S_ISDIR(st.st_mode) && depth > 0)
            add_folder_ids(ids, dirfd(dir), entry->d_name, depth - 1, false);
    }
    closedir(dir);
}

// A reader that cannot use a file renames it to "<name>.bad-<time>": the copy is as
// private as the file was.
void add_set_aside_ids(std::vector<File_Id>& ids, const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + std::string(FILE_ASIDE_MARK);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
        if (!std::string_view(entry->d_name).starts_with(prefix)) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            add_id(ids, st);
    }
    closedir(dir);
}

} // namespace

Private_Files private_files_of(const Config& config) {
    Private_Files out;
    out.files = {config.identity_path, config.config_path, config.rns_config,
                 peers_file_path(config)};
    out.conversations_directory = conversations_dir(config);
    return out;
}

std::vector<File_Id> private_file_ids(const Private_Files& private_files) {
    std::vector<File_Id> ids;
    for (const std::string& path : private_files.files) {
        struct stat st {};
        // Through links: what matters is the file the name leads to.
        if (path.empty()) continue;
        if (stat(path.c_str(), &st) == 0) add_id(ids, st);
        add_set_aside_ids(ids, path);
    }
    // One folder per peer, its files inside.
    if (!private_files.conversations_directory.empty())
        add_folder_ids(ids, AT_FDCWD, private_files.conversations_directory.c_str(), 1, true);
    return ids;
}

bool file_id_listed(std::span<const File_Id> ids, const struct stat& st) {
    for (const File_Id& id : ids)
        if (id.device == st.st_dev && id.inode == st.st_ino) return true;
    return false;
}
