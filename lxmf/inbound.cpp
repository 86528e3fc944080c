/*
 * Builds the two byte sequences that an opportunistic delivery might parse as, then unpacks the
 * message from whichever one parses first. The sender may have left out the destination hash, so
 * the form with the own hash put in front is tried first.
 */
#include "lxmf/inbound.h"

Opportunistic_Candidates opportunistic_candidates(const Hash& own_delivery_hash,
                                                  std::span<const uint8_t> data) {
    Opportunistic_Candidates out;
    if (data.empty()) return out;
    out.with_hash.assign(own_delivery_hash.begin(), own_delivery_hash.end());
    out.with_hash.insert(out.with_hash.end(), data.begin(), data.end());
    // A view into the caller's data, so the candidates must not outlive `data`.
    out.as_given = data;
    return out;
}

bool unpack_opportunistic(const Hash& own_delivery_hash, std::span<const uint8_t> data,
                          Lxmf_Message& out) {
    out = Lxmf_Message{};
    if (data.empty()) return false;
    Opportunistic_Candidates candidates = opportunistic_candidates(own_delivery_hash, data);
    // Short-circuiting means the data as given is parsed only when the prefixed form fails; each
    // message_unpack call resets `out` first.
    return message_unpack(candidates.with_hash, Opportunistic, out) ||
           message_unpack(candidates.as_given, Opportunistic, out);
}
