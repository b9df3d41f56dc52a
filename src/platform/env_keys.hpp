#pragma once

#include <string>
#include <vector>

#include "platform/env_file.hpp"

namespace kel::platform {

// The canonical default keys of a platform `.env` (43).
const std::vector<std::string>& DefaultEnvKeys();

struct EnvDrift {
    std::vector<std::string> missing;  // default keys the file lacks
    std::vector<std::string> extra;    // keys of the file outside the defaults
};

// Both lists sorted; a key with an empty value counts as present.
EnvDrift EnvDiff(const std::vector<EnvPair>& pairs, const std::vector<std::string>& defaults);

}  // namespace kel::platform
