// The JSON reader and its typed field accessors on any bytes.
#include <cstdint>
#include <map>

#include "base/json_reader.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace jr = kel::json_read;
    const auto json = jr::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!json) return 0;
    if (!jr::RequireObject(*json, "input")) return 0;
    for (const auto& [key, value] : json->items()) {
        std::string text;
        std::int64_t integer = 0;
        double real = 0;
        bool flag = false;
        std::map<std::string, std::string> map;
        (void)jr::Field(*json, key, text);
        (void)jr::Field(*json, key, integer);
        (void)jr::Field(*json, key, real);
        (void)jr::Field(*json, key, flag);
        (void)jr::Field(*json, key, map);
    }
    return 0;
}
