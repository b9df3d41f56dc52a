#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kel::agent {

// A frame: a JSON object with a string "type". Nested objects keep their member order.
using Frame = nlohmann::ordered_json;

// The frame as sent: compact JSON, the frame's own members in ascending byte order of
// their keys, `<` `>` `&` U+2028 U+2029 escaped, invalid UTF-8 bytes as \ufffd,
// numbers in their shortest form.
std::string EncodeFrame(const Frame& frame);

// A member's text; "" when it is absent or not a string.
std::string FrameText(const Frame& frame, const char* key);

}  // namespace kel::agent
