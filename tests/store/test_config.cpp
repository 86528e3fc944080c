// The configuration record: defaults, paths, overrides and the written file.
#include "store/config.h"
#include "test_config_support.h"

namespace {

using namespace config_test;

// Uses Home_Fixture's dir, which config_default takes as the home directory, as the test at 154
// checks.
class ConfigTest : public Home_Fixture {};

// Every data path hangs off dir/.config/qel-tui. The download, peers and conversations paths are
// derived from data_dir without touching the disk.
TEST_F(ConfigTest, DefaultsUnderHome) {
    Config c = config_default();
    EXPECT_EQ(c.home, dir);
    EXPECT_EQ(c.data_dir, dir + "/.config/qel-tui");
    EXPECT_EQ(c.config_path, dir + "/.config/qel-tui/config");
    EXPECT_EQ(c.identity_path, dir + "/.config/qel-tui/identity");
    EXPECT_EQ(c.rns_config, dir + "/.reticulum-go/config");
    EXPECT_EQ(c.display_name, "Anonymous");
    EXPECT_EQ(c.download_dir, "");
    EXPECT_FALSE(c.stamp_cost.has_value());
    EXPECT_TRUE(c.auto_announce);
    EXPECT_EQ(c.announce_interval_sec, 360);
    EXPECT_FALSE(c.obfuscate_hops);
    EXPECT_FALSE(c.propagation_node.has_value());
    EXPECT_TRUE(c.try_propagation_on_send_fail);
    EXPECT_EQ(c.send_method, Direct);
    EXPECT_TRUE(c.mouse);
    EXPECT_EQ(c.color, "auto");
    EXPECT_EQ(c.theme, "field");
    EXPECT_EQ(config_download_dir(c), dir + "/.config/qel-tui/downloads");
    EXPECT_EQ(peers_file_path(c), dir + "/.config/qel-tui/peers.msgpack");
    EXPECT_EQ(conversations_dir(c), dir + "/.config/qel-tui/conversations");
    // Making the defaults writes nothing.
    EXPECT_FALSE(exists(dir + "/.config"));
}

// An empty HOME and an unset HOME both become ".", which makes the data directory the relative
// path .config/qel-tui.
TEST_F(ConfigTest, EmptyHomeIsTheCurrentDirectory) {
    setenv("HOME", "", 1);
    EXPECT_EQ(user_home_dir(), ".");
    unsetenv("HOME");
    Config c = config_default();
    EXPECT_EQ(c.home, ".");
    EXPECT_EQ(c.data_dir, ".config/qel-tui");
}

// The three arguments are data dir, config path and Reticulum config, and an empty argument keeps
// the current value. A new data dir re-derives the config and identity paths. An explicit config
// path wins over the derived one, while the identity path still follows the data dir.
TEST_F(ConfigTest, CommandLineOverrides) {
    Config c = config_default();
    config_apply_cli_overrides(c, "/d", "", "");
    EXPECT_EQ(c.data_dir, "/d");
    EXPECT_EQ(c.config_path, "/d/config");
    EXPECT_EQ(c.identity_path, "/d/identity");
    EXPECT_EQ(c.rns_config, dir + "/.reticulum-go/config");

    c = config_default();
    config_apply_cli_overrides(c, "/d", "/etc/c", "/r");
    EXPECT_EQ(c.config_path, "/etc/c");
    EXPECT_EQ(c.identity_path, "/d/identity");
    EXPECT_EQ(c.rns_config, "/r");

    c = config_default();
    std::string before = c.data_dir;
    config_apply_cli_overrides(c, "", "", "");
    EXPECT_EQ(c.data_dir, before);
}

// A relative download_dir is joined under data_dir. An absolute one is returned as given, trailing
// slash included, and an empty one falls back to data_dir/downloads.
TEST_F(ConfigTest, DownloadDirectory) {
    Config c = config_default();
    c.data_dir = "/data";
    c.download_dir = "downloads";
    EXPECT_EQ(config_download_dir(c), "/data/downloads");
    c.download_dir = "/abs/dl/";
    EXPECT_EQ(config_download_dir(c), "/abs/dl/");
    c.download_dir = "";
    EXPECT_EQ(config_download_dir(c), "/data/downloads");
}

// The [theme] section appears only because overrides are set. The negative stamp cost is written
// as is, and the node comes out as 32 lowercase hex digits, byte 0xa0 first.
TEST_F(ConfigTest, FileTextWithEveryOptionalValue) {
    Config c = config_default();
    c.rns_config = "/r";
    c.stamp_cost = -3;
    Hash node{};
    for (std::size_t i = 0; i < node.size(); i++) node[i] = static_cast<uint8_t>(0xa0 + i);
    config_set_propagation_node(c, node);
    c.send_method = Opportunistic;
    c.auto_announce = false;
    c.mouse = false;
    c.obfuscate_hops = true;
    c.download_dir = "dl";
    c.theme_overrides.accent = "#ff0000";
    c.theme_overrides.tab_idle = "112233";
    EXPECT_EQ(config_file_text(c), "# qel-tui configuration\n"
                                   "# Plaintext file with no extension (NomadNet-style).\n"
                                   "\n"
                                   "[client]\n"
                                   "display_name = Anonymous\n"
                                   "auto_announce = no\n"
                                   "announce_interval_sec = 360\n"
                                   "stamp_cost = -3\n"
                                   "download_dir = dl\n"
                                   "try_propagation_on_send_fail = yes\n"
                                   "send_method = opportunistic\n"
                                   "propagation_node = a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n"
                                   "\n"
                                   "[network]\n"
                                   "rns_config = /r\n"
                                   "obfuscate_hops = yes\n"
                                   "\n"
                                   "[ui]\n"
                                   "color = auto\n"
                                   "theme = field\n"
                                   "mouse = no\n"
                                   "\n"
                                   "[theme]\n"
                                   "accent = #ff0000\n"
                                   "tab_idle = 112233\n");

    // With the node cleared, the key is still written, with an empty value.
    config_clear_propagation_node(c);
    EXPECT_FALSE(c.propagation_node.has_value());
    EXPECT_NE(config_file_text(c).find("\npropagation_node = \n"), std::string::npos);
}

// Paper and the out-of-range 0 have no word of their own and are both written as direct.
TEST_F(ConfigTest, MethodWordsInTheFile) {
    Config c = config_default();
    struct {
        uint8_t method;
        const char* line;
    } cases[] = {{Opportunistic, "send_method = opportunistic\n"},
                 {Direct, "send_method = direct\n"},
                 {Propagated, "send_method = propagated\n"},
                 {Paper, "send_method = direct\n"},
                 {0, "send_method = direct\n"}};
    for (const auto& k : cases) {
        c.send_method = k.method;
        EXPECT_NE(config_file_text(c).find(k.line), std::string::npos) << int(k.method);
    }
}

// The string holds exactly 32 bytes, so the trailing \x01\x7f are included. Each newline, carriage
// return, tab and other control byte becomes a space, which is why "/x" ends in two spaces. The
// only sections in the text are therefore the template's own plus [theme].
TEST_F(ConfigTest, ControlBytesInValuesCannotAddLines) {
    Config c = config_default();
    c.display_name = std::string("evil\n[network]\rrns_config = /x\x01\x7f", 32);
    c.rns_config = "/r\nobfuscate_hops = yes";
    c.color = "a\tb";
    c.theme_overrides.bg = "#000\n[ui]";
    std::string text = config_file_text(c);
    EXPECT_NE(text.find("display_name = evil [network] rns_config = /x  \n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("rns_config = /r obfuscate_hops = yes\n"), std::string::npos);
    EXPECT_NE(text.find("color = a b\n"), std::string::npos);
    EXPECT_NE(text.find("bg = #000 [ui]\n"), std::string::npos);
    // Exactly the template's 21 lines, an empty one and the section, and one override.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21 + 3);
}

// A new file gets mode 0644 and no .tmp is left behind. Saving over an existing file keeps its
// mode, here 0600. A directory squatting on the .tmp name makes the save fail with the old text
// intact.
TEST_F(ConfigTest, SaveWritesThroughATemporaryFile) {
    Config c = config_default();
    ASSERT_TRUE(config_save(c));
    EXPECT_EQ(slurp(c.config_path), config_file_text(c));
    EXPECT_EQ(mode_of(c.config_path), 0644u);
    EXPECT_FALSE(exists(c.config_path + ".tmp"));

    // A replaced file keeps the permissions it was given.
    ASSERT_EQ(chmod(c.config_path.c_str(), 0600), 0);
    c.display_name = "Second";
    ASSERT_TRUE(config_save(c));
    EXPECT_EQ(mode_of(c.config_path), 0600u);
    EXPECT_NE(slurp(c.config_path).find("display_name = Second\n"), std::string::npos);

    // A failed write leaves the old file whole: here the temporary name is
    // taken by a directory.
    std::string old = slurp(c.config_path);
    ASSERT_EQ(mkdir((c.config_path + ".tmp").c_str(), 0700), 0);
    c.display_name = "Third";
    EXPECT_FALSE(config_save(c));
    EXPECT_EQ(slurp(c.config_path), old);
}

// A data directory below a plain file cannot be created, so both calls report false.
TEST_F(ConfigTest, SaveFailsWhenTheDataDirectoryCannotBeMade) {
    spit(dir + "/file", "");
    Config c = config_default();
    config_apply_cli_overrides(c, dir + "/file/sub", "", "");
    EXPECT_FALSE(config_ensure_data_dir(c));
    EXPECT_FALSE(config_save(c));
}

// A trailing slash is accepted and all parents are made. The second call on an existing directory
// still returns true.
TEST_F(ConfigTest, EnsureDataDirMakesParents) {
    Config c = config_default();
    config_apply_cli_overrides(c, dir + "/a/b/c/", "", "");
    EXPECT_TRUE(config_ensure_data_dir(c));
    EXPECT_TRUE(exists(dir + "/a/b/c"));
    EXPECT_TRUE(config_ensure_data_dir(c));
}

// The template is written only when nothing stands at the path. An existing file keeps its text,
// and a directory there is left a directory.
TEST_F(ConfigTest, WriteIfMissing) {
    Config c = config_default();
    config_write_if_missing(c);
    EXPECT_EQ(slurp(c.config_path), config_file_text(c));

    spit(c.config_path, "mine\n");
    config_write_if_missing(c);
    EXPECT_EQ(slurp(c.config_path), "mine\n");

    ASSERT_EQ(unlink(c.config_path.c_str()), 0);
    ASSERT_EQ(mkdir(c.config_path.c_str(), 0700), 0);
    config_write_if_missing(c);
    struct stat st;
    ASSERT_EQ(stat(c.config_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Removing an identity that does not exist succeeds. Only an empty identity path returns false.
TEST_F(ConfigTest, IdentityRemoval) {
    Config c = config_default();
    EXPECT_TRUE(identity_file_remove(c)); // nothing there
    ASSERT_TRUE(config_ensure_data_dir(c));
    spit(c.identity_path, std::string(64, 'k'));
    EXPECT_TRUE(identity_file_remove(c));
    EXPECT_FALSE(exists(c.identity_path));
    c.identity_path.clear();
    EXPECT_FALSE(identity_file_remove(c));
}

// Every string member and every theme override must come back empty.
TEST_F(ConfigTest, DestroyEmptiesEveryText) {
    Config c = config_default();
    c.download_dir = "x";
    c.theme_overrides.tab_active = "y";
    config_destroy_strings(c);
    for (const std::string* s : {&c.home, &c.display_name, &c.identity_path, &c.rns_config,
                                 &c.data_dir, &c.config_path, &c.download_dir, &c.color, &c.theme})
        EXPECT_TRUE(s->empty());
    for (std::size_t i = 0; i < THEME_OVERRIDE_COUNT; i++)
        EXPECT_TRUE(theme_override_at(c.theme_overrides, i).empty());
}

// THEME_OVERRIDE_KEYS[i] names the same field that theme_override_at returns for i: 0 is bg, 4 is
// accent and 16 is tab_idle.
TEST(ConfigTheme, KeysFollowTheFieldOrder) {
    Theme_Overrides ov;
    ov.bg = "0";
    ov.accent = "4";
    ov.tab_idle = "16";
    EXPECT_STREQ(THEME_OVERRIDE_KEYS[0], "bg");
    EXPECT_STREQ(THEME_OVERRIDE_KEYS[4], "accent");
    EXPECT_STREQ(THEME_OVERRIDE_KEYS[16], "tab_idle");
    EXPECT_EQ(theme_override_at(ov, 0), "0");
    EXPECT_EQ(theme_override_at(ov, 4), "4");
    EXPECT_EQ(theme_override_at(ov, 16), "16");
}

} // namespace
