// What `docker compose ps --format json` prints, and the install state file: any bytes
// decode or are refused without fault.
#include "fuzz_support.hpp"
#include "platform/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::platform;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)ParseComposePS(text);
    (void)ParsePsEntries(text);
    kel::fuzz::WriteScratchFile(".kel-state.json", text);
    const auto state = LoadState(kel::fuzz::ScratchDir());
    if (state && *state) {
        // A state that loads is written back as one that loads the same.
        kel::fuzz::WriteScratchFile(".kel-state.json", EncodeState(**state));
        const auto again = LoadState(kel::fuzz::ScratchDir());
        FUZZ_CHECK(again && *again && **again == **state);
    }
    return 0;
}
