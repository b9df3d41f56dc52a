#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

// Reading JSON into plain records with the forgiving rules the program's files use:
// unknown keys are ignored, missing keys and null values leave the field's zero value,
// and a value of the wrong kind is an error naming the key.
namespace kel::json_read {

using Json = nlohmann::json;

Result<Json> Parse(std::string_view text);

Status Field(const Json& object, std::string_view key, std::string& out);
Status Field(const Json& object, std::string_view key, std::int64_t& out);
Status Field(const Json& object, std::string_view key, double& out);
Status Field(const Json& object, std::string_view key, bool& out);
Status Field(const Json& object, std::string_view key, std::map<std::string, std::string>& out);

// Requires an object (or null); any other kind is an error.
Status RequireObject(const Json& value, std::string_view what);

}  // namespace kel::json_read
