/*
 * Reads parsed JSON into plain fields. Parse turns text into a Json tree and shortens the
 * library's error text. Each Field overload looks up one key and writes out only when the value is
 * present, not null, and of a fitting kind; otherwise out is left as it was. A wrong kind returns
 * an error naming the key, the value's kind and the wanted kind.
 */
#include "base/json_reader.hpp"

#include <cmath>

namespace kel::json_read {

namespace {

// For example: cannot read string into field "port" of type integer.
Error WrongKind(const Json& value, std::string_view key, std::string_view want) {
    return Error("cannot read " + std::string(value.type_name()) + " into field \"" + std::string(key) + "\" of type " +
                 std::string(want));
}

// Returns null when the value is not an object, the key is absent, or its value is null; callers
// treat all three the same.
const Json* Find(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

Result<Json> Parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        std::string message = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what is wrong.
        if (const auto close = message.find("] ");
            message.starts_with("[json.exception") && close != std::string::npos) {
            message.erase(0, close + 2);
        }
        return Fail(message);
    }
}

// Null passes like an object, so an absent section is not an error.
Status RequireObject(const Json& value, std::string_view what) {
    if (value.is_object() || value.is_null()) return {};
    return Fail("cannot read " + std::string(value.type_name()) + " as " + std::string(what));
}

Status Field(const Json& object, std::string_view key, std::string& out) {
    const Json* value = Find(object, key);
    if (value == nullptr) return {};
    if (!value->is_string()) return Fail(WrongKind(*value, key, "string"));
    out = value->get<std::string>();
    return {};
}

// Whole floats are accepted too: 3.0 gives 3, while 3.5 is an error. The 9.2e18 bound keeps the
// cast inside the int64 range, whose limit is about 9.22e18.
Status Field(const Json& object, std::string_view key, std::int64_t& out) {
    const Json* value = Find(object, key);
    if (value == nullptr) return {};
    if (value->is_number_integer()) {
        out = value->get<std::int64_t>();
        return {};
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (std::trunc(number) == number && std::fabs(number) < 9.2e18) {
            out = static_cast<std::int64_t>(number);
            return {};
        }
    }
    return Fail(WrongKind(*value, key, "integer"));
}

Status Field(const Json& object, std::string_view key, double& out) {
    const Json* value = Find(object, key);
    if (value == nullptr) return {};
    if (!value->is_number()) return Fail(WrongKind(*value, key, "number"));
    out = value->get<double>();
    return {};
}

Status Field(const Json& object, std::string_view key, bool& out) {
    const Json* value = Find(object, key);
    if (value == nullptr) return {};
    if (!value->is_boolean()) return Fail(WrongKind(*value, key, "boolean"));
    out = value->get<bool>();
    return {};
}

// Entries merge into out and overwrite names already there. A null entry adds the name with an
// empty value only if it is absent, and leaves an existing value alone. A bad entry stops the loop
// after earlier entries were already written, and the error names the inner key.
Status Field(const Json& object, std::string_view key, std::map<std::string, std::string>& out) {
    const Json* value = Find(object, key);
    if (value == nullptr) return {};
    if (!value->is_object()) return Fail(WrongKind(*value, key, "object"));
    for (const auto& [name, item] : value->items()) {
        if (item.is_null()) {
            out[name];
        } else if (item.is_string()) {
            out[name] = item.get<std::string>();
        } else {
            return Fail(WrongKind(item, name, "string"));
        }
    }
    return {};
}

}  // namespace kel::json_read
