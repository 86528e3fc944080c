// Listeners on a fresh bus: a temporary root holding the bus folder, HOME,
// a network configuration naming the bus, and one data folder per node.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "lxmf/identity.h"

class Listen_Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The data folder of a node, root/<name>.
    std::string data_dir(const std::string& name) const { return root + "/" + name; }
    // Makes the node's identity before it runs, so that its hashes are known.
    Lxmf_Identity make_identity(const std::string& name);
    // qel-listen with the node's data folder and the extra arguments.
    Child start_listener(const std::string& name, const std::vector<std::string>& args);
    // A test tool from the tools folder, in this test's environment.
    Child start_tool(const std::string& tool, const std::vector<std::string>& args);
    // Moves every listener's clock `seconds` past the real one, ending
    // the runs whose time is up without waiting it out.
    void advance_clock(int64_t seconds);
    // The four header lines of a listener run; a timeout of "until stopped"
    // is the server run without end.
    std::string header(const std::string& name, const std::string& timeout) const;

    std::string root;
    std::string bus;
    std::string rns_config;
};

// "  [kind] name hash cost=C hops=1\n" as the listener prints a peer, the
// name already padded.
std::string peer_line(const std::string& kind, const std::string& padded_name, const Hash& hash,
                      const std::string& cost = "-");
// The counts line.
std::string counts_line(int lxmf, int nodes, int pn, int other);
