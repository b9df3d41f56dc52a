#include "agent/frames.hpp"

#include <algorithm>
#include <vector>

#include "base/json_writer.hpp"

namespace kel::agent {

namespace {

void WriteValue(JsonWriter& out, const Frame& value, bool sortKeys) {
    switch (value.type()) {
        case Frame::value_t::object: {
            std::vector<const std::string*> keys;
            for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
            if (sortKeys) std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
            out.BeginObject();
            for (const std::string* key : keys) {
                out.Key(*key);
                WriteValue(out, value.at(*key), false);
            }
            out.EndObject();
            break;
        }
        case Frame::value_t::array:
            out.BeginArray();
            for (const auto& item : value) WriteValue(out, item, false);
            out.EndArray();
            break;
        case Frame::value_t::string: out.String(value.get_ref<const std::string&>()); break;
        case Frame::value_t::boolean: out.Bool(value.get<bool>()); break;
        case Frame::value_t::number_integer: out.Int(value.get<std::int64_t>()); break;
        case Frame::value_t::number_unsigned: out.Unsigned(value.get<std::uint64_t>()); break;
        case Frame::value_t::number_float: out.Number(value.get<double>()); break;
        default: out.Null(); break;
    }
}

}  // namespace

std::string EncodeTerminalOutput(std::string_view sessionId, std::string_view data) {
    std::string out;
    // Room for the escapes of ordinary output too (each line end doubles), so the text is
    // not copied again while it is written.
    out.reserve(data.size() + data.size() / 4 + sessionId.size() + 64);
    out += R"({"data":)";
    AppendJsonQuoted(out, data);
    out += R"(,"session_id":)";
    AppendJsonQuoted(out, sessionId);
    out += R"(,"type":"terminal_output"})";
    return out;
}

std::string FrameText(const Frame& frame, const char* key) {
    const auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string TakeFrameText(Frame& frame, const char* key) {
    const auto it = frame.find(key);
    return it != frame.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : "";
}

std::string EncodeFrame(const Frame& frame) {
    JsonWriter out;
    WriteValue(out, frame, true);
    return out.Text();
}

}  // namespace kel::agent
