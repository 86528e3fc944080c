/*
 * Thin wrappers over the rns C destination API. Views are turned into NUL-terminated copies
 * through c_text, and spans into pointer and size pairs. Text that c_text refuses, an empty app
 * name or path, or a destination that is not 16 bytes gives Invalid_Argument before the library is
 * called. Encryption sizes its buffer with one generous guess and at most one retry at the size
 * the library reports.
 */
#include "rns/destination.h"

#include <optional>
#include <string>

Rns_Status destination_create(Rns_Node* node, Rns_Identity* identity, std::string_view app_name,
                              std::span<const std::string_view> aspects, bool inbound,
                              Rns_Destination*& out) {
    // out is null on every failure path, including a null from the library, which becomes
    // No_Object.
    out = nullptr;
    auto app = c_text(app_name);
    if (app_name.empty() || !app) return rns_status::Invalid_Argument;
    std::vector<std::string> copies;
    for (std::string_view a : aspects) {
        auto text = c_text(a);
        if (!text) return rns_status::Invalid_Argument;
        copies.push_back(std::move(*text));
    }
    std::vector<const char*> pointers;
    // Pointers are taken only once copies is complete. Growing copies moves its strings, which
    // could leave earlier c_str pointers dangling. An empty aspect list goes as a null pointer
    // with count 0.
    for (const std::string& s : copies) pointers.push_back(s.c_str());
    out = rns_destination_create(node, identity, app->c_str(),
                                 pointers.empty() ? nullptr : pointers.data(), pointers.size(),
                                 inbound ? 1 : 0);
    return out ? rns_status::Ok : rns_status::No_Object;
}

Rns_Status destination_set_proof_strategy(Rns_Destination* destination, int32_t strategy) {
    return rns_destination_set_proof_strategy(destination, strategy);
}

Rns_Status destination_announce(Rns_Destination* destination, std::span<const uint8_t> app_data) {
    return rns_destination_announce(destination, bytes_ptr(app_data), app_data.size());
}

Rns_Status destination_register_request_handler(Rns_Destination* destination,
                                                std::string_view path) {
    auto text = c_text(path);
    if (path.empty() || !text) return rns_status::Invalid_Argument;
    return rns_destination_register_request_handler(destination, text->c_str());
}

Rns_Status destination_encrypt(std::span<const uint8_t> destination,
                               std::span<const uint8_t> plaintext, std::vector<uint8_t>& out) {
    out.clear();
    if (destination.size() != 16) return rns_status::Invalid_Argument;
    // The first try allows 256 bytes of overhead.
    std::vector<uint8_t> buffer(plaintext.size() + 256);
    uint64_t length = 0;
    Rns_Status st =
        rns_destination_encrypt(destination.data(), bytes_ptr(plaintext), plaintext.size(),
                                buffer.data(), buffer.size(), &length);
    if (st == rns_status::Buffer_Too_Small) {
        // One more try with the size the library asked for.
        // A size far beyond any encryption overhead is a library fault, not a request to honour.
        if (length > plaintext.size() + 65536) return st;
        buffer.assign(length + 64, 0);
        length = 0;
        st = rns_destination_encrypt(destination.data(), bytes_ptr(plaintext), plaintext.size(),
                                     buffer.data(), buffer.size(), &length);
    }
    if (st != rns_status::Ok) return st;
    // A reported length past the buffer is refused, so the copy below never reads beyond it.
    if (length > buffer.size()) return rns_status::Buffer_Too_Small;
    out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    return rns_status::Ok;
}

void destination_destroy(Rns_Destination* destination) {
    rns_destination_destroy(destination);
}
