#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kel {

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string Base64Encode(std::string_view bytes);

// Strict decoding: the standard alphabet with the padding required; carriage returns
// and line feeds anywhere in the text are ignored.
Result<std::string> Base64Decode(std::string_view text);

// The same decoding over the text's own storage, for payloads too large to copy.
// On failure the text's contents are unspecified.
Status Base64DecodeInPlace(std::string& text);

}  // namespace kel
