/*
 * Tests config_load, which reads the sectioned key = value file at config.config_path over an
 * existing Config and changes only the keys it finds and accepts. A missing file returns false and
 * leaves every field alone. Config_Load::load writes the given text to the path and then loads it,
 * so each call replaces the whole file. The last test also checks that
 * config_sync_rns_local_hops_delta refuses a file over the size limit.
 */
#include "store/config_load.h"

#include "store_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// write_file creates the data folder, which SetUp leaves absent.
class Config_Load : public Store_Test {
protected:
    bool load(std::string_view text) {
        write_file(config.config_path, text);
        return config_load(config);
    }
};

} // namespace

TEST_F(Config_Load, MissingFileLeavesConfigAlone) {
    config.display_name = "Kept";
    EXPECT_FALSE(config_load(config));
    EXPECT_EQ(config.display_name, "Kept");
}

// A key before any section is ignored, as are lines without '=', lines starting with '=', and
// lines whose first non-space character is '#' or ';'. Key and section names ignore case, values
// are trimmed, and a '#' inside a value is kept. Brackets are not trimmed inside, so "[ client ]"
// is an unknown section whose keys are skipped.
TEST_F(Config_Load, LineAndSectionRules) {
    ASSERT_TRUE(load("display_name = Before\n" // before any section: ignored
                     "[client]\n"
                     "no equals sign here\n"
                     "= leading equals\n"
                     "  # indented comment = x\n"
                     "; other comment = x\n"
                     "DiSpLaY_NaMe   =   Alice # not a comment  \n"
                     "[ client ]\n" // spaces make another section
                     "display_name = Ignored\n"
                     "[UI]\n"
                     "Theme = night\n"
                     "[unknown]\n"
                     "theme = ignored\n"));
    EXPECT_EQ(config.display_name, "Alice # not a comment");
    EXPECT_EQ(config.theme, "night");
}

// CRLF endings are handled, and NO-BREAK SPACE, IDEOGRAPHIC SPACE and EM SPACE are trimmed around
// section headers and values alike.
TEST_F(Config_Load, CarriageReturnsAndUnicodeSpaceAreTrimmed) {
    ASSERT_TRUE(load("[client]\r\ndisplay_name = Bob\r\n\xc2\xa0[ui]\xe3\x80\x80\r\ncolor = "
                     "ansi\xe2\x80\x83\r\n"));
    EXPECT_EQ(config.display_name, "Bob");
    EXPECT_EQ(config.color, "ansi");
}

TEST_F(Config_Load, BoolWordsFallBackToTheKeysDefault) {
    struct Case {
        std::string word;
        bool announce;
        bool obfuscate;
    };
    const Case cases[] = {
        {"yes", true, true},    {"On", true, true},    {"1", true, true},   {"TRUE", true, true},
        {"no", false, false},   {"off", false, false}, {"0", false, false}, {"False", false, false},
        {"maybe", true, false}, {"", true, false},
    };
    for (const Case& c : cases) {
        config.auto_announce = !c.announce;
        config.obfuscate_hops = !c.obfuscate;
        ASSERT_TRUE(load("[client]\nauto_announce = " + c.word +
                         "\n[network]\nlocal_hops_delta = " + c.word + "\n"));
        EXPECT_EQ(config.auto_announce, c.announce) << c.word;
        EXPECT_EQ(config.obfuscate_hops, c.obfuscate) << c.word;
    }
}

// The key here is announce_interval, while the written file uses announce_interval_sec (see 690),
// so both are read. Values below 30 or not numbers keep 360. For example, "0x3c" reads as hex 60
// and "1_000" as 1000.
TEST_F(Config_Load, AnnounceIntervalNeedsANumberOfAtLeast30) {
    struct Case {
        std::string value;
        int64_t expected;
    };
    const Case cases[] = {{"29", 360}, {"soon", 360}, {"30", 30}, {"0x3c", 60}, {"1_000", 1000}};
    for (const Case& c : cases) {
        config.announce_interval_sec = 360;
        ASSERT_TRUE(load("[client]\nannounce_interval = " + c.value + "\n"));
        EXPECT_EQ(config.announce_interval_sec, c.expected) << c.value;
    }
}

// "None" is neither the clearing word nor a number, so the earlier 5 survives. Lowercase "none"
// and an empty value both clear the cost, and negative numbers are accepted.
TEST_F(Config_Load, StampCost) {
    config.stamp_cost = 5;
    ASSERT_TRUE(load("[client]\nstamp_cost = None\n"));
    EXPECT_EQ(config.stamp_cost, 5); // only the exact word clears it
    ASSERT_TRUE(load("[client]\nstamp_cost = none\n"));
    EXPECT_FALSE(config.stamp_cost);
    ASSERT_TRUE(load("[client]\nstamp_cost = 8\n"));
    EXPECT_EQ(config.stamp_cost, 8);
    ASSERT_TRUE(load("[client]\nstamp_cost = -3\n"));
    EXPECT_EQ(config.stamp_cost, -3);
    ASSERT_TRUE(load("[client]\nstamp_cost =\n"));
    EXPECT_FALSE(config.stamp_cost);
}

// 32 hex digits in any case are stored, and hash_hex shows them in lowercase. "NONE" clears
// regardless of case, unlike stamp_cost. A 31-digit value also clears the previously set node
// instead of keeping it.
TEST_F(Config_Load, PropagationNode) {
    std::string upper = "000102030405060708090A0B0C0D0E0F";
    ASSERT_TRUE(load("[client]\npropagation_node = " + upper + "\n"));
    ASSERT_TRUE(config.propagation_node);
    EXPECT_EQ(hash_hex(*config.propagation_node), "000102030405060708090a0b0c0d0e0f");
    ASSERT_TRUE(load("[client]\npropagation_node = NONE\n"));
    EXPECT_FALSE(config.propagation_node);
    config_set_propagation_node(config, hash_of(1));
    ASSERT_TRUE(load("[client]\npropagation_node = " + upper.substr(1) + "\n"));
    EXPECT_FALSE(config.propagation_node);
}

// name, downloads, delivery_method, try_propagation_on_fail, colormode and theme_name are read as
// aliases of the main keys. "paper" as a send method loads as Direct.
TEST_F(Config_Load, AliasesAndMethods) {
    ASSERT_TRUE(load("[client]\nname = N\ndownloads = dl\ndelivery_method = OPP\n"
                     "try_propagation_on_fail = no\n[ui]\ncolormode = 256\ntheme_name = t\n"
                     "mouse = off\n"));
    EXPECT_EQ(config.display_name, "N");
    EXPECT_EQ(config.download_dir, "dl");
    EXPECT_EQ(config.send_method, Opportunistic);
    EXPECT_FALSE(config.try_propagation_on_send_fail);
    EXPECT_EQ(config.color, "256");
    EXPECT_EQ(config.theme, "t");
    EXPECT_FALSE(config.mouse);
    ASSERT_TRUE(load("[client]\nsend_method = paper\n"));
    EXPECT_EQ(config.send_method, Direct);
}

// An empty rns_config keeps whatever path was set before, here one from the command line.
TEST_F(Config_Load, EmptyRnsConfigKeepsThePathGiven) {
    config.rns_config = "/from/command/line";
    ASSERT_TRUE(load("[network]\nrns_config =\n"));
    EXPECT_EQ(config.rns_config, "/from/command/line");
    ASSERT_TRUE(load("[network]\nrns_config = /etc/rns\n"));
    EXPECT_EQ(config.rns_config, "/etc/rns");
}

// Theme keys ignore case. An empty value clears the earlier accent, and an unknown key is skipped.
TEST_F(Config_Load, ThemeOverrides) {
    config.theme_overrides.accent = "#111111";
    ASSERT_TRUE(load("[theme]\nbg = #000000\nTAB_IDLE = abcdef\naccent =\nnot_a_key = 1\n"));
    EXPECT_EQ(config.theme_overrides.bg, "#000000");
    EXPECT_EQ(config.theme_overrides.tab_idle, "abcdef");
    EXPECT_EQ(config.theme_overrides.accent, "");
}

// Every field config_file_text writes must load back to the same value, including the override
// table checked index by index.
TEST_F(Config_Load, ReadsBackWhatTheWriterWrote) {
    Config saved = config;
    saved.display_name = "Round Trip";
    saved.auto_announce = false;
    saved.announce_interval_sec = 45;
    saved.stamp_cost = 12;
    saved.download_dir = "/srv/dl";
    saved.try_propagation_on_send_fail = false;
    saved.send_method = Propagated;
    config_set_propagation_node(saved, hash_of(7));
    saved.rns_config = "/etc/rns/config";
    saved.obfuscate_hops = false;
    saved.color = "truecolor";
    saved.theme = "ocean";
    saved.mouse = false;
    saved.theme_overrides.accent = "#ff0000";
    saved.theme_overrides.tab_idle = "00ff00";
    ASSERT_TRUE(load(config_file_text(saved)));
    EXPECT_EQ(config.display_name, saved.display_name);
    EXPECT_EQ(config.auto_announce, saved.auto_announce);
    EXPECT_EQ(config.announce_interval_sec, saved.announce_interval_sec);
    EXPECT_EQ(config.stamp_cost, saved.stamp_cost);
    EXPECT_EQ(config.download_dir, saved.download_dir);
    EXPECT_EQ(config.try_propagation_on_send_fail, saved.try_propagation_on_send_fail);
    EXPECT_EQ(config.send_method, saved.send_method);
    EXPECT_EQ(config.propagation_node, saved.propagation_node);
    EXPECT_EQ(config.rns_config, saved.rns_config);
    EXPECT_EQ(config.obfuscate_hops, saved.obfuscate_hops);
    EXPECT_EQ(config.color, saved.color);
    EXPECT_EQ(config.theme, saved.theme);
    EXPECT_EQ(config.mouse, saved.mouse);
    for (std::size_t i = 0; i < THEME_OVERRIDE_COUNT; i++)
        EXPECT_EQ(theme_override_at(config.theme_overrides, i),
                  theme_override_at(saved.theme_overrides, i));
}

// Configuration files are read up to 1 MiB: a huge (here sparse) file is refused
// with a message instead of being read into memory, and a FIFO is never waited on.
TEST_F(Config_Load, OversizedAndSpecialFilesAreRefused) {
    // truncate makes sparse files of exact sizes. A file of exactly CONFIG_FILE_MAX_BYTES loads
    // with no problem text; one byte more is refused before anything is changed.
    write_file(config.config_path, "");
    ASSERT_EQ(truncate(config.config_path.c_str(), CONFIG_FILE_MAX_BYTES), 0);
    std::string problem;
    EXPECT_TRUE(config_load(config, &problem));
    EXPECT_EQ(problem, "");

    ASSERT_EQ(truncate(config.config_path.c_str(), CONFIG_FILE_MAX_BYTES + 1), 0);
    config.display_name = "Kept";
    EXPECT_FALSE(config_load(config, &problem));
    EXPECT_EQ(problem, config.config_path + ": larger than 1 MiB, not read");
    EXPECT_EQ(config.display_name, "Kept");

    // The Reticulum file of the write-back, at 8 GiB, is left as it was.
    std::string rns = root + "/rns";
    // An 8 GiB sparse file at the Reticulum path makes the sync return false with the same
    // message, and its size is unchanged.
    write_file(rns, "");
    ASSERT_EQ(truncate(rns.c_str(), 8ll << 30), 0);
    config.rns_config = rns;
    config.obfuscate_hops = true;
    problem.clear();
    EXPECT_FALSE(config_sync_rns_local_hops_delta(config, &problem));
    EXPECT_EQ(problem, rns + ": larger than 1 MiB, not read");
    EXPECT_EQ(std::filesystem::file_size(rns), 8ull << 30);

    // A FIFO at the config path makes load return false instead of blocking on open or read.
    std::string fifo = root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    config.config_path = fifo;
    EXPECT_FALSE(config_load(config));
}
