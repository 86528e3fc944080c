// A fresh temporary directory for one test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

#include <stdlib.h>

class Temp_Dir {
public:
    // mkdtemp fills in the XXXXXX part in place; if it fails, path_ stays empty and the destructor
    // removes nothing.
    Temp_Dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-lxmf-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Temp_Dir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that a single object owns the directory and removes it once.
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
