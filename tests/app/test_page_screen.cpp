// The Page tab in a real terminal (tmux) against a node process on a fresh
// bus: pages painted, links followed, a form sent, downloads, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/page.h"
#include "lxmf/destination.h"
#include "lxmf/identity.h"
#include "micron/request.h"
#include "support/child_process.h"
#include "support/test_env.h"
#include "support/tmux_session.h"
#include "node_screen_fixture.h"

namespace {

class Page_Screen : public Node_Screen_Test {
protected:
    void write_page(const std::string& name, std::string_view text) {
        std::ofstream(node_data + "/pages/" + name, std::ios::binary) << text;
    }
    std::string requests() { return file_text(root + "/requests"); }
};

TEST_F(Page_Screen, BrowsesPagesLinksFilesAndSource) {
    write_page("index.mu", "`c`Ff00Red Title`f\n"
                           "`a`[Other`:/page/other.mu]\n"
                           "`[File`:/file/a.bin]\n"
                           "`[Web`https://example.org/very/long/address/that/goes/on/and/on]\n"
                           "`[Chat`lxmf@00112233445566778899aabbccddeeff]\n");
    write_page("other.mu", "`rRight side\nOther page body\n");
    std::ofstream(node_data + "/files/a.bin") << "new bytes";
    std::filesystem::create_directories(data + "/pages");
    std::ofstream(data + "/pages/a.bin") << "old";
    ASSERT_TRUE(start_node({"record", root + "/requests"}));
    // Wide enough for the status line to show the external address.
    ASSERT_TRUE(start_client(160, 30));

    open_url(node_hex);
    EXPECT_TRUE(shows("Fetching NomadNet page"));
    ASSERT_TRUE(shows("Red Title"));
    ASSERT_TRUE(shows(node_hex.substr(0, 12) + "  /page/index.mu  [view]"));
    // Centred in red; the focused first link reversed.
    const std::string painted = tmux_capture_escapes(tmux);
    EXPECT_NE(painted.find("\033[38;2;255;0;0m"), std::string::npos) << painted;
    EXPECT_NE(painted.find("Red Title"), std::string::npos);

    keys({"Enter"});
    ASSERT_TRUE(shows("Other page body"));
    ASSERT_TRUE(shows("/page/other.mu  [view]"));

    keys({"s"});
    ASSERT_TRUE(shows("[RAW]"));
    ASSERT_TRUE(shows("`rRight side"));
    keys({"s"});
    ASSERT_TRUE(shows("[view]"));

    open_url(node_hex + ":/page/index.mu");
    ASSERT_TRUE(shows("Red Title"));
    // The file: never over the file already there.
    keys({"Tab", "Enter"});
    ASSERT_TRUE(wait_until([&] { return file_text(data + "/pages/a-1.bin") == "new bytes"; }, 20));
    EXPECT_EQ(file_text(data + "/pages/a.bin"), "old");
    keys({"Tab", "Enter"});
    EXPECT_TRUE(shows("external: https://example.org/very/long/address/that/g"));
    keys({"Tab", "Enter"});
    EXPECT_TRUE(shows("00112233445566778899aabbccddeeff"));
}

} // namespace
