#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/line_reader.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"

// Refreshing the images of the installed services, and switching back to the previous tag.
namespace kel::platform {

struct UpgradeRequest {
    bool yes = false;
    bool check = false;
    bool rollback = false;
    std::vector<std::string> services;  // restrict to these installed services
};

// `input` answers the confirmations.
Status Upgrade(const UpgradeRequest& request, Execer& execer, const Options& options, LineReader& input);

}  // namespace kel::platform
