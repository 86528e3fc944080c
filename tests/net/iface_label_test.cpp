/*
 * Checks iface_kind_label against a table: a known type decides the label whatever the name says,
 * some words in the name decide it when the type is empty, an unknown type comes back unchanged,
 * and with nothing to go on the label is "Interface".
 */
#include <gtest/gtest.h>

#include "net/interfaces.h"

namespace {

TEST(IfaceKindLabel, TypeFirstThenSomeNames) {
    struct Case {
        const char* type;
        const char* name;
        const char* label;
    } cases[] = {
        {"TCPClientInterface", "anything", "TCP"},
        {"", "my tcp link", "TCP"},
        {"UDPInterface", "", "UDP"},
        {"UnixBus", "Local Bus", "Backbone (unix)"},
        {"", "My Backbone", "Backbone (unix)"},
        {"BackboneInterface", "", "Backbone (unix)"},
        {"AutoInterface", "", "Auto"},
        {"", "autoconnect", "Auto"},
        {"I2PInterface", "", "I2P"},
        {"", "i2p-link", "Interface"},
        {"QUICInterface", "", "QUIC"},
        {"HTTPSInterface", "", "HTTPS"},
        {"DNSInterface", "", "DNS"},
        {"SerialInterface", "", "SerialInterface"},
        {"", "", "Interface"},
    };
    // The streamed type and name tell which row of the table failed.
    for (const auto& c : cases)
        EXPECT_EQ(iface_kind_label(c.type, c.name), c.label) << c.type << "/" << c.name;
}

} // namespace
