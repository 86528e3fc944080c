// What a bus's keys file holds, for the tests of programs that write it.
#pragma once

#include <string>

// How many of the file's records are for the destination (32 hex digits).
long key_file_records_for(const std::string& keys_file, const std::string& destination_hex);
