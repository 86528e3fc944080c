// Shared fixture of the configuration tests: a temp directory as HOME, with
// the environment put back afterwards.
#pragma once

#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace config_test {

// Returns nullopt for an unset variable but a value, possibly empty, for a set one, so put_env can
// bring back exactly the earlier state.
inline std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

inline void put_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Uses lstat, so a link whose target is missing still counts as present.
inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Keeps the permission, setuid, setgid and sticky bits; 0 also comes back when stat fails, as for
// a missing path.
inline mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Home_Fixture : public ::testing::Test {
protected:
    std::string dir;
    std::optional<std::string> saved_home, saved_rns;
    mode_t saved_umask = 0;

    void SetUp() override {
        char name[] = "/tmp/qel-config-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        saved_home = get_env("HOME");
        saved_rns = get_env("QEL_RNS_CONFIG");
        setenv("HOME", dir.c_str(), 1);
        unsetenv("QEL_RNS_CONFIG");
        // The mask in force before is kept for TearDown; 022 gives each test the same starting
        // mask.
        saved_umask = umask(022);
    }
    void TearDown() override {
        umask(saved_umask);
        put_env("HOME", saved_home);
        put_env("QEL_RNS_CONFIG", saved_rns);
        // This first pass opens every directory to 0700 so the removal pass can list and empty
        // ones a test left closed; FTW_PHYS keeps both passes from following links out of the temp
        // directory.
        nftw(
            dir.c_str(),
            [](const char* p, const struct stat* st, int, struct FTW*) {
                if (S_ISDIR(st->st_mode)) chmod(p, 0700);
                return 0;
            },
            16, FTW_PHYS);
        // FTW_DEPTH visits a directory's contents before the directory itself, so remove() finds
        // each one already empty.
        nftw(
            dir.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_PHYS | FTW_DEPTH);
    }
};

} // namespace config_test
