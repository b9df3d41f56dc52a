// The diagnostics scrubber: after scrubbing, no listed form of any secret is left in the
// text except where the marker itself helps spell one, and scrubbing a stream cut
// anywhere gives what scrubbing the whole text gives.
#include <algorithm>

#include "fuzz_support.hpp"
#include "platform/redact.hpp"

namespace {

// Whether [at, at + size) overlaps a marker the scrubber wrote.
bool OverlapsMarker(std::string_view text, std::size_t at, std::size_t size) {
    const std::string_view marker = kel::platform::kRedacted;
    const std::size_t from = at >= marker.size() ? at - marker.size() + 1 : 0;
    for (std::size_t m = text.find(marker, from); m != std::string_view::npos && m < at + size;
         m = text.find(marker, m + 1)) {
        if (m + marker.size() > at) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::platform;
    FuzzedDataProvider input(data, size);
    std::vector<std::string> secrets;
    const int count = input.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < count; ++i) secrets.push_back(input.ConsumeRandomLengthString(24));
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 8; ++i) cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::vector<SecretForm> forms = SecretForms(secrets);
    const std::string scrubbed = RedactBytes(text, forms);
    for (const SecretForm& form : forms) {
        const FormMatcher matcher(form);
        if (matcher.size() == 0) continue;
        for (std::size_t at = matcher.Find(scrubbed, 0); at != std::string::npos; at = matcher.Find(scrubbed, at + 1)) {
            FUZZ_CHECK(OverlapsMarker(scrubbed, at, matcher.size()));
        }
    }

    StreamRedactor stream(forms);
    std::string streamed;
    std::size_t at = 0;
    for (std::size_t i = 0; at < text.size(); ++i) {
        const std::size_t n = std::min(text.size() - at, cuts[i % cuts.size()] + 1);
        stream.Feed(std::string_view(text).substr(at, n), streamed);
        at += n;
    }
    stream.Finish(streamed);
    FUZZ_CHECK(streamed == scrubbed);
    return 0;
}
