// The registry's fast path must agree with the general decoder on every text it accepts.
#include "fuzz_support.hpp"
#include "runner/registry.hpp"
#include "runner/registry_scanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::runner;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto fast = DecodeRegistryFastPath(text);
    if (!fast) return 0;
    const auto general = DecodeRegistryGeneral(text);
    FUZZ_CHECK(general.has_value());
    FUZZ_CHECK(general->version == fast->version);
    FUZZ_CHECK(general->instances == fast->instances);
    return 0;
}
