/*
 * Holds a registry file's text with the place of each entry, so one entry is read, replaced,
 * appended or erased by splicing its bytes. IndexRegistry locates the entries once, on first need.
 * After that, every edit goes through Splice, which hands the new text to the caller's writer and,
 * only when that write succeeds, updates the held text and shifts the later places.
 */
#include "runner/registry_text.hpp"

#include <algorithm>

namespace kel::runner {

namespace {

// What EncodeRegistry writes between two entries of the list.
std::string BetweenEntries() {
    // A comma, a newline and an entry's indent inside the list, so an appended entry matches the
    // layout EncodeRegistry writes.
    return ",\n" + std::string(static_cast<std::size_t>(kRegistryIndent) * kRegistryEntryDepth, ' ');
}
constexpr const char* kNotInPlace = "the registry entry cannot be edited in place";

}  // namespace

bool RegistryText::Located() {
    // looked_ keeps a text that could not be located from being scanned again on every call.
    if (!looked_) {
        index_ = IndexRegistry(text_);
        looked_ = true;
    }
    return index_.has_value();
}

bool RegistryText::Editable() { return Located() && index_->writtenLayout; }

std::size_t RegistryText::EntryCount() { return Located() ? index_->entries.size() : 0; }

std::optional<std::size_t> RegistryText::Find(std::string_view id) {
    if (!Located()) return std::nullopt;
    const auto& entries = index_->entries;
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const EntryPlace& place) { return place.instanceId == id; });
    if (found == entries.end()) return std::nullopt;
    return static_cast<std::size_t>(found - entries.begin());
}

std::size_t RegistryText::CountOf(std::string_view id) {
    if (!Located()) return 0;
    return static_cast<std::size_t>(std::count_if(index_->entries.begin(), index_->entries.end(),
                                                  [&](const EntryPlace& place) { return place.instanceId == id; }));
}

std::optional<RegistryEntry> RegistryText::EntryAt(std::size_t position) {
    // EntryCount locates the text first, so index_ holds a value whenever the position passes this
    // check.
    if (position >= EntryCount()) return std::nullopt;
    return DecodeEntryAt(text_, index_->entries[position]);
}

Status RegistryText::Replace(std::size_t position, const RegistryEntry& entry, const WritePieces& write) {
    if (!Editable() || position >= index_->entries.size()) return Fail(kNotInPlace);
    const std::string encoded = EncodeRegistryEntry(entry);
    EntryPlace& place = index_->entries[position];
    if (auto written = Splice(place.begin, place.end, encoded, write); !written) return written;
    // Splice skips this entry, since its begin lies before the spliced end, so its end is set
    // here: an entry at [100, 300) rewritten as 250 bytes ends at 350.
    place.end = place.begin + encoded.size();
    place.instanceId = entry.instanceId;
    return {};
}

Status RegistryText::Append(const RegistryEntry& entry, const WritePieces& write) {
    // The separator and new entry go after the last entry's end, so an empty list has no place to
    // append at.
    if (!Editable() || index_->entries.empty()) return Fail(kNotInPlace);
    const std::string separator = BetweenEntries();
    const std::string encoded = separator + EncodeRegistryEntry(entry);
    const std::size_t at = index_->entries.back().end;
    if (auto written = Splice(at, at, encoded, write); !written) return written;
    index_->entries.push_back(EntryPlace{at + separator.size(), at + encoded.size(), entry.instanceId});
    return {};
}

Status RegistryText::Erase(std::size_t position, const WritePieces& write) {
    if (!Editable() || index_->entries.size() < 2 || position >= index_->entries.size()) return Fail(kNotInPlace);
    auto& entries = index_->entries;
    // With the separator before it, or for the first entry the one after it.
    const std::size_t begin = position > 0 ? entries[position - 1].end : entries[position].begin;
    const std::size_t end = position > 0 ? entries[position].end : entries[position + 1].begin;
    if (auto written = Splice(begin, end, {}, write); !written) return written;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
    return {};
}

Status RegistryText::Splice(std::size_t begin, std::size_t end, std::string_view insert, const WritePieces& write) {
    const std::string_view text = text_;
    // The pieces view the old text, so the writer must consume them before text_ is replaced
    // below.
    const std::string_view pieces[] = {text.substr(0, begin), insert, text.substr(end)};
    if (auto written = write(pieces); !written) return written;
    text_.replace(begin, end - begin, insert);
    for (EntryPlace& place : index_->entries) {
        if (place.begin < end) continue;
        // Only places at or after the spliced end move; adding before subtracting keeps the
        // unsigned arithmetic from wrapping when the text shrinks.
        place.begin = place.begin + insert.size() - (end - begin);
        place.end = place.end + insert.size() - (end - begin);
    }
    return {};
}

}  // namespace kel::runner
