// A shell's output cut into reads anywhere: what the UTF-8 carry and the chunk relay pass
// on is every byte that went in, in order, and no character is cut between chunks.
#include <cstring>

#include "agent/chunk_relay.hpp"
#include "agent/utf8_carry.hpp"
#include "fuzz_support.hpp"

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::agent;
    FuzzedDataProvider input(data, size);
    const std::size_t readSize = input.ConsumeIntegralInRange<std::size_t>(1, 64);
    std::vector<std::size_t> cuts;
    for (int i = 0; i < 32 && input.remaining_bytes() > 0; ++i) {
        cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 2 * readSize));
    }
    const std::string stream = input.ConsumeRemainingBytesAsString();

    // The carry alone.
    Utf8Carry carry;
    std::string carried;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t n = std::min(stream.size() - at,
                                       cuts.empty() ? stream.size() : std::max<std::size_t>(1, cuts[i % cuts.size()]));
        carried += carry.Take(std::string_view(stream).substr(at, n));
        at += n;
        if (cuts.empty()) break;
    }
    carried += carry.Flush();
    FUZZ_CHECK(carried == stream);

    // The relay, as the terminal's reader drives it: reads of any length up to the buffer,
    // with idle moments between some of them.
    std::string relayed;
    bool lastSaidMore = false;
    bool cutCharacter = false;
    ChunkRelay relay(readSize, [&](std::string_view chunk, bool moreFollows) {
        if (!relayed.empty() && !chunk.empty() && IsContinuation(chunk.front()) && IncompleteTailLength(relayed) > 0) {
            cutCharacter = true;
        }
        relayed.append(chunk);
        lastSaidMore = moreFollows;
    });
    at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::span<char> buffer = relay.Buffer();
        FUZZ_CHECK(buffer.size() == readSize);
        const std::size_t wanted = cuts.empty() ? readSize : cuts[i % cuts.size()];
        const std::size_t n = std::min({stream.size() - at, buffer.size(), wanted});
        if (n == 0) {
            relay.Idle();
            if (cuts.empty() || i > stream.size() + cuts.size()) break;
            continue;
        }
        std::memcpy(buffer.data(), stream.data() + at, n);
        relay.Received(n);
        at += n;
    }
    relay.End();
    FUZZ_CHECK(relayed.size() <= stream.size());
    FUZZ_CHECK(relayed == stream.substr(0, at));
    FUZZ_CHECK(!cutCharacter);
    // The end of the stream ends the burst.
    if (!relayed.empty()) FUZZ_CHECK(!lastSaidMore);
    return 0;
}
