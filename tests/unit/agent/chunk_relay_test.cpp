#include "agent/chunk_relay.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace kel::agent {
namespace {

using Passed = std::vector<std::pair<std::string, bool>>;  // each chunk and its moreFollows

// Feeds reads (nullopt: nothing more to read for now) and then the end of the stream.
Passed Relay(const std::vector<std::optional<std::string>>& reads) {
    Passed passed;
    ChunkRelay relay(4, [&](std::string_view chunk, bool moreFollows) { passed.emplace_back(chunk, moreFollows); });
    for (const auto& read : reads) {
        if (!read) {
            relay.Idle();
            continue;
        }
        const std::span<char> into = relay.Buffer();
        EXPECT_LE(read->size(), into.size());
        std::memcpy(into.data(), read->data(), read->size());
        relay.Received(read->size());
    }
    relay.End();
    return passed;
}

TEST(ChunkRelay, EveryBurstEndsWithAChunkThatSaysNothingFollows) {
    const auto idle = std::nullopt;
    const struct {
        const char* name;
        std::vector<std::optional<std::string>> reads;
        Passed passed;
    } cases[] = {
        {"reads in a row form one burst", {"ab", "cd", "ef", idle}, {{"ab", true}, {"cd", true}, {"ef", false}}},
        {"each pause ends a burst", {"ab", idle, "cd", idle}, {{"ab", false}, {"cd", false}}},
        {"nothing read passes nothing", {idle, idle}, {}},
        {"the end passes on the held chunk", {"ab"}, {{"ab", false}}},
        {"a read of only a character's start adds no chunk",
         {"ab", "\xd0", idle, "\x9fz", idle},
         {{"ab", false}, {"\xd0\x9fz", false}}},
        {"joined characters survive the next join",
         {"x\xd0", "\x9fy\xd1", "\x80z", idle},
         {{"x", true}, {"\xd0\x9fy", true}, {"\xd1\x80z", false}}},
        {"the end passes on the carried bytes last", {"ab\xd0"}, {{"ab", true}, {"\xd0", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Relay(c.reads), c.passed) << c.name;
}

}  // namespace
}  // namespace kel::agent
