#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/registry.hpp"

namespace kel::runner {

// Decodes a registry of the shape kel writes straight into its entries, without building
// a document first: a registry of thousands of instances is read by every command. Returns
// nothing for any other shape (a value of an unexpected kind, a null entry, a time that
// does not parse, bad JSON); DecodeRegistry then decides with its general rules and says
// what is wrong. Whatever it returns, DecodeRegistry's general rules give the same.
std::optional<Registry> DecodeRegistryFastPath(std::string_view text);

// Where one entry's object lies in the registry text, and whose it is.
struct EntryPlace {
    std::size_t begin = 0;  // its `{`
    std::size_t end = 0;    // just past its `}`
    std::string instanceId;
};

// The entries of a registry text, located without decoding them all.
struct RegistryIndex {
    std::vector<EntryPlace> entries;
    // Every space between tokens is the one EncodeRegistry writes (two-space indent, one
    // value per line), so an entry written by it fits in among the others.
    bool writtenLayout = false;
};

// Checks the whole text as DecodeRegistryFastPath does and locates its entries; nothing
// for a text that path would not take.
std::optional<RegistryIndex> IndexRegistry(std::string_view text);
// The entry at `place` of a text that IndexRegistry took (nothing when `place` is not one of its).
std::optional<RegistryEntry> DecodeEntryAt(std::string_view text, const EntryPlace& place);

}  // namespace kel::runner
