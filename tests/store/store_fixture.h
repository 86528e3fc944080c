// A fresh data directory per test, and small helpers for the store tests.
#pragma once

#include "store/config.h"
#include "store/file_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Each test gets its own directory from mkdtemp, and the config paths point into root/data. SetUp
// does not create that folder, so anything that writes there must make it first; write_file makes
// missing parents.
class Store_Test : public ::testing::Test {
protected:
    // The name, colour and theme are set here rather than read from HOME, so what a test writes
    // does not depend on the user running it.
    void SetUp() override {
        char pattern[] = "/tmp/qel-store-XXXXXX";
        char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root = made;
        config.home = root;
        config.data_dir = root + "/data";
        config.config_path = config.data_dir + "/config";
        config.identity_path = config.data_dir + "/identity";
        config.display_name = "Anonymous";
        config.color = "auto";
        config.theme = "field";
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // The result of file_read_all is dropped, so a failed read cannot be told apart from its
    // effect on text.
    static std::string read_file(const std::string& path) {
        std::string text;
        file_read_all(path, text);
        return text;
    }
    // Missing parent folders are created and any existing file is truncated. Binary mode writes
    // the bytes unchanged, embedded NULs included.
    static void write_file(const std::string& path, std::string_view bytes) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Views the same bytes as chars and hands them to the string_view overload.
    static void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
        write_file(path,
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
    // Names in a directory that start with the prefix.
    static std::vector<std::string> names_with_prefix(const std::string& dir,
                                                      const std::string& prefix) {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error_code form, a missing or unreadable directory yields an empty list instead
        // of throwing. The order of the names is whatever the directory gives.
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            std::string name = e.path().filename().string();
            // rfind(prefix, 0) == 0 is a starts-with test, so an empty prefix matches every name.
            if (name.rfind(prefix, 0) == 0) out.push_back(name);
        }
        return out;
    }

    std::string root;
    Config config;
};

// Byte i is seed + i, wrapping modulo 256. For example, seed 1 gives 01 02 03 … up to the last
// byte.
inline Hash hash_of(uint8_t seed) {
    Hash h{};
    for (std::size_t i = 0; i < h.size(); i++) h[i] = static_cast<uint8_t>(seed + i);
    return h;
}

// A distinct hash for each number.
inline Hash hash_n(uint32_t n) {
    // Byte 0 is fixed at 0xa5 and bytes 12 to 15 hold n big-endian; all other bytes are zero. For
    // example, n = 0x01020304 puts 01 02 03 04 at h[12..15], so different n always give different
    // hashes.
    Hash h{};
    h[0] = 0xa5;
    h[12] = static_cast<uint8_t>(n >> 24);
    h[13] = static_cast<uint8_t>(n >> 16);
    h[14] = static_cast<uint8_t>(n >> 8);
    h[15] = static_cast<uint8_t>(n);
    return h;
}
