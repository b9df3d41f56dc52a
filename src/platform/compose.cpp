/*
 * Runs docker compose commands through an Execer, checks that docker is usable, and removes
 * containers left under former or retired service names. ComposeUp and ComposeUpQuiet both go
 * through ComposeUpWithRetry, which calls ComposeUpOnce and repeats it with --force-recreate only
 * when the failure text passes IsStaleNetworkErr. Streamed runs return the Stream status as is,
 * while quiet runs capture the combined output and fold it into the error message. WithReadyDocker
 * runs CheckEnv on a fresh RealExecer and then hands that same executor to the operation.
 */
#include "platform/compose.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/console.hpp"
#include "base/strings.hpp"

namespace kel::platform {

namespace {

// Each pair is current name, then former name; the former one's containers are removed only when
// the current name is among the requested services.
constexpr std::array<std::pair<const char*, const char*>, 1> kRenamedServices{{{"velkarin_web", "velkarin-web"}}};
// StopRemovedLlamaSidecars removes these services' containers no matter which services are being
// started.
constexpr std::array<const char*, 4> kRetiredSidecars{"llama-planner", "llama-diagram", "llama-fill", "llama-server"};

// Formats a service list for error text, e.g. {"api","web"} gives "[api web]" and an empty list
// gives "[]".
std::string JoinServices(const std::vector<std::string>& services) {
    std::string out = "[";
    for (std::size_t i = 0; i < services.size(); ++i) out += (i ? " " : "") + services[i];
    return out + "]";
}

// In quiet mode the captured output follows the error message on its own line, so the failure
// carries compose's own explanation.
Status ComposeUpOnce(Execer& execer, const std::string& dir, bool stream, bool forceRecreate,
                     const std::vector<std::string>& services) {
    std::vector<std::string> args{"compose", "up", "-d", "--remove-orphans"};
    if (forceRecreate) args.emplace_back("--force-recreate");
    args.insert(args.end(), services.begin(), services.end());
    if (stream) return execer.Stream(dir, "docker", args);
    CapturedOutput run = execer.CombinedOutput(dir, "docker", args);
    if (!run.error) return {};
    return Fail("docker compose up " + JoinServices(services) + ": " + run.error->message() + "\n" + run.output);
}

Status ComposeUpWithRetry(Execer& execer, const std::string& dir, bool stream,
                          const std::vector<std::string>& services) {
    Status first = ComposeUpOnce(execer, dir, stream, false, services);
    // A success, or any failure other than the stale-network one, returns the first result;
    // otherwise the recreate attempt's status replaces the first one entirely.
    if (first || !IsStaleNetworkErr(first.error())) return first;
    PrintWarning("compose network is stale — recreating containers");
    return ComposeUpOnce(execer, dir, stream, true, services);
}

}  // namespace

// The match ignores case and word order, e.g. "Network abc123 Not Found" matches, while a message
// with only "not found" does not.
bool IsStaleNetworkErr(const Error& error) {
    const std::string text = ToLower(error.message());
    return text.find("network") != std::string::npos && text.find("not found") != std::string::npos;
}

// The checks stop at the first failure, so a missing binary is reported before the plugin or the
// daemon; the outputs are discarded and only their errors count.
Status CheckEnv(Execer& execer) {
    if (!execer.LookPath("docker")) return Fail("docker is required but was not found in PATH");
    if (execer.CombinedOutput("", "docker", {"compose", "version"}).error) {
        return Fail("docker compose v2 plugin is required");
    }
    if (execer.CombinedOutput("", "docker", {"info"}).error) {
        return Fail("docker daemon is unavailable (no permission or not running)");
    }
    return {};
}

Status WithReadyDocker(const Options& options, const std::function<Status(Execer&, const Options&)>& operation) {
    RealExecer execer;
    if (auto ready = CheckEnv(execer); !ready) return ready;
    return operation(execer, options);
}

Status ComposeUp(Execer& execer, const std::string& dir, const std::vector<std::string>& services) {
    return ComposeUpWithRetry(execer, dir, true, services);
}

Status ComposeUpQuiet(Execer& execer, const std::string& dir, const std::vector<std::string>& services) {
    return ComposeUpWithRetry(execer, dir, false, services);
}

void StopLegacyRenamedServices(Execer& execer, const std::string& dir, const std::vector<std::string>& services) {
    // The rm result is ignored, so a former name with no containers is not an error.
    for (const auto& [current, former] : kRenamedServices) {
        if (std::find(services.begin(), services.end(), current) != services.end()) {
            (void)execer.CombinedOutput(dir, "docker", {"compose", "rm", "-sf", former});
        }
    }
}

void StopRemovedLlamaSidecars(Execer* execer, const std::string& dir) {
    // A null execer makes this a no-op; each rm result is discarded.
    if (execer == nullptr) return;
    for (const char* sidecar : kRetiredSidecars)
        (void)execer->CombinedOutput(dir, "docker", {"compose", "rm", "-sf", sidecar});
}

Status ComposeLogs(Execer& execer, const std::string& dir, bool follow, const std::string& tail,
                   const std::string& since, const std::vector<std::string>& services) {
    std::vector<std::string> args{"compose", "logs"};
    if (follow) args.emplace_back("-f");
    // An empty tail or since leaves that flag out entirely.
    if (!tail.empty()) args.insert(args.end(), {"--tail", tail});
    if (!since.empty()) args.insert(args.end(), {"--since", since});
    args.insert(args.end(), services.begin(), services.end());
    return execer.Stream(dir, "docker", args);
}

Status ComposePs(Execer& execer, const std::string& dir) { return execer.Stream(dir, "docker", {"compose", "ps"}); }

Status ComposeDown(Execer& execer, const std::string& dir, bool volumes) {
    std::vector<std::string> args{"compose", "down"};
    // With volumes set, -v also removes the project's volumes.
    if (volumes) args.emplace_back("-v");
    return execer.Stream(dir, "docker", args);
}

}  // namespace kel::platform
