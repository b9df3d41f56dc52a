#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/catalog.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"

// Bringing a stack into being (install), refreshing it (update) and starting it (up).
namespace kel::platform {

// Picks the services to install from the downloaded catalogue.
using ServiceSelector = std::function<Result<std::vector<std::string>>(const Catalog&)>;

Status InstallWithSelection(Execer& execer, const Options& options, const ServiceSelector& select);
Status Update(Execer& execer, const Options& options);
Status Up(Execer& execer, const Options& options);

// The closing summary; `full` adds the files and the management commands.
void PrintDone(const std::string& dir, bool full, const std::string& web, const std::string& ws);

}  // namespace kel::platform
