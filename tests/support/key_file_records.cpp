/*
 * Counts the keys file's 90-byte records whose first 16 bytes, written as lowercase hex, equal the
 * given destination.
 */
#include "support/key_file_records.h"

#include <cstddef>

#include "support/test_env.h"

namespace {

constexpr std::size_t RECORD = 90; // destination 16, name hash 10, public key 64

} // namespace

long key_file_records_for(const std::string& keys_file, const std::string& destination_hex) {
    static const char digits[] = "0123456789abcdef";
    const std::string file = file_text(keys_file);
    long count = 0;
    // Trailing bytes short of a whole record are skipped, so a 185-byte file is read as two
    // records.
    for (std::size_t at = 0; at + RECORD <= file.size(); at += RECORD) {
        std::string hex;
        for (std::size_t i = 0; i < 16; i++) {
            const auto byte = static_cast<unsigned char>(file[at + i]);
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        // Uppercase hex never matches, since digits holds only lowercase.
        count += hex == destination_hex;
    }
    return count;
}
