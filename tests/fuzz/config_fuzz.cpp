// Parses arbitrary bytes as the configuration file. A configuration that parses must serialize
// and parse again to the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/app_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = bc::parse_config(text);
    if (!config)
        return 0;
    auto again = bc::parse_config(bc::serialize_config(*config));
    if (!again || !(*again == *config))
        std::abort();
    (void)bc::api_port(*config);
    (void)bc::listen_address(*config);
    return 0;
}
