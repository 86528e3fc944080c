/*
 * Turns the network library's interface records into the entries shown to the user.
 * session_list_ifaces reads up to INTERFACE_READ_CAPACITY records into a stack array through
 * session_read_ifaces. It then copies each record's name, online and enabled flags and traffic
 * counters into the caller's entries, adding a kind label from iface_kind_label. That label comes
 * from substring tests on the lowercased type and name, made in a fixed order so the first match
 * wins. Nothing is kept between calls.
 */
#include "net/interfaces.h"

#include <algorithm>
#include <array>

#include "net/session.h"

namespace {

// ASCII-only lowercasing, independent of locale: bytes outside A-Z, such as UTF-8 sequences, pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

} // namespace

std::string iface_kind_label(std::string_view type, std::string_view name) {
    const std::string t = lower(type);
    const std::string m = lower(name);
    auto has = [](const std::string& s, std::string_view part) {
        return s.find(part) != std::string::npos;
    };
    // The first matching test wins, so the order sets the label: a type "tcpclient" named
    // "backbone" gives "TCP". Only the TCP, backbone and auto tests also look at the name.
    // Example: an empty type named "Auto Discovery" lowers to "auto discovery", fails the earlier
    // tests and gives "Auto".
    if (has(t, "tcp") || has(m, "tcp")) return "TCP";
    if (has(t, "udp")) return "UDP";
    if (has(t, "unix") || has(t, "backbone") || has(m, "backbone")) return "Backbone (unix)";
    if (has(t, "auto") || has(m, "auto")) return "Auto";
    if (has(t, "i2p")) return "I2P";
    if (has(t, "quic")) return "QUIC";
    if (has(t, "https")) return "HTTPS";
    if (has(t, "dns")) return "DNS";
    // An unrecognised type is shown as given, in its original case; the generic label appears only
    // when the type is empty.
    if (!type.empty()) return std::string(type);
    return "Interface";
}

std::size_t session_read_ifaces(Session& session, std::span<Rns_Interface_Info> buffer) {
    // A closed session, or one without a node, lists nothing.
    if (!session.open || !session.node) return 0;
    uint64_t count = 0;
    Rns_Status status = interface_list(session.node, buffer, count);
    // Any status other than 0 and 8 lists nothing; with either of those, the records the library
    // wrote are used.
    if (status != 0 && status != 8) return 0;
    // The library may report more interfaces than fit: 70 interfaces into 64 slots gives 64, so
    // callers never read past the span.
    return static_cast<std::size_t>(std::min<uint64_t>(count, buffer.size()));
}

std::size_t session_list_ifaces(Session& session, std::span<Interface_Entry> out) {
    std::array<Rns_Interface_Info, INTERFACE_READ_CAPACITY> records{};
    // Records beyond the caller's entries are dropped, and entries past n are left as they were.
    const std::size_t n = std::min(out.size(), session_read_ifaces(session, records));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = records[i];
        auto& e = out[i];
        e.name = std::string(interface_name(r));
        e.label = iface_kind_label(interface_type(r), interface_name(r));
        e.online = r.online != 0;
        e.enabled = r.enabled != 0;
        e.rx_bytes = r.rx_bytes;
        e.tx_bytes = r.tx_bytes;
        e.rx_packets = r.rx_packets;
        e.tx_packets = r.tx_packets;
    }
    return n;
}
