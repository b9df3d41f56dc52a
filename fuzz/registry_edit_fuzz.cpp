// Editing one entry of a registry text in place: every edit of a text kel could write gives
// the entries a whole rewrite would hold, and for a text exactly as kel writes it, the
// same bytes.
#include "fuzz_support.hpp"
#include "runner/registry.hpp"
#include "runner/registry_scanner.hpp"
#include "runner/registry_text.hpp"

namespace {

using namespace kel;
using namespace kel::runner;

void CheckEdit(const Registry& before, std::string_view text, bool canonical,
               const std::function<Status(Registry&, RegistryText&, const WritePieces&)>& edit) {
    RegistryText located(LargeText(text, LargePages()));
    FUZZ_CHECK(located.Editable());
    Registry expected = before;
    std::string written;
    const WritePieces write = [&](std::span<const std::string_view> pieces) -> Status {
        for (std::string_view piece : pieces) written += piece;
        return {};
    };
    FUZZ_CHECK(edit(expected, located, write).has_value());
    FUZZ_CHECK(std::string_view(located.Text()) == written);
    const auto decoded = DecodeRegistry(written);
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(decoded->version == expected.version);
    FUZZ_CHECK(decoded->instances == expected.instances);
    if (canonical) FUZZ_CHECK(written == EncodeRegistry(expected));
    // The places moved with the text. An escape beyond ASCII is written as UTF-8, which the
    // scanner leaves to the general decoder: then only the decoding above holds.
    RegistryText again(LargeText(written, LargePages()));
    if (!again.Located()) return;
    FUZZ_CHECK(again.Editable());
    FUZZ_CHECK(again.EntryCount() == located.EntryCount());
    for (std::size_t i = 0; i < located.EntryCount(); ++i) FUZZ_CHECK(located.EntryAt(i) == again.EntryAt(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto index = IndexRegistry(text);
    const auto fast = DecodeRegistryFastPath(text);
    FUZZ_CHECK(index.has_value() == fast.has_value());
    if (!index) return 0;
    FUZZ_CHECK(index->entries.size() == fast->instances.size());
    for (std::size_t i = 0; i < index->entries.size(); ++i) {
        FUZZ_CHECK(index->entries[i].instanceId == fast->instances[i].instanceId);
        FUZZ_CHECK(DecodeEntryAt(text, index->entries[i]) == fast->instances[i]);
    }
    if (!index->writtenLayout) return 0;
    const bool canonical = text == EncodeRegistry(*fast);
    const std::size_t count = fast->instances.size();
    for (const std::size_t position : {std::size_t{0}, count / 2, count - 1}) {
        if (position >= count) continue;
        CheckEdit(*fast, text, canonical, [&](Registry& registry, RegistryText& located, const WritePieces& write) {
            RegistryEntry& entry = registry.instances[position];
            entry.pid = entry.pid == 0 ? 4242 : 0;
            entry.state = entry.pid == 0 ? kStateStopped : kStateRunning;
            entry.config = Settings{{"token", "<&>\x01" + entry.instanceId}};
            return located.Replace(position, entry, write);
        });
        if (count > 1) {
            CheckEdit(*fast, text, canonical, [&](Registry& registry, RegistryText& located, const WritePieces& write) {
                registry.instances.erase(registry.instances.begin() + static_cast<std::ptrdiff_t>(position));
                return located.Erase(position, write);
            });
        }
    }
    if (count > 0) {
        CheckEdit(*fast, text, canonical, [&](Registry& registry, RegistryText& located, const WritePieces& write) {
            RegistryEntry added = registry.instances.back();
            added.instanceId += "-copy";
            registry.instances.push_back(added);
            return located.Append(added, write);
        });
    }
    return 0;
}
