// The large-message path must agree with the general parser on every text.
#include "agent/frames.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kel::agent::Frame general = kel::agent::Frame::parse(text, nullptr, false);
    const kel::agent::Frame fast = kel::agent::ParseLargeFrame(text);
    FUZZ_CHECK(fast.is_discarded() == general.is_discarded());
    if (!general.is_discarded()) FUZZ_CHECK(fast == general);
    return 0;
}
