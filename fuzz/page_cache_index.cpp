// Reads any input as the page cache index. Every name the input could give a
// cache file has one (empty), so entries get past the file check. What is read
// names only cache files, and written again reads back the same.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "fuzz/temp_dir.h"
#include "store/config.h"
#include "store/page_cache.h"

namespace {

bool same_entries(const std::vector<Page_Cache_Entry>& a, const std::vector<Page_Cache_Entry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (a[i].node != b[i].node || a[i].path != b[i].path || a[i].file_name != b[i].file_name ||
            a[i].size != b[i].size || a[i].time != b[i].time)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Config config;
    config.data_dir = fuzz_temp_dir();
    config.download_dir = fuzz_temp_dir();

    std::vector<std::string> made;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find_first_of("\t\r\n", start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view word = input.substr(start, end - start);
        if (page_cache_name_valid(word)) {
            std::string path = page_cache_file_path(config, word);
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0) abort();
            close(fd);
            made.push_back(path);
        }
        start = end + 1;
    }
    fuzz_write_file(page_cache_index_path(config), input);

    std::vector<Page_Cache_Entry> entries = page_cache_index_read(config);
    for (const Page_Cache_Entry& e : entries)
        if (!page_cache_name_valid(e.file_name)) abort();
    if (!page_cache_index_write(config, entries)) abort();
    if (!same_entries(page_cache_index_read(config), entries)) abort();
    if (page_cache_list(config).size() != entries.size()) abort();

    for (const std::string& path : made) unlink(path.c_str());
    return 0;
}
