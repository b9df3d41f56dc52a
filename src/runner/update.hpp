#pragma once

#include <string>

#include "runner/outcome.hpp"
#include "runner/registry.hpp"

namespace kel::runner {

struct UpdateOutcome {
    bool alreadyLatest = false;  // the server's version is the one recorded: nothing changed
    std::string quotedID;
    std::string version;  // the server's version; may be empty
};

// `kel update`: under the instance's lock, downloads the plugin's newest executable, stops
// the runner, swaps the executable in (the old one kept as "<executable>.bak" until the
// outcome is recorded) and starts the runner again if it ran. When the new executable
// does not start, the old one is put back and started again, reported step by step; the
// failure returned has no message when the old one could not even be put back.
Outcome<UpdateOutcome> UpdateInstance(const RegistryManager& registry, const std::string& id, StepReport& steps);

}  // namespace kel::runner
