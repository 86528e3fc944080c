// The paths listing under the ways a path can be chosen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "run_process.h"

namespace {

// One expected path per field, in the order expected_text prints them after the app and version
// lines.
struct Listing {
    std::string home, data_dir, config, identity, conversations, download_dir, rns_config,
        librns_log;
};

// Builds the expected ten lines; the version line is checked separately.
std::string expected_text(const Listing& l, const std::string& version_line) {
    // Each key is padded to fourteen columns so the values line up; "conversations " is the
    // longest key and fills all fourteen.
    return "app           qel-tui\n"
           "version       " +
           version_line + "\nhome          " + l.home + "\ndata_dir      " + l.data_dir +
           "\nconfig        " + l.config + "\nidentity      " + l.identity + "\nconversations " +
           l.conversations + "\ndownload_dir  " + l.download_dir + "\nrns_config    " +
           l.rns_config + "\nlibrns_log    " + l.librns_log + "\n";
}

// The tui binary's --version output loses its last character, taken to be the newline, so the text
// can be spliced into the listing.
std::string version_line() {
    Process_Result r = run_process(QEL_TUI_BIN, {"--version"}, {});
    return r.out.substr(0, r.out.size() - 1);
}

// Every client path sits under home/.config/qel-tui, but the Reticulum file defaults to
// home/.reticulum-go/config, outside the data directory.
Listing defaults_under(const std::string& home) {
    std::string d = home + "/.config/qel-tui";
    return {home,
            d,
            d + "/config",
            d + "/identity",
            d + "/conversations",
            d + "/downloads",
            home + "/.reticulum-go/config",
            d + "/librns.log"};
}

// Each test gets its own temporary home, so a .config found there after a listing can only have
// been written by the listing itself.
class Paths : public ::testing::Test {
protected:
    Temp_Dir home;
    // HOME is the temporary directory and QEL_RNS_CONFIG is listed with no value, so the test
    // decides both rather than the outer environment.
    std::map<std::string, std::optional<std::string>> env() {
        return {{"HOME", home.path}, {"QEL_RNS_CONFIG", std::nullopt}};
    }
    void expect_listing(const Process_Spec& spec, const Listing& want) {
        // Both programs must print the identical listing for the same words and environment, with
        // status 0 and nothing on stderr.
        for (const char* program : {QEL_TUI_BIN, QEL_LISTEN_BIN}) {
            Process_Spec s = spec;
            s.program = program;
            Process_Result r = run_process(s);
            EXPECT_EQ(r.status, 0) << program;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, expected_text(want, version_line())) << program;
        }
        // The listing writes nothing.
        EXPECT_FALSE(exists(home.path + "/.config"));
    }
    // Only args and env are filled; expect_listing sets program once for each binary.
    Process_Spec spec(std::vector<std::string> args) {
        Process_Spec s;
        s.args = std::move(args);
        s.env = env();
        return s;
    }
};

TEST_F(Paths, DefaultsUnderHome) {
    expect_listing(spec({"--paths"}), defaults_under(home.path));
}

TEST_F(Paths, HomeUnsetOrEmptyIsTheCurrentDirectory) {
    Listing want = {".",
                    ".config/qel-tui",
                    ".config/qel-tui/config",
                    ".config/qel-tui/identity",
                    ".config/qel-tui/conversations",
                    ".config/qel-tui/downloads",
                    ".reticulum-go/config",
                    ".config/qel-tui/librns.log"};
    for (std::optional<std::string> value :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        Process_Spec s = spec({"--paths"});
        s.env["HOME"] = value;
        // With no usable HOME the paths are relative, so running in the temporary home keeps any
        // .config they would make where expect_listing looks for it.
        s.cwd = home.path;
        expect_listing(s, want);
    }
}

TEST_F(Paths, DataDirMovesConfigAndIdentityButNotReticulum) {
    // The data directory is listed as given, trailing slash included. config, identity,
    // conversations and downloads are expected with a single slash, but librns_log with a doubled
    // one, so the two are joined differently.
    Listing want = {home.path,
                    "/srv/qel/",
                    "/srv/qel/config",
                    "/srv/qel/identity",
                    "/srv/qel/conversations",
                    "/srv/qel/downloads",
                    home.path + "/.reticulum-go/config",
                    "/srv/qel//librns.log"};
    expect_listing(spec({"--paths", "--data-dir", "/srv/qel/"}), want);
}

// An explicit --config keeps its path whatever its place relative to --data-dir, while identity
// still follows the data directory.
TEST_F(Paths, ConfigGivenWithDataDirStaysAndIdentityStillMoves) {
    Listing want = {home.path,
                    "/srv/qel",
                    "/etc/qel.conf",
                    "/srv/qel/identity",
                    "/srv/qel/conversations",
                    "/srv/qel/downloads",
                    home.path + "/.reticulum-go/config",
                    "/srv/qel/librns.log"};
    expect_listing(spec({"--config", "/etc/qel.conf", "--data-dir", "/srv/qel", "--paths"}), want);
}

// With --config repeated, the last value is used and every other path keeps its default.
TEST_F(Paths, LastConfigWins) {
    Listing want = defaults_under(home.path);
    want.config = "b";
    expect_listing(spec({"--config", "a", "--config", "b", "--paths"}), want);
}

TEST_F(Paths, ReticulumPathFromCommandLineAndEnvironment) {
    Listing want = defaults_under(home.path);
    want.rns_config = "/opt/rns/config";
    // -c and --rns-config are the same option.
    expect_listing(spec({"-c", "/opt/rns/config", "--paths"}), want);
    expect_listing(spec({"--rns-config", "/opt/rns/config", "--paths"}), want);

    Process_Spec s = spec({"--paths"});
    s.env["QEL_RNS_CONFIG"] = "/from/env";
    want.rns_config = "/from/env";
    expect_listing(s, want);

    // The command line beats the variable.
    s.args = {"-c", "/cli", "--paths"};
    want.rns_config = "/cli";
    expect_listing(s, want);

    // Empty counts as unset.
    s.args = {"--paths"};
    s.env["QEL_RNS_CONFIG"] = "";
    // An empty QEL_RNS_CONFIG gives back the full default listing.
    expect_listing(s, defaults_under(home.path));
}

// Each step creates a candidate that must then win over those made before it, so the order tested
// is ~/.reticulum-go/config first, then ~/.reticulum/config, then the rns file in the default data
// directory.
TEST_F(Paths, FirstExistingReticulumCandidateIsChosen) {
    Listing want = defaults_under(home.path);

    // The data directory's "rns" counts only in the default data directory.
    ASSERT_EQ(mkdir((home.path + "/.config").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((home.path + "/.config/qel-tui").c_str(), 0777), 0);
    write_file(home.path + "/.config/qel-tui/rns", "");
    want.rns_config = home.path + "/.config/qel-tui/rns";
    for (const char* program : {QEL_TUI_BIN, QEL_LISTEN_BIN}) {
        // Only the rns_config line is searched for, since --data-dir changes the other lines; the
        // rns under the default directory is still the one found.
        Process_Result r = run_process(program, {"--paths", "--data-dir", "/elsewhere"}, env());
        EXPECT_NE(r.out.find("rns_config    " + want.rns_config + "\n"), std::string::npos)
            << r.out;
    }

    ASSERT_EQ(mkdir((home.path + "/.reticulum").c_str(), 0777), 0);
    write_file(home.path + "/.reticulum/config", "");
    // From here on only the tui binary is checked.
    Process_Result r = run_process(QEL_TUI_BIN, {"--paths"}, env());
    EXPECT_NE(r.out.find("rns_config    " + home.path + "/.reticulum/config\n"), std::string::npos);

    // A directory counts as existing too.
    ASSERT_EQ(mkdir((home.path + "/.reticulum-go").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((home.path + "/.reticulum-go/config").c_str(), 0777), 0);
    // The existing config directory under .reticulum-go now wins over ~/.reticulum/config.
    r = run_process(QEL_TUI_BIN, {"--paths"}, env());
    EXPECT_NE(r.out.find("rns_config    " + home.path + "/.reticulum-go/config\n"),
              std::string::npos);
}

} // namespace
