// A .env as an operator may have edited it. Reading never fails on content; setting a key
// makes it read back with the new value and keeps every other key with its value.
#include <map>

#include "base/strings.hpp"
#include "fuzz_support.hpp"
#include "platform/compose_profiles.hpp"
#include "platform/env_file.hpp"
#include "platform/redact.hpp"

namespace {

std::map<std::string, std::string> AsMap(const std::vector<kel::platform::EnvPair>& pairs) {
    std::map<std::string, std::string> map;
    for (const auto& pair : pairs) map[pair.key] = pair.value;
    return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::platform;
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(24);
    const std::string value = input.ConsumeRandomLengthString(40);
    const std::string path = kel::fuzz::WriteScratchFile(".env", input.ConsumeRemainingBytesAsString());

    const auto before = EnvReadAll(path);
    FUZZ_CHECK(before.has_value());
    (void)EnvGet(path, key);
    (void)EnvValues(path, "COMPOSE_PROFILES");
    (void)EnvSecretValues(kel::fuzz::ScratchDir());

    // Keys and values as the installer writes them: a name, and a value on one line.
    const bool writable = !key.empty() && key.find_first_of("=#\n\r \t\v\f") == std::string::npos &&
                          value.find_first_of("\n\r") == std::string::npos && value == kel::TrimSpace(value);
    if (!writable) return 0;
    FUZZ_CHECK(UpsertEnv(path, key, value).has_value());
    const auto after = EnvReadAll(path);
    FUZZ_CHECK(after.has_value());
    auto expected = AsMap(*before);
    expected[key] = value;
    FUZZ_CHECK(AsMap(*after) == expected);
    FUZZ_CHECK(EnvGet(path, key) == value);

    FUZZ_CHECK(MergeComposeProfile(path, "fuzz").has_value());
    const auto merged = EnvReadAll(path);
    FUZZ_CHECK(merged.has_value());
    for (const auto& [name, text] : expected) {
        if (name != "COMPOSE_PROFILES") FUZZ_CHECK(AsMap(*merged).at(name) == text);
    }
    return 0;
}
