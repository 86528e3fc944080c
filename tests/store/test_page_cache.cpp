/*
 * Tests the page cache, which keeps fetched pages as files in one folder and records each in a
 * tab-separated index line of file name, node hex and path. The tests cover file naming, save,
 * match and read, replacement in place, eviction by entry count and by size, and the rules for
 * reading the index. They also check that a crafted index or a planted link cannot reach files
 * outside the folder. The Page_Cache fixture adds helpers on top of Store_Test that save a string,
 * split the index into lines, fetch a cached copy and set a file's time.
 */
#include "store/page_cache.h"

#include "store_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

class Page_Cache : public Store_Test {
protected:
    void SetUp() override {
        Store_Test::SetUp();
        // Taken once after the base setup has filled config; tests that change config.download_dir
        // work out their paths again.
        dir = config_download_dir(config);
    }
    bool save(const Hash& node, std::string_view path, std::string_view content) {
        // Views the string's characters as bytes for the span overload.
        return page_cache_save(
            config, node, path,
            std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    }
    std::vector<std::string> index_lines() {
        std::vector<std::string> lines;
        std::string text = read_file(page_cache_index_path(config));
        std::size_t start = 0;
        // Splits on '\n' and drops the breaks; with "a\nb\n" it takes "a" (start 0, end 1), then
        // "b" (start 2, end 3), and stops when start reaches 4, so a final newline adds no empty
        // line.
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    // The content of the cached copy of (node, path), and its file name;
    // "(none)" when there is no copy.
    std::string cached(const Hash& node, std::string_view path, std::string* name = nullptr) {
        Page_Cache_Entry e;
        std::vector<uint8_t> bytes;
        // Passing true makes the node part of the match; a miss at either step, the index lookup
        // or the file read, gives "(none)".
        if (!page_cache_match(config, node, true, path, e) ||
            !page_cache_read(config, e.file_name, bytes))
            return "(none)";
        if (name) *name = e.file_name;
        return std::string(bytes.begin(), bytes.end());
    }
    // Gives a cache file a chosen modification time.
    void set_time(const std::string& name, time_t seconds, long nanoseconds = 0) {
        // The first timespec is the access time and the second the modification time; both get the
        // same value so any ordering by time is fixed.
        struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0), 0);
    }
    std::string dir;
};

} // namespace

// Checks generated names against the validity rules that later guard every file operation.
TEST(Page_Cache_Name, SafeNames) {
    Hash node{};
    node[0] = 0x01;
    node[1] = 0x23;
    node[2] = 0xab;
    node[3] = 0xcd;
    // The readable part, then a digest of the whole node and path before the path.
    const std::string index = page_cache_safe_name(node, "/page/index.mu");
    EXPECT_TRUE(index.starts_with("cache_0123abcd_")) << index;
    EXPECT_TRUE(index.ends_with("_page_index.mu")) << index;
    // 15 is "cache_", the 8 hex digits and "_"; 16 is the digest; 14 is "/page/index.mu" with its
    // slashes turned into underscores.
    EXPECT_EQ(index.size(), 15u + 16u + 14u);
    // Each byte outside the kept set becomes '_': the space, both slashes and each of é's two
    // bytes, while '~' and '-' stay.
    EXPECT_TRUE(page_cache_safe_name(node, "/a b/\xc3\xa9~-").ends_with("_a_b___~-"));
    std::string long_path(100, 'x');
    // 79 is the 15-character prefix, the 16-digit digest and 48 path characters, so the part after
    // the prefix is exactly 64, the longest a valid name allows.
    EXPECT_EQ(page_cache_safe_name(node, long_path).size(), 79u);
    for (const std::string& name : {index, page_cache_safe_name(node, long_path)})
        EXPECT_TRUE(page_cache_name_valid(name)) << name;

    // The tail after the prefix may be empty and may hold up to 64 characters. Upper-case hex,
    // seven digits, '-' in place of '_', a bare absolute path and names that climb with "../" all
    // fail.
    const std::pair<std::string, bool> names[] = {
        {"cache_0123abcd__page_index.mu", true},
        {"cache_0123abcd_", true},
        {"cache_0123ABCD__page", false},
        {"cache_0123abc__page", false},
        {"cache_0123abcd-x", false},
        {"cache_0123abcd_../../etc/passwd", false},
        {"/etc/passwd", false},
        {"", false},
        {"cache_0123abcd_" + std::string(65, 'x'), false},
        {"cache_0123abcd_" + std::string(64, 'x'), true},
    };
    for (const auto& [name, ok] : names) EXPECT_EQ(page_cache_name_valid(name), ok) << name;
}

TEST_F(Page_Cache, SaveMatchReadAndReplace) {
    // An empty path or empty content is refused before anything is created, so not even the folder
    // exists.
    EXPECT_FALSE(save(hash_n(1), "", "x"));
    EXPECT_FALSE(save(hash_n(1), "/page/a.mu", ""));
    EXPECT_FALSE(exists(dir));

    ASSERT_TRUE(save(hash_n(1), "/page/a.mu", "first"));
    ASSERT_TRUE(save(hash_n(2), "/page/b.mu", "other"));
    // Saving the same page again replaces its copy, and the index line for it moves after the
    // other page's line.
    ASSERT_TRUE(save(hash_n(1), "/page/a.mu", "second"));
    std::vector<std::string> lines = index_lines();
    ASSERT_EQ(lines.size(), 2u);
    std::string name = page_cache_safe_name(hash_n(1), "/page/a.mu");
    EXPECT_EQ(lines[1], name + "\t" + hash_hex(hash_n(1)) + "\t/page/a.mu");

    Page_Cache_Entry e;
    ASSERT_TRUE(page_cache_match(config, hash_n(1), true, "/page/a.mu", e));
    EXPECT_EQ(e.file_name, name);
    // The size is 6, the length of "second", so the entry reflects the latest content.
    EXPECT_EQ(e.size, 6);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(page_cache_read(config, e.file_name, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");
    EXPECT_EQ(page_cache_file_path(config, name), dir + "/" + name);
    page_cache_entry_destroy(e);
    EXPECT_TRUE(e.path.empty());

    // With the node required, another node misses; without it, the path alone matches, and an
    // empty path or empty file name never succeeds.
    EXPECT_FALSE(page_cache_match(config, hash_n(3), true, "/page/a.mu", e));
    EXPECT_TRUE(page_cache_match(config, hash_n(3), false, "/page/a.mu", e));
    EXPECT_FALSE(page_cache_match(config, hash_n(1), false, "", e));
    EXPECT_FALSE(page_cache_read(config, "", bytes));
}

// Pages whose readable names agree each keep their own copy, saved in either
// order, and a later save of one replaces only its own.
TEST_F(Page_Cache, PagesWhoseReadableNamesAgreeKeepTheirOwnCopies) {
    // The path is long enough that both pages get the same truncated readable part, so only the
    // digest can tell them apart.
    const std::string prefix = "/page/" + std::string(60, 'L');
    Hash near = hash_n(7);
    // Only byte 15 changes, so the 8 hex digits in the name are the same.
    near[15] ^= 0xff; // the first 8 hex digits agree
    const struct {
        const char* name;
        Hash node_a;
        std::string path_a;
        Hash node_b;
        std::string path_b;
    } cases[] = {
        {"long paths sharing 64 bytes", hash_n(1), prefix + "1.mu", hash_n(1), prefix + "2.mu"},
        {"a slash and an underscore", hash_n(1), "/page/sub/x.mu", hash_n(1), "/page/sub_x.mu"},
        {"nodes sharing 8 hex digits", hash_n(7), "/page/index.mu", near, "/page/index.mu"},
    };
    for (const auto& c : cases) {
        // Both save orders run, so neither page's copy can rely on being stored first.
        for (bool b_first : {false, true}) {
            // Each round starts from an empty folder.
            std::filesystem::remove_all(dir);
            const auto save_a = [&] { return save(c.node_a, c.path_a, "page a"); };
            const auto save_b = [&] { return save(c.node_b, c.path_b, "page b"); };
            ASSERT_TRUE(b_first ? save_b() : save_a()) << c.name;
            ASSERT_TRUE(b_first ? save_a() : save_b()) << c.name;
            ASSERT_TRUE(save(c.node_a, c.path_a, "page a again")) << c.name;
            EXPECT_EQ(index_lines().size(), 2u) << c.name;
            EXPECT_EQ(cached(c.node_a, c.path_a), "page a again") << c.name;
            EXPECT_EQ(cached(c.node_b, c.path_b), "page b") << c.name;
            // One file per page: nothing left over from the replaced copy.
            std::size_t files = 0;
            // Only "cache_" files are counted, so the index file is left out.
            for (const auto& f : std::filesystem::directory_iterator(dir))
                files += f.path().filename().string().starts_with("cache_") ? 1 : 0;
            EXPECT_EQ(files, 2u) << c.name;
        }
    }
}

// Entries an earlier version wrote keep their names and stay readable; a save
// never takes a name the index gives another page.
TEST_F(Page_Cache, EarlierNamesStayAndNoSaveTakesAnotherPagesName) {
    // A name without the digest, built the way the index already lists it, for node 1's
    // "/page/sub_x.mu".
    const std::string old_name = "cache_" + hash_hex(hash_n(1)).substr(0, 8) + "__page_sub_x.mu";
    // The name the current scheme would pick for node 2's new page, which the index below assigns
    // to node 3's page instead.
    const std::string taken = page_cache_safe_name(hash_n(2), "/page/new.mu");
    std::filesystem::create_directories(dir);
    write_file(dir + "/" + old_name, "earlier copy");
    write_file(dir + "/" + taken, "third page");
    write_file(page_cache_index_path(config),
               old_name + "\t" + hash_hex(hash_n(1)) + "\t/page/sub_x.mu\n" + taken + "\t" +
                   hash_hex(hash_n(3)) + "\t/page/third.mu\n");
    EXPECT_EQ(cached(hash_n(1), "/page/sub_x.mu"), "earlier copy");
    // This path has the same readable part as old_name, yet it must not overwrite the earlier
    // copy.
    ASSERT_TRUE(save(hash_n(1), "/page/sub/x.mu", "the other path"));
    ASSERT_TRUE(save(hash_n(2), "/page/new.mu", "new page"));
    ASSERT_TRUE(save(hash_n(1), "/page/sub_x.mu", "fetched again"));
    std::string name;
    EXPECT_EQ(cached(hash_n(1), "/page/sub_x.mu", &name), "fetched again");
    // A save of a page already in the index keeps the name the index gives it.
    EXPECT_EQ(name, old_name);
    EXPECT_EQ(cached(hash_n(1), "/page/sub/x.mu"), "the other path");
    EXPECT_EQ(cached(hash_n(3), "/page/third.mu"), "third page");
    EXPECT_EQ(cached(hash_n(2), "/page/new.mu", &name), "new page");
    EXPECT_NE(name, taken);
    // Four pages: both node 1 paths, node 3's page and node 2's new page.
    EXPECT_EQ(index_lines().size(), 4u);
}

TEST_F(Page_Cache, NewestFirstAndMatchWithoutNode) {
    ASSERT_TRUE(save(hash_of(0x10), "/page/x.mu", "old"));
    ASSERT_TRUE(save(hash_of(0x20), "/page/x.mu", "new"));
    ASSERT_TRUE(save(hash_of(0x30), "/page/y.mu", "same time"));
    // Times are set after saving because the three saves may share one clock second.
    set_time(page_cache_safe_name(hash_of(0x10), "/page/x.mu"), 1000);
    set_time(page_cache_safe_name(hash_of(0x20), "/page/x.mu"), 3000);
    set_time(page_cache_safe_name(hash_of(0x30), "/page/y.mu"), 3000);
    Page_Cache_Entry e;
    // Without the node, the newest copy of the path wins: node 0x20 at 3000 over node 0x10 at
    // 1000.
    ASSERT_TRUE(page_cache_match(config, hash_of(0x10), false, "/page/x.mu", e));
    EXPECT_EQ(e.node, hash_of(0x20));
    EXPECT_EQ(e.time, 3000.0);
    // The list is newest first, and ties keep the order of the index.
    std::vector<Page_Cache_Entry> list = page_cache_list(config);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].node, hash_of(0x20)); // equal times keep index order
    EXPECT_EQ(list[1].node, hash_of(0x30));
    EXPECT_EQ(list[2].node, hash_of(0x10));
    page_cache_entries_destroy(list);
    EXPECT_TRUE(list.empty());

    // The time is the nanosecond count divided once, not seconds plus a fraction.
    set_time(page_cache_safe_name(hash_of(0x30), "/page/y.mu"), 1700000000, 5000015);
    ASSERT_TRUE(page_cache_match(config, hash_of(0x30), true, "/page/y.mu", e));
    // 1700000000005000015 nanoseconds divided by 1e9 in one step is the value the cache must
    // report.
    EXPECT_EQ(e.time, static_cast<double>(1700000000005000015) / 1e9);
}

// After 128 entries the next save deletes the oldest file and drops its line.
TEST_F(Page_Cache, The129thEntryRemovesTheOldest) {
    for (uint32_t i = 0; i < 128; i++) {
        std::string path = "/page/" + std::to_string(i) + ".mu";
        ASSERT_TRUE(save(hash_n(1), path, "x"));
        // Times 1000 to 1127 make "/page/0.mu" the oldest beyond doubt.
        set_time(page_cache_safe_name(hash_n(1), path), 1000 + i);
    }
    EXPECT_EQ(index_lines().size(), 128u);
    std::string first = page_cache_safe_name(hash_n(1), "/page/0.mu");
    ASSERT_TRUE(save(hash_n(1), "/page/new.mu", "x"));
    std::vector<std::string> lines = index_lines();
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_FALSE(exists(dir + "/" + first));
    // The index is kept oldest first, so "/page/1.mu" now leads it.
    EXPECT_EQ(lines[0].substr(0, lines[0].find('\t')),
              page_cache_safe_name(hash_n(1), "/page/1.mu")); // oldest first
}

TEST_F(Page_Cache, AnEntryOverTheByteLimitGoesAtOnce) {
    // The save reports success, but the size limit removes the one-byte-too-large copy at once,
    // index line and file both.
    std::string big(static_cast<std::size_t>(PAGE_CACHE_MAX_BYTES) + 1, 'b');
    EXPECT_TRUE(save(hash_n(1), "/file/big", big));
    EXPECT_TRUE(index_lines().empty());
    EXPECT_FALSE(exists(dir + "/" + page_cache_safe_name(hash_n(1), "/file/big")));
}

// The reader skips the empty CR LF line, takes CR LF endings and upper-case hex, and ignores
// fields past the third. It drops a non-hex node, a two-field line and "cache_00000000_gone", for
// which no file was written.
TEST_F(Page_Cache, IndexReaderRules) {
    ASSERT_TRUE(save(hash_n(1), "/page/a.mu", "a"));
    std::string name = page_cache_safe_name(hash_n(1), "/page/a.mu");
    std::string upper = hash_hex(hash_n(1));
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    write_file(page_cache_index_path(config),
               "\r\n" + name + "\t" + upper + "\t/page/a.mu\textra\r\n" + // CR LF, upper-case hex
                   name + "\tnothex\t/page/a.mu\n" + "only\ttwo\n" + "cache_00000000_gone\t" +
                   hash_hex(hash_n(2)) + "\t/gone\n");
    std::vector<Page_Cache_Entry> entries = page_cache_index_read(config);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/page/a.mu");
    EXPECT_EQ(entries[0].node, hash_n(1));
}

// A path with a CR in it is refused as the cache refuses to store one: written back,
// "/p\r" would end its line in CR LF and read back as "/p".
TEST_F(Page_Cache, IndexPathsWithACarriageReturnAreSkipped) {
    // The first line has CR inside the path field and the second in mid path; only the third,
    // where CR belongs to the line ending, is kept.
    ASSERT_TRUE(save(hash_n(1), "/page/a.mu", "a"));
    std::string line = page_cache_safe_name(hash_n(1), "/page/a.mu") + "\t" + hash_hex(hash_n(1));
    write_file(page_cache_index_path(config), line + "\t/page/a.mu\r\textra\n" + line +
                                                  "\t/page/a\rb\n" + line + "\t/page/a.mu\r\n");
    std::vector<Page_Cache_Entry> entries = page_cache_index_read(config);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "/page/a.mu");
    ASSERT_TRUE(page_cache_index_write(config, entries));
    // Written back, the kept entry ends in a plain '\n'.
    EXPECT_EQ(index_lines(), std::vector<std::string>{line + "\t/page/a.mu"});
}

// Every crafted name is a parent step, an absolute path, a file in a subfolder or the prefix
// followed by a climb out, and the reader must list none of them.
TEST_F(Page_Cache, ACraftedIndexCannotReachOutsideTheFolder) {
    ASSERT_TRUE(save(hash_n(1), "/page/a.mu", "a"));
    std::string outside = root + "/victim";
    write_file(outside, "keep me");
    std::filesystem::create_directories(dir + "/sub");
    write_file(dir + "/sub/cache_00000000_x", "nested");
    std::string hex = hash_hex(hash_n(9));
    std::string crafted;
    for (const std::string& name :
         {std::string("../victim"), outside, std::string("sub/cache_00000000_x"),
          std::string("cache_00000000_/../../victim")})
        crafted += name + "\t" + hex + "\t/page/p" + std::to_string(crafted.size()) + "\n";
    // Enough entries that enforcing the limits would delete every listed file.
    for (int i = 0; i < 200; i++) crafted += "../victim\t" + hex + "\t/x\n";
    write_file(page_cache_index_path(config), crafted);
    EXPECT_TRUE(page_cache_index_read(config).empty());
    page_cache_enforce(config);
    // This save rewrites the index and applies the limits again, and the files outside the folder
    // and in the subfolder must still hold their content.
    ASSERT_TRUE(save(hash_n(2), "/page/b.mu", "b"));
    EXPECT_EQ(read_file(outside), "keep me");
    EXPECT_EQ(read_file(dir + "/sub/cache_00000000_x"), "nested");
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(page_cache_read(config, "../victim", bytes));
    EXPECT_FALSE(page_cache_read(config, outside, bytes));
}

TEST_F(Page_Cache, PathsWithLineBreaksOrTabsAreNotCached) {
    // A tab or line break would split the index line, so these paths are refused and no index is
    // written.
    for (std::string_view path : {"/page/a\tb", "/page/a\nb", "/page/a\rb"})
        EXPECT_FALSE(save(hash_n(1), path, "x")) << path;
    EXPECT_FALSE(exists(page_cache_index_path(config)));
}

TEST_F(Page_Cache, IndexIsReplacedNotWrittenThrough) {
    ASSERT_TRUE(save(hash_n(1), "/page/a.mu", "a"));
    // A link planted at the index name is replaced, never followed.
    std::string target = root + "/elsewhere";
    write_file(target, "untouched");
    std::filesystem::remove(page_cache_index_path(config));
    // A link now stands where the index goes, pointing at a file outside the cache.
    std::filesystem::create_symlink(target, page_cache_index_path(config));
    ASSERT_TRUE(save(hash_n(2), "/page/b.mu", "b"));
    EXPECT_EQ(read_file(target), "untouched");
    struct stat st;
    // lstat looks at the link itself, so a regular file here means the index was replaced rather
    // than written through the link.
    ASSERT_EQ(lstat(page_cache_index_path(config).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// The cache an earlier version kept in "pages" is used where it lies until the
// download directory has a cache of its own; a configured directory is never
// passed over.
TEST_F(Page_Cache, EarlierCacheInPagesIsKeptInUse) {
    // The folder an earlier version kept its cache in.
    const std::string pages = config.data_dir + "/pages";
    const std::string name = page_cache_safe_name(hash_n(1), "/page/old.mu");
    const std::string line = name + "\t" + hash_hex(hash_n(1)) + "\t/page/old.mu\n";
    const struct {
        const char* case_name;
        std::string download_dir;
        bool new_index;
        std::string want;
    } cases[] = {
        {"only the earlier cache", "", false, pages},
        {"the default written out", config.data_dir + "/downloads", false, pages},
        {"the download directory has one too", "", true, config.data_dir + "/downloads"},
        {"a configured directory", "mine", false, config.data_dir + "/mine"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(config.data_dir);
        write_file(pages + "/" + name, "kept");
        write_file(pages + "/cache.index", line);
        config.download_dir = c.download_dir;
        // An empty index file is enough for the download directory to count as having a cache of
        // its own.
        if (c.new_index) write_file(config_download_dir(config) + "/cache.index", "");
        EXPECT_EQ(page_cache_dir(config), c.want) << c.case_name;
        Page_Cache_Entry e;
        // The earlier entry is found only while "pages" is the cache folder.
        EXPECT_EQ(page_cache_match(config, hash_n(1), true, "/page/old.mu", e), c.want == pages)
            << c.case_name;
        // New saves land in whichever folder was chosen.
        ASSERT_TRUE(save(hash_n(2), "/page/new.mu", "new")) << c.case_name;
        EXPECT_TRUE(exists(c.want + "/" + page_cache_safe_name(hash_n(2), "/page/new.mu")))
            << c.case_name;
    }
}
