// Reads any input as the configuration file. Once written, a configuration must
// read back to the same one; setting the Reticulum configuration's hops line from
// any text, then setting it again, changes nothing the second time.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/temp_dir.h"
#include "store/config.h"
#include "store/config_load.h"

namespace {

// Loads the text as the configuration file into a configuration with no values set.
Config load_text(std::string_view text) {
    Config config;
    config.data_dir = fuzz_temp_dir();
    config.config_path = fuzz_temp_dir() + "/config";
    fuzz_write_file(config.config_path, text);
    if (!config_load(config)) abort();
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Config first = load_text(input);
    // The writer turns control bytes into spaces, which the reader trims at the
    // ends of a value, so the first written file may differ from the input's
    // values; from then on, reading and writing must agree.
    std::string written = config_file_text(load_text(config_file_text(first)));
    if (config_file_text(load_text(written)) != written) abort();

    bool hops = first.obfuscate_hops;
    std::string rns = rns_config_with_local_hops_delta(input, hops);
    if (rns_config_with_local_hops_delta(rns, hops) != rns) abort();
    if (rns_config_with_local_hops_delta(rns_config_with_local_hops_delta(rns, !hops), hops) != rns)
        abort();
    return 0;
}
