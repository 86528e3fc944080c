// The program's own private files: the identity, the configurations, the peer file
// and the conversation files, with the copies of them a reader set aside. They are known by device and inode, so that no link
// and no second name lets the page server hand one out.
#pragma once

#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

struct Config;

struct File_Id {
    dev_t device = 0;
    ino_t inode = 0;
};

struct Private_Files {
    std::vector<std::string> files;
    // Every file in it and in its folders is private.
    std::string conversations_directory;
};

Private_Files private_files_of(const Config& config);
// The files as they are now. Saves replace files by renaming new ones over them, so a
// list taken earlier would miss the current inodes: take it afresh for each use.
std::vector<File_Id> private_file_ids(const Private_Files& private_files);
bool file_id_listed(std::span<const File_Id> ids, const struct stat& st);
