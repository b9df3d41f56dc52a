/*
 * Upgrades an installed stack: pulls new images for the chosen services, finds those whose image
 * changed, recreates them and their direct dependents, runs migrations and records the new state.
 * It can also roll TAG back to the previous tag the state records. Upgrade runs the steps in
 * order: load the catalog and state, select services, offer catalog services not yet installed,
 * prepare the list and activate profiles, compare image IDs around a pull, confirm, and recreate.
 * A check request stops after the report. Prompts go through the LineReader and are skipped under
 * the yes flag. The state is saved only after containers are up and migrations succeed.
 */
#include "platform/upgrade.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/strings.hpp"
#include "platform/ask_line.hpp"
#include "platform/compose.hpp"
#include "platform/compose_profiles.hpp"
#include "platform/env_file.hpp"
#include "platform/catalog.hpp"
#include "platform/migrate.hpp"
#include "platform/state.hpp"

namespace kel::platform {

namespace {

// A linear search; the lists here hold one entry per service, so order matters more than speed.
bool Contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// The base arguments are taken by value and the service names are appended after them.
std::vector<std::string> WithArgs(std::vector<std::string> args, const std::vector<std::string>& services) {
    args.insert(args.end(), services.begin(), services.end());
    return args;
}

// A captured compose step whose failure reads "<what>: <cause>\n<trimmed output>".
Status ComposeStep(Execer& execer, const std::string& dir, const std::string& what,
                   const std::vector<std::string>& args) {
    const CapturedOutput run = execer.CombinedOutput(dir, "docker", args);
    if (!run.error) return {};
    // The failure text joins the wrapped error with the command's trimmed output, so Docker's own
    // message reaches the user.
    return Fail(run.error->Wrap(what).message() + "\n" + TrimSpace(run.output));
}

Status PullServices(Execer& execer, const std::string& dir, const std::vector<std::string>& services) {
    // `--quiet` hides pull progress, so only the output of a failure is kept.
    return ComposeStep(execer, dir, "docker compose pull", WithArgs({"compose", "pull", "--quiet"}, services));
}

Status UpServices(Execer& execer, const std::string& dir, const std::vector<std::string>& services) {
    // `--remove-orphans` also removes containers whose services are gone from the compose file,
    // not only the named ones.
    return ComposeStep(execer, dir, "docker compose up",
                       WithArgs({"compose", "up", "-d", "--remove-orphans"}, services));
}

// The installed state, rebuilt from the running containers when the file has none.
// Compose service → image ID for every container the listing shows, whichever services
// are upgraded: one listing answers for all, and what did not change drops out in DiffIDs.
Result<std::map<std::string, std::string>> ImageIDs(Execer& execer, const std::string& dir) {
    // A failed listing is an error here; PullAndCompare turns it into a warning or into "all
    // changed".
    const CapturedOutput listing = execer.CombinedOutput(dir, "docker", {"compose", "ps", "--all", "--format", "json"});
    if (listing.error) return Fail(*listing.error);
    std::map<std::string, std::string> ids;
    for (const PsEntry& row : ParsePsEntries(listing.output)) {
        // Rows without an image cannot be inspected, so they never appear in the map.
        if (row.image.empty()) continue;
        const CapturedOutput inspect =
            execer.CombinedOutput("", "docker", {"image", "inspect", "--format", "{{.Id}}", row.image});
        if (!inspect.error) ids[row.service] = TrimSpace(inspect.output);
    }
    return ids;
}

// Services whose ID differs after the pull (or vanished), ascending.
std::vector<std::string> DiffIDs(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    // Only services in `before` can count. With before {a:1, b:2}, an after of {a:1, b:3} gives b,
    // and an after of {b:3} gives a and b.
    for (const auto& [service, id] : before) {
        const auto now = after.find(service);
        if (now == after.end() || now->second != id) changed.push_back(service);
    }
    return changed;  // a map walks in ascending order
}

// Services of `candidates`, in their order, that directly need a changed one.
std::vector<std::string> DependentsOf(const Catalog& catalog, const std::vector<std::string>& changed,
                                      const std::vector<std::string>& candidates) {
    std::vector<std::string> dependents;
    for (const auto& service : candidates) {
        // Services already changed are skipped, so no name is listed both as changed and as a
        // dependent.
        if (Contains(changed, service)) continue;
        const auto needs = catalog.dependencies.find(service);
        if (needs == catalog.dependencies.end()) continue;
        if (std::any_of(needs->second.begin(), needs->second.end(),
                        [&](const auto& need) { return Contains(changed, need); })) {
            dependents.push_back(service);
        }
    }
    return dependents;
}

// The report prints the prepared service count and then each changed service on its own line.
void PrintUpgradeReport(const std::vector<std::string>& services, const std::vector<std::string>& changed) {
    std::string text = fmt::format("\nУстановлено сервисов: {}\n", services.size());
    if (changed.empty()) {
        text += "Обновления образов: нет\n";
    } else {
        text += fmt::format("Обновления образов: {}\n", changed.size());
        for (const auto& service : changed) text += "  - " + service + "\n";
    }
    std::fputs(text.c_str(), stdout);
    // The flush gets the report out before any prompt that follows.
    std::fflush(stdout);
}

// `answered` is false when the reader gave no answer at all. Such a run is then treated like a
// refusal.
struct NewServicesAnswer {
    bool accepted = false;
    bool answered = true;
};

NewServicesAnswer OfferNewServices(const std::vector<std::string>& names, bool yes, LineReader& input) {
    // With no new services there is nothing to ask, and nothing is printed.
    if (names.empty()) return {false, true};
    std::fputs(fmt::format("В манифесте появились новые сервисы: {}\n", JoinStrings(names, ", ")).c_str(), stdout);
    if (yes) {
        std::fputs("(auto-added: --yes)\n", stdout);
        std::fflush(stdout);
        return {true, true};
    }
    auto answer = ConfirmDefaultNo(input, "Добавить их к установке?");
    // A reader that returns no answer counts as declined, and is marked as unanswered.
    if (!answer) return {false, false};
    return {*answer, true};
}

// The first occurrence of each item keeps its place, and later repeats are dropped.
std::vector<std::string> DedupePreserve(const std::vector<std::string>& items) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& item : items) {
        if (seen.insert(item).second) unique.push_back(item);
    }
    return unique;
}

Result<State> InstalledState(Execer& execer, const std::string& dir, const Catalog& catalog) {
    auto loaded = LoadState(dir);
    if (!loaded) return Fail(loaded.error());
    // A state file whose list is empty is treated like a missing one and goes to recovery.
    if (*loaded && !(*loaded)->services.empty()) return **loaded;
    PrintWarning("{} missing or empty — recovering from docker compose ps", kStateFileName);
    std::vector<std::string> recovered = RecoverInstalledServices(execer, dir);
    if (recovered.empty()) return Fail("cannot determine installed services; reinstall with 'kel platform install'");
    State state;
    // A recovered state takes the catalog version and has no tag, registry or previous tag.
    state.manifestVersion = catalog.version;
    state.services = RewriteLLMServiceNames(recovered);
    return state;
}

Result<std::vector<std::string>> SelectServices(const std::vector<std::string>& requested, const State& state) {
    // An empty request means every installed service.
    if (requested.empty()) return state.services;
    std::vector<std::string> selection, missing;
    for (const auto& name : requested) {
        const std::string canonical = CanonicalLLMService(name);
        // A requested name matches in canonical form. A name that fails is reported as typed, and
        // all failures are reported together.
        if (Contains(state.services, canonical)) {
            selection.push_back(canonical);
        } else {
            missing.push_back(name);
        }
    }
    if (!missing.empty()) {
        return Fail(fmt::format("not installed, cannot upgrade: {} (installed: {})", JoinStrings(missing, ", "),
                                JoinStrings(state.services, ", ")));
    }
    return selection;
}

// Which containers to recreate; nothing when the run stops here (its step line printed).
Result<std::optional<std::vector<std::string>>> ChooseTargets(const UpgradeRequest& request, const Catalog& catalog,
                                                              const std::vector<std::string>& prepared,
                                                              const std::vector<std::string>& changed,
                                                              const std::vector<std::string>& accepted,
                                                              LineReader& input) {
    // With no changes, the user is asked to confirm a recreate, defaulting to no, unless the yes
    // flag is set. When it is, every prepared service is recreated.
    if (changed.empty()) {
        if (!request.yes) {
            auto again = ConfirmDefaultNo(input, "No image updates detected. Recreate anyway?");
            // A missing answer here means no, so the run ends quietly instead of failing.
            if (!again || !*again) {
                PrintStep("Nothing to do");
                return std::nullopt;
            }
        }
        return prepared;
    }
    if (!request.yes) {
        auto go = ConfirmDefaultYes(input, fmt::format("Update {} service(s)?", changed.size()));
        // Unlike the no-change prompt, a reader error here fails the run.
        if (!go) return Fail(go.error());
        if (!*go) {
            PrintStep("Aborted — nothing was changed");
            return std::nullopt;
        }
    }
    // Targets come in this order: changed services, their direct dependents among the prepared
    // ones, then accepted new services that survived preparation. With changed b, prepared a, b, c
    // and c needing b, the result is b, c.
    std::vector<std::string> targets = DedupePreserve(changed);
    for (auto& name : DependentsOf(catalog, changed, prepared)) targets.push_back(std::move(name));
    for (const auto& name : accepted) {
        if (Contains(prepared, name)) targets.push_back(name);
    }
    return targets;
}

// Pulls the images of the services built by the stack and names those whose image changed.
Result<std::vector<std::string>> PullAndCompare(Execer& execer, const std::string& dir,
                                                const std::vector<std::string>& services) {
    // If the first listing fails, `before` becomes an empty map. DiffIDs then reports nothing
    // changed, since only services in `before` are checked.
    auto before = ImageIDs(execer, dir);
    if (!before) PrintWarning("could not read current image ids: {}", before.error().message());
    const std::vector<std::string> pullable = PullableServices(services);
    // The gap between the two counts is the number of outside images left unpulled.
    if (pullable.size() < services.size()) {
        PrintWarning("not pulling {} third-party image(s) (minio/postgres/nats/…)", services.size() - pullable.size());
    }
    if (!pullable.empty()) {
        PrintStep("Pulling {} installed service image(s)", pullable.size());
        // A pull failure ends the upgrade before anything is recreated.
        if (auto pulled = PullServices(execer, dir, pullable); !pulled) return Fail(pulled.error());
    }
    // A listing that fails after the pull counts every service as changed.
    const auto after = ImageIDs(execer, dir);
    using Ids = std::map<std::string, std::string>;
    // Comparing ID maps catches changed images even when Compose prints nothing about them.
    return DiffIDs(before ? *before : Ids{}, after ? *after : Ids{});
}

// Writes the recorded previous TAG back and recreates the stack with it; TAG is restored
// when the pull or the start fails.
Status RollbackTag(Execer& execer, State state, const Options& given) {
    // Rollback does not compare images. It pulls and starts every service in the state under the
    // earlier TAG.
    const Options options = given.WithDefaults();
    const std::string& dir = options.dir;
    const std::string envPath = EnvPath(dir);
    // Nothing is written when there is no recorded previous tag.
    if (state.previousTag.empty()) return Fail("no previous tag recorded — nothing to roll back to");
    const std::string current = EnvGet(envPath, "TAG");
    // The current tag is read from the .env file, not from the state.
    if (current == state.previousTag) return Fail("already running the previous tag " + GoQuote(state.previousTag));
    PrintStep("Rolling back TAG {} -> {}", current, state.previousTag);
    // TAG is written before the pull, so Compose pulls and starts the images of the previous tag.
    if (auto written = UpsertEnv(envPath, "TAG", state.previousTag); !written) return written;
    const auto restore = [&](const char* step) -> Status {
        (void)UpsertEnv(envPath, "TAG", current);
        return Fail(fmt::format("rollback {} failed; TAG restored to {}", step, current));
    };
    if (const auto pullable = PullableServices(state.services); !pullable.empty()) {
        if (!PullServices(execer, dir, pullable)) return restore("pull");
    }
    // Containers of renamed services are stopped before the up, so old and new names do not both
    // run.
    StopLegacyRenamedServices(execer, dir, state.services);
    if (!UpServices(execer, dir, state.services)) return restore("up");
    // The tags swap. With current v2 and previous v1, the state afterwards holds tag v1 and
    // previous tag v2, so a second rollback returns to v2.
    const std::string previous = state.previousTag;
    state.tag = previous;
    state.previousTag = current;
    if (auto saved = SaveState(dir, state); !saved) return Fail(saved.error().Wrap("could not update install state"));
    PrintStep("Rollback complete ({} service(s))", state.services.size());
    return {};
}

}  // namespace

// The environment, the .env file and the catalog file are checked before anything is loaded or
// changed.
Status Upgrade(const UpgradeRequest& request, Execer& execer, const Options& given, LineReader& input) {
    const Options options = given.WithDefaults();
    const std::string& dir = options.dir;
    const std::string envPath = EnvPath(dir);
    if (auto ready = CheckEnv(execer); !ready) return ready;
    if (auto installed = RequireEnvFile(dir); !installed) return installed;
    // The catalog file is checked separately, so its absence gets advice about refreshing the
    // stack files.
    if (!PathExists(CatalogPath(dir))) {
        return Fail(
            fmt::format("services.yaml not found in {} — run 'kel platform update' once to refresh stack files", dir));
    }
    auto catalog = LoadCatalog(CatalogPath(dir));
    if (!catalog) return Fail(catalog.error());
    auto state = InstalledState(execer, dir, *catalog);
    if (!state) return Fail(state.error());
    // A rollback branches off before any service selection, prompt or pull.
    if (request.rollback) return RollbackTag(execer, *state, options);

    auto selection = SelectServices(request.services, *state);
    if (!selection) return Fail(selection.error());
    std::vector<std::string> newServices;
    // New services are catalog services the installed state does not list yet.
    for (const auto& name : catalog->AllServices()) {
        if (!Contains(state->services, name)) newServices.push_back(name);
    }
    std::vector<std::string> accepted;
    // A check run never offers new services, so its report covers only what is installed.
    if (!newServices.empty() && !request.check) {
        // Accepted services join the selection, so they are pulled, compared and reported with the
        // rest.
        if (const auto offer = OfferNewServices(newServices, request.yes, input); offer.accepted && offer.answered) {
            accepted = newServices;
            selection->insert(selection->end(), accepted.begin(), accepted.end());
        }
    }

    // Profile activation, pull and compare all use the prepared list, not the raw selection.
    const std::vector<std::string> prepared = PrepareComposeServices(dir, *selection);
    if (auto activated = ActivateProfilesForServices(dir, prepared); !activated) return activated;
    auto changed = PullAndCompare(execer, dir, prepared);
    if (!changed) return Fail(changed.error());
    PrintUpgradeReport(prepared, *changed);
    // The check stops after the pull and report. Images may have been pulled, but no container is
    // recreated.
    if (request.check) {
        PrintStep("Check complete — no containers were touched");
        return {};
    }

    auto chosen = ChooseTargets(request, *catalog, prepared, *changed, accepted, input);
    if (!chosen) return Fail(chosen.error());
    // An empty optional means the user declined; the upgrade ends as a success.
    if (!*chosen) return {};
    // An empty list (everything filtered out, recreate confirmed) starts every ungated service.
    const std::vector<std::string>& targets = **chosen;

    // TAG is read before the recreate, and it is stored as both the tag and the previous tag.
    const std::string tag = EnvGet(envPath, "TAG");
    PrintStep("Recreating updated containers");
    // Removed LLM sidecars are stopped before the up, whichever services are targeted.
    StopRemovedLlamaSidecars(&execer, dir);
    StopLegacyRenamedServices(execer, dir, targets);
    if (auto up = UpServices(execer, dir, targets); !up) return up;
    // Migrations run against the recreated containers. A failure returns before the state is
    // saved.
    if (auto migrated = Migrate(execer, options); !migrated) return migrated;

    // Only the targets are merged into the state. Services that were selected but not recreated
    // stay listed from before.
    State updated = state->WithServices(targets);
    updated.manifestVersion = catalog->version;
    updated.tag = tag;
    // The tag this upgrade ran with, as stored states have always said: a rollback right after
    // an upgrade answers "already running the previous tag" instead of guessing an older one.
    updated.previousTag = tag;
    // The containers run the new images, but a state left behind would forget the
    // services this upgrade added: the operator must hear that it did not finish.
    if (auto saved = SaveState(dir, updated); !saved) return Fail(saved.error().Wrap("could not update install state"));
    PrintStep("Upgrade finished: {} service(s)", targets.size());
    return {};
}

}  // namespace kel::platform
