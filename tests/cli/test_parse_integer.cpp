// Integer texts and the timeout option that reads them.
#include <gtest/gtest.h>
#include <limits>

#include "cli/options.h"
#include "store/parse_integer.h"

namespace {

// The int64_t limits mark the edges the table probes: each must parse exactly, and one step past
// either must give no value.
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
constexpr int64_t MIN = std::numeric_limits<int64_t>::min();

// One row of the table: a text and what parse_integer must return, where an empty optional means
// the text is refused.
struct Int_Case {
    const char* text;
    std::optional<int64_t> want;
};

TEST(ParseInteger, Table) {
    // The rows pin the grammar: an optional sign, then a lower-case prefix or none, then digits
    // with underscores allowed anywhere as long as one digit appears. 0z10 giving 12 shows the z
    // prefix counts in twelves, and 08 giving 8 shows a leading zero alone picks no base.
    const Int_Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"-7", -7},
        {"1_000", 1000},
        {"_1_", 1},
        {"0x1e", 30},
        {"0X1e", std::nullopt}, // prefixes are lower case only
        {"0xFF", 255},
        {"-0x10", -16},
        {"0b101", 5},
        {"0o17", 15},
        {"0d19", 19},
        {"0zb", 11},
        {"0z10", 12},
        {"0x", std::nullopt}, // too short for a prefix: "x" is no decimal digit
        {"0b", std::nullopt},
        {"0b2", std::nullopt}, // digit outside the base
        {"08", 8},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"_", std::nullopt}, // no digit at all
        {"0x_", std::nullopt},
        {"-_", std::nullopt},
        {"30s", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"--1", std::nullopt},
        {"9223372036854775807", MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", MIN},
        {"-9223372036854775809", std::nullopt},
        {"0x7fffffffffffffff", MAX},
        {"0x8000000000000000", std::nullopt},
        {"-0x8000000000000000", MIN},
        {"99999999999999999999999", std::nullopt},
        {"0000000000000000000000000000001", 1},
    };
    // Streaming the quoted text names the failing row, and the quotes show stray spaces such as
    // the one in " 1".
    for (const Int_Case& c : cases)
        EXPECT_EQ(parse_integer(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseArgs, TimeoutValuesAndPartialRecord) {
    // -t reads the same integer texts, so 0x1e must come out as 30; --server is expected to set
    // listener as well as server.
    std::vector<std::string_view> args = {"--data-dir", "/d", "-t", "0x1e", "--server"};
    Options o;
    // An empty string from parse_args means every word was accepted.
    EXPECT_EQ(parse_args(args, true, o), "");
    EXPECT_EQ(o.timeout, 30);
    EXPECT_TRUE(o.server);
    EXPECT_TRUE(o.listener);
    EXPECT_EQ(o.data_dir, "/d");

    Options d;
    EXPECT_EQ(parse_args({}, true, d), "");
    EXPECT_EQ(d.timeout, LISTEN_TIMEOUT_DEFAULT);

    // The record keeps what came before the rejected word, not after.
    args = {"--config", "a", "--reset", "-t", "-5", "--paths"};
    // -5 is a well-formed integer text, yet it is refused as a timeout, so the rejection comes
    // from the option's own check and not from the parser.
    EXPECT_EQ(parse_args(args, true, o), "bad -t/--timeout value");
    EXPECT_EQ(o.config_path, "a");
    EXPECT_TRUE(o.reset_config);
    // --reset turns on both the config and conversations resets but leaves identity alone.
    EXPECT_TRUE(o.reset_conversations);
    EXPECT_FALSE(o.reset_identity);
    EXPECT_FALSE(o.paths);
    // server was set by the first parse of o and is false now, so each parse starts from a fresh
    // record instead of adding to the old one.
    EXPECT_FALSE(o.server);

    // options_destroy zeroes the timeout rather than restoring LISTEN_TIMEOUT_DEFAULT, and it
    // clears the strings and flags.
    options_destroy(o);
    EXPECT_EQ(o.timeout, 0);
    EXPECT_EQ(o.config_path, "");
    EXPECT_FALSE(o.listener);
    EXPECT_FALSE(o.reset_config);
}

} // namespace
