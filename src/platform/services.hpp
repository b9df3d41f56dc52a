#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"
#include "platform/state.hpp"

// Changing the installed set one service at a time, and the per-service status table.
namespace kel::platform {

// Adds the service and what it needs to the state, then starts those not yet installed.
Status RunEnableService(Execer& execer, const std::string& name, const Options& options);
// Removes the service from the state and its container; refused for core services and
// services another installed one needs.
Status RunDisableService(Execer& execer, const std::string& name, const Options& options);
// Direction, container status and image per installed or running service.
Status RunPlatformServices(Execer& execer, const Options& options, bool colorEnabled);

// The rows of `docker compose ps --all --format json` in `dir`.
Result<std::vector<PsEntry>> PSStatus(Execer& execer, const std::string& dir);

bool HasService(const State& state, const std::string& name);

}  // namespace kel::platform
