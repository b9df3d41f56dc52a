// Frames from the application: any bytes parse to a frame or a discarded value, and a
// frame's text members read back without fault.
#include "agent/frames.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kel::agent::Frame frame = kel::agent::ParseFrame(text);
    if (!frame.is_object()) return 0;
    for (const char* key : {"type", "session_id", "data", "path", "content"}) {
        (void)kel::agent::FrameText(frame, key);
    }
    // What the agent writes reads back as the same values (its keys sorted, as it sends them).
    const auto encoded = nlohmann::json::parse(kel::agent::EncodeFrame(frame), nullptr, false);
    FUZZ_CHECK(!encoded.is_discarded());
    FUZZ_CHECK(encoded == nlohmann::json::parse(frame.dump()));
    (void)kel::agent::TakeFrameText(frame, "data");
    return 0;
}
