#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"

// The Compose operations every platform command shares.
namespace kel::platform {

// docker on PATH, its Compose v2 plugin, and a daemon the caller may use, in that order.
Status CheckEnv(Execer& execer);

// Checks docker as CheckEnv does, then runs the operation with the real Execer.
Status WithReadyDocker(const Options& options, const std::function<Status(Execer&, const Options&)>& operation);

// `docker compose up -d --remove-orphans [services]` in `dir`, once more with
// --force-recreate when the first attempt fails on a stale network. Streamed output.
Status ComposeUp(Execer& execer, const std::string& dir, const std::vector<std::string>& services);
// The same with the output captured into the error text.
Status ComposeUpQuiet(Execer& execer, const std::string& dir, const std::vector<std::string>& services);

// Removes containers still running under a service's former name.
void StopLegacyRenamedServices(Execer& execer, const std::string& dir, const std::vector<std::string>& services);
// Removes the containers of the retired LLM sidecars.
void StopRemovedLlamaSidecars(Execer* execer, const std::string& dir);

Status ComposeLogs(Execer& execer, const std::string& dir, bool follow, const std::string& tail,
                   const std::string& since, const std::vector<std::string>& services);
Status ComposePs(Execer& execer, const std::string& dir);
Status ComposeDown(Execer& execer, const std::string& dir, bool volumes);

// Whether a compose failure is the stale-network one ("network" and "not found").
bool IsStaleNetworkErr(const Error& error);

}  // namespace kel::platform
