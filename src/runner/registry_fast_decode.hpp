#pragma once

#include <optional>
#include <string_view>

#include "runner/registry.hpp"

namespace kel::runner {

// Decodes a registry of the shape kel writes straight into its entries, without building
// a document first: a registry of thousands of instances is read by every command. Returns
// nothing for any other shape (a value of an unexpected kind, a null entry, a time that
// does not parse, bad JSON); DecodeRegistry then decides with its general rules and says
// what is wrong. Whatever it returns, DecodeRegistry's general rules give the same.
std::optional<Registry> DecodeRegistryFastPath(std::string_view text);

}  // namespace kel::runner
