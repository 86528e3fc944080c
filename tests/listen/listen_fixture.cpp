/*
 * Gives each listener test a fresh temporary root holding the bus folder, HOME, a network
 * configuration naming that bus, and one data folder per node, then removes the root afterwards.
 * Child programs run with HOME and QEL_RNS_CONFIG inside the root. Listeners also get
 * QEL_TEST_CLOCK, pointing at the file that advance_clock writes, so a test can end timed runs
 * early. header, peer_line and counts_line build the exact text a test expects in the listener's
 * output.
 */
#include "listen_fixture.h"

#include <filesystem>
#include <fstream>
#include <stdlib.h>

#include "cli/constants.h"
#include "cli/version.h"
#include "lxmf/hex.h"
#include "support/test_env.h"

void Listen_Test::SetUp() {
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the created folder's path. A null
    // result stops SetUp.
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-listen-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    bus = root + "/bus";
    rns_config = root + "/rns.conf";
    std::filesystem::create_directories(root + "/home");
    write_bus_config(rns_config, bus);
}

void Listen_Test::TearDown() {
    std::error_code ec;
    // The error_code overload keeps TearDown from throwing if removal fails.
    std::filesystem::remove_all(root, ec);
}

Lxmf_Identity Listen_Test::make_identity(const std::string& name) {
    Lxmf_Identity identity{};
    // The identity is saved as data_dir/identity, the folder that start_listener later passes with
    // --data-dir.
    std::filesystem::create_directories(data_dir(name));
    EXPECT_TRUE(identity_generate(identity));
    EXPECT_TRUE(identity_save_file(identity, data_dir(name) + "/identity"));
    return identity;
}

Child Listen_Test::start_listener(const std::string& name, const std::vector<std::string>& args) {
    // --data-dir always comes first, with the test's arguments after it.
    std::vector<std::string> all = {"--data-dir", data_dir(name)};
    all.insert(all.end(), args.begin(), args.end());
    return child_start(QEL_LISTEN_BIN, all,
                       {{"HOME", root + "/home"},
                        {"QEL_RNS_CONFIG", rns_config},
                        {"QEL_TEST_CLOCK", root + "/clock"}});
}

void Listen_Test::advance_clock(int64_t seconds) {
    write_test_clock(root + "/clock", seconds);
}

// Tools get no QEL_TEST_CLOCK, so advance_clock does not touch them.
Child Listen_Test::start_tool(const std::string& tool, const std::vector<std::string>& args) {
    return child_start(std::string(QEL_TEST_BIN_DIR) + "/" + tool, args,
                       {{"HOME", root + "/home"}, {"QEL_RNS_CONFIG", rns_config}});
}

std::string Listen_Test::header(const std::string& name, const std::string& timeout) const {
    // "until stopped" is printed as is; any other value gets a unit, so "60" becomes "60 seconds".
    const std::string listen = timeout == "until stopped" ? timeout : timeout + " seconds";
    return std::string("qel-listen ") + APP_VERSION + " (" + build_commit() + " " + build_time() +
           ")\n" + "identity  " + data_dir(name) + "/identity\n" + "rns       " + rns_config +
           "\n" + "listen    " + listen + "\n";
}

std::string peer_line(const std::string& kind, const std::string& padded_name, const Hash& hash,
                      const std::string& cost) {
    return "  [" + kind + "] " + padded_name + " " + hash_hex(hash) + " cost=" + cost + " hops=1\n";
}

// announces_sent is always written as 1.
std::string counts_line(int lxmf, int nodes, int pn, int other) {
    return "heard lxmf=" + std::to_string(lxmf) + " nodes=" + std::to_string(nodes) +
           " pn=" + std::to_string(pn) + " other=" + std::to_string(other) + " announces_sent=1\n";
}
