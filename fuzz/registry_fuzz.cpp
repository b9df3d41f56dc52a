// The registry decoder: any bytes decode or fail cleanly, and a decoded registry written
// out again decodes to the same entries (nothing is lost or changed by a rewrite).
#include "fuzz_support.hpp"
#include "runner/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::runner;
    const auto decoded = DecodeRegistry(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    const std::string encoded = EncodeRegistry(*decoded);
    const auto again = DecodeRegistry(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->version == decoded->version);
    FUZZ_CHECK(again->instances == decoded->instances);
    FUZZ_CHECK(EncodeRegistry(*again) == encoded);
    return 0;
}
