#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kel::agent {

// A frame: a JSON object with a string "type". Nested objects keep their member order.
using Frame = nlohmann::ordered_json;

// The frame as sent: compact JSON, the frame's own members in ascending byte order of
// their keys, `<` `>` `&` U+2028 U+2029 escaped, invalid UTF-8 bytes as \ufffd,
// numbers in their shortest form.
std::string EncodeFrame(const Frame& frame);
// The "terminal_output" frame of one chunk, as EncodeFrame writes it, without building a
// Frame: a busy terminal sends tens of thousands of them.
std::string EncodeTerminalOutput(std::string_view sessionId, std::string_view data);

// A member's text; "" when it is absent or not a string.
std::string FrameText(const Frame& frame, const char* key);
// The same, moved out of the frame (the member is left empty).
std::string TakeFrameText(Frame& frame, const char* key);

// A received message as a frame, or a discarded value when it is not JSON. A large
// message costs no copy of its longest string member: that member takes over the
// message's own storage.
Frame ParseFrame(std::string text);

// The large-message path of ParseFrame, whatever the message's size. It must give what
// the general parser gives for every text; the frame fuzzer holds it to that.
Frame ParseLargeFrame(std::string text);

}  // namespace kel::agent
