// Joining and lexical normalisation of paths.
#include <gtest/gtest.h>

#include "store/path.h"

namespace {

// Each case lists the parts and the path path_join must return after lexical normalisation. A
// leading ".." on a relative path is kept, a ".." above the root is dropped, and no parts at all
// give ".".
TEST(PathJoin, Table) {
    struct {
        std::initializer_list<std::string_view> parts;
        const char* want;
    } cases[] = {
        {{"/home/u", ".config", "qel-tui"}, "/home/u/.config/qel-tui"},
        {{".", ".config", "qel-tui"}, ".config/qel-tui"},
        {{"", "", "a", "b"}, "a/b"}, // leading empty parts skipped
        {{"a", "", "b"}, "a/b"},     // a later empty part adds only a "/"
        {{"", "/abs"}, "/abs"},
        {{"a/", "/b/"}, "a/b"},
        {{"/a//b/./c/"}, "/a/b/c"},
        {{"a", "..", "b"}, "b"},
        {{"a/b", "../../.."}, ".."},
        {{"../x", "../y"}, "../y"},
        {{"..", "..", "z"}, "../../z"},
        {{"/", "..", "..", "etc"}, "/etc"}, // ".." stops at the root
        {{"/.."}, "/"},
        {{"/"}, "/"},
        {{"."}, "."},
        {{"a", ".."}, "."},
        {{}, "."},
        {{""}, "."},
        {{"home", ".reticulum-go/config"}, "home/.reticulum-go/config"},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Brackets around each part make empty parts visible in a failure message, so {"", "a"}
        // shows as "[][a]".
        for (std::string_view p : c.parts) shown += "[" + std::string(p) + "]";
        EXPECT_EQ(path_join(c.parts), c.want) << shown;
    }
}

} // namespace
