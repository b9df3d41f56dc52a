/*
 * Enables or disables one service of an installed stack and prints a status table for each
 * service. Each command checks the environment first. Enable and disable then load the catalog and
 * the install state from the install directory. Enable resolves the enlarged set through the
 * catalog and saves the state before it starts any container. Disable stops the container first
 * and saves the state last. Names are compared in the form CanonicalLLMService gives, so an old
 * and a current spelling of a service match. The table merges the state's list with the rows
 * `docker compose ps` reports.
 */
#include "platform/services.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/columns.hpp"
#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "base/strings.hpp"
#include "platform/catalog.hpp"
#include "platform/compose.hpp"
#include "platform/compose_profiles.hpp"
#include "platform/env_file.hpp"

namespace kel::platform {

namespace {


// Enable and disable cannot work without the catalog, so a load failure becomes their error. The
// status table instead loads the catalog itself and works on without one.
Result<Catalog> RequireCatalog(const std::string& dir) {
    auto catalog = LoadCatalog(CatalogPath(dir));
    if (!catalog) return Fail(catalog.error().Wrap("catalog required"));
    return catalog;
}

// Installed services that list `name` among their direct dependencies, in state order.
std::vector<std::string> InstalledDependents(const Catalog& catalog, const State& state, const std::string& name) {
    std::vector<std::string> dependents;
    for (const auto& service : state.services) {
        // A service is never counted as its own dependent, so a self-listed need cannot block its
        // own disable.
        if (CanonicalLLMService(service) == name) continue;
        const auto needs = catalog.dependencies.find(service);
        if (needs == catalog.dependencies.end()) continue;
        // Needs are canonicalised before comparing, so a dependency written under an older name
        // still blocks the disable.
        if (std::any_of(needs->second.begin(), needs->second.end(),
                        [&](const std::string& need) { return CanonicalLLMService(need) == name; })) {
            dependents.push_back(service);
        }
    }
    return dependents;
}

}  // namespace

// Both sides are canonicalised, so a request under either spelling finds an entry stored under the
// other.
bool HasService(const State& state, const std::string& name) {
    const std::string wanted = CanonicalLLMService(name);
    return std::any_of(state.services.begin(), state.services.end(),
                       [&](const std::string& service) { return CanonicalLLMService(service) == wanted; });
}

Result<std::vector<PsEntry>> PSStatus(Execer& execer, const std::string& dir) {
    // The combined stdout and stderr are what ParsePsEntries reads. On a failed run the error is
    // wrapped with the command name.
    const CapturedOutput listing = execer.CombinedOutput(dir, "docker", {"compose", "ps", "--all", "--format", "json"});
    if (listing.error) return Fail(listing.error->Wrap("docker compose ps"));
    return ParsePsEntries(listing.output);
}

Status RunEnableService(Execer& execer, const std::string& requested, const Options& given) {
    const std::string dir = given.WithDefaults().dir;
    if (auto ready = CheckEnv(execer); !ready) return ready;
    const std::string name = CanonicalLLMService(requested);
    // Dropped services are refused before the catalog or state is read, and the message points the
    // user elsewhere.
    if (IsDroppedLLMService(name)) return Fail(name + " is not installed by kel (use an Ollama provider in AI Router)");
    auto catalog = RequireCatalog(dir);
    if (!catalog) return Fail(catalog.error());
    auto loaded = LoadState(dir);
    if (!loaded) return Fail(loaded.error());
    // The load succeeded but found no file (an empty optional), so there is no install to add to.
    if (!*loaded) return Fail(fmt::format("no {} — run kel platform install first", kStateFileName));
    const State& state = **loaded;
    if (!catalog->HasService(name)) return Fail("unknown service " + GoQuote(name));
    // An already enabled service is a success that touches neither the state nor any container.
    if (HasService(state, name)) {
        PrintStep("{} is already enabled", name);
        return {};
    }
    std::vector<std::string> wanted = state.services;
    wanted.push_back(name);
    // Resolve gets the whole enlarged set, so its result carries dependencies as well. If the
    // state holds a and enabling c pulls in b, a resolved a, b, c gives toStart b, c.
    auto resolved = catalog->Resolve(wanted);
    if (!resolved) return Fail(resolved.error());
    std::vector<std::string> toStart;
    for (const auto& service : *resolved) {
        if (!HasService(state, service)) toStart.push_back(service);
    }
    // The profile gate is checked before the save, so a refused enable leaves the state file as it
    // was.
    if (const ProfileGateResult gate = ProfileGate(dir, name); gate.gated) {
        return Fail(fmt::format("service {} requires the {} profile: add 'COMPOSE_PROFILES={}' to {} first",
                                GoQuote(name), GoQuote(gate.profile), gate.profile, EnvPath(dir)));
    }
    // WithServices forms the sorted, canonical union of the old list and the resolved one.
    State updated = state.WithServices(*resolved);
    // Saved before any container is touched, so the record never lags behind the request.
    if (auto saved = SaveState(dir, updated); !saved) return saved;
    // Profile activation, the step line and `compose up` all use the list PrepareComposeServices
    // returns, not toStart itself.
    const std::vector<std::string> prepared = PrepareComposeServices(dir, toStart);
    if (auto activated = ActivateProfilesForServices(dir, prepared); !activated) return activated;
    PrintStep("Starting {}", JoinStrings(prepared, ", "));
    if (auto up = ComposeUp(execer, dir, prepared); !up) return Fail(up.error().Wrap("docker compose up"));
    // The total counts the whole resolved set, not only the services started now.
    PrintStep("{} enabled ({} service(s) total)", name, resolved->size());
    return {};
}

Status RunDisableService(Execer& execer, const std::string& requested, const Options& given) {
    const std::string dir = given.WithDefaults().dir;
    if (auto ready = CheckEnv(execer); !ready) return ready;
    const std::string name = CanonicalLLMService(requested);
    auto catalog = RequireCatalog(dir);
    if (!catalog) return Fail(catalog.error());
    auto loaded = LoadState(dir);
    if (!loaded) return Fail(loaded.error());
    // A missing state file and an absent service give the same error, which quotes the name as the
    // user typed it.
    if (!*loaded || !HasService(**loaded, name)) return Fail(requested + " is not in the install state");
    const State& state = **loaded;
    // Core membership comes from the catalog's direction for the service, not from the state.
    if (catalog->DirectionOf(name) == "core") return Fail(name + " is part of \"core\" and cannot be disabled");
    // Only installed services that name this one directly are checked; indirect needs are not
    // followed.
    if (const auto dependents = InstalledDependents(*catalog, state, name); !dependents.empty()) {
        return Fail(fmt::format("cannot disable {}: required by {}", name, JoinStrings(dependents, ", ")));
    }
    State updated = state.WithoutServices({name});
    // The state changes last: a disable cut short before it is simply run again, while
    // one cut short after it would leave the container running and the service no longer
    // in the state, out of the command's reach.
    PrintStep("Stopping {}", name);
    // `rm -sf` stops and removes the container without prompting. A failure here only warns, and
    // the state is still saved.
    const CapturedOutput removed = execer.CombinedOutput(dir, "docker", {"compose", "rm", "-sf", name});
    if (removed.error) PrintWarning("stop {} failed ({}) — state updated anyway", name, removed.error->message());
    if (auto saved = SaveState(dir, updated); !saved) return saved;
    // The count is taken from the updated list, after the removal.
    PrintStep("{} disabled ({} service(s) remain)", name, updated.services.size());
    return {};
}

// Rows come from the state list plus any service `compose ps` reports, sorted by name. A container
// row supplies the status and image, and a name without one shows as installed.
Status RunPlatformServices(Execer& execer, const Options& given, bool colorEnabled) {
    const std::string dir = given.WithDefaults().dir;
    if (auto ready = CheckEnv(execer); !ready) return ready;
    auto loaded = LoadState(dir);
    if (!loaded) return Fail(loaded.error());
    std::map<std::string, PsEntry> rows;
    // A failed status query is only a warning. The table then shows every state service as
    // installed with no image.
    if (auto status = PSStatus(execer, dir); !status) {
        PrintWarning("could not read container status: {}", status.error().message());
    } else {
        // Rows are keyed by service, so a later row for the same service replaces an earlier one.
        for (auto& row : *status) rows.insert_or_assign(row.service, std::move(row));
    }
    // With no state file, only the containers Compose reports are listed.
    std::vector<std::string> names = *loaded ? (*loaded)->services : std::vector<std::string>{};
    for (const auto& [service, row] : rows) {
        if (std::find(names.begin(), names.end(), service) == names.end()) names.push_back(service);
    }
    std::sort(names.begin(), names.end());
    // A catalog that fails to load is not an error; the direction column then shows a dash.
    const auto catalog = LoadCatalog(CatalogPath(dir));

    std::string table = "СЕРВИС\tНАПРАВЛЕНИЕ\tСТАТУС\tОБРАЗ\n";
    for (const auto& name : names) {
        const auto row = rows.find(name);
        // "running" only means a compose row exists. The row's own state (for example exited) is
        // what the status column shows.
        const bool running = row != rows.end();
        const std::string direction = catalog ? catalog->DirectionOf(name) : "—";
        table += fmt::format("{}\t{}\t{}\t{}\n", name, direction,
                             ColorState(running ? row->second.state : "installed", colorEnabled),
                             running ? row->second.image : "—");
    }
    // AlignColumns turns the tab-separated text into padded columns.
    std::string out = AlignColumns(table, 2, 2);
    // The note goes after the table, so the table still prints when no state file exists.
    if (!*loaded) out += fmt::format("\n(no {} — install with selection to track services)\n", kStateFileName);
    if (auto written = WriteStdout(out); !written) return written;
    return {};
}

}  // namespace kel::platform
