#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/large_text.hpp"
#include "runner/registry.hpp"
#include "runner/registry_scanner.hpp"

namespace kel::runner {

// Writes the pieces, in order, as a file's new contents: whole or not at all.
using WritePieces = std::function<Status(std::span<const std::string_view> pieces)>;

// A registry file's text with the place of each entry in it. Adding, changing or removing
// one entry rewrites only that entry's bytes: with thousands of instances, encoding them
// all again is most of a start's or a stop's work. The text changes only after the write
// of the new one succeeded.
class RegistryText {
public:
    RegistryText() = default;
    explicit RegistryText(LargeText text) : text_(std::move(text)) {}

    const LargeText& Text() const { return text_; }

    // Whether the entries are located: the text has the shape kel writes. Found on first use.
    bool Located();
    // Whether entries can also be edited in place: located, and spaced as kel writes it, so
    // that an entry written anew fits in among the others.
    bool Editable();

    // Lookups: nothing (or none) when the text is not located.
    std::size_t EntryCount();
    // The first entry with this ID.
    std::optional<std::size_t> Find(std::string_view id);
    std::size_t CountOf(std::string_view id);
    std::optional<RegistryEntry> EntryAt(std::size_t position);

    // Edits; each fails without writing when the text is not editable or the position is
    // not an entry's.
    Status Replace(std::size_t position, const RegistryEntry& entry, const WritePieces& write);
    // After the last entry; fails when there is none.
    Status Append(const RegistryEntry& entry, const WritePieces& write);
    // Fails when no other entry would stay.
    Status Erase(std::size_t position, const WritePieces& write);

private:
    // Writes the text with [begin, end) replaced by `insert`, then makes that change here and
    // moves the places of the entries after it.
    Status Splice(std::size_t begin, std::size_t end, std::string_view insert, const WritePieces& write);

    LargeText text_{LargePages()};
    bool looked_ = false;
    std::optional<RegistryIndex> index_;
};

}  // namespace kel::runner
