/*
 * Brings a stack up in three ways: a fresh install into a directory, an update of one already
 * installed, and a plain start. Install and update follow the same order: check the environment,
 * fetch the stack files, settle the .env, run migrations, then PrepareStart and ComposeUp. Install
 * also resolves a service selection from the downloaded catalogue and saves it as state. Update
 * and Up later read that state to start only those services. When no services are recorded, they
 * pass an empty list to compose instead.
 */
#include "platform/install.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "platform/compose.hpp"
#include "platform/compose_profiles.hpp"
#include "platform/env_file.hpp"
#include "platform/migrate.hpp"
#include "platform/minio_image.hpp"
#include "platform/new_env.hpp"
#include "platform/stack_files.hpp"
#include "platform/state.hpp"

namespace kel::platform {

namespace {

// Filters the services against the compose file, switches on their profiles, clears out
// renamed and retired containers and hands the rest to compose.
Result<std::vector<std::string>> PrepareStart(Execer& execer, const std::string& dir,
                                              const std::vector<std::string>& services) {
    // Profile activation and container cleanup work on the filtered list, not the raw one, so
    // names absent from the compose file go no further.
    std::vector<std::string> prepared = PrepareComposeServices(dir, services);
    if (auto activated = ActivateProfilesForServices(dir, prepared); !activated) return Fail(activated.error());
    StopRemovedLlamaSidecars(&execer, dir);
    StopLegacyRenamedServices(execer, dir, prepared);
    return prepared;
}

Status StartServices(Execer& execer, const std::string& dir, const std::vector<std::string>& services) {
    if (auto up = ComposeUp(execer, dir, services); !up) return Fail(up.error().Wrap("docker compose up"));
    return {};
}

Status WriteEnv(const Options& options, const PublicURLs& urls) {
    const std::string envPath = EnvPath(options.dir);
    // Secrets are generated only when no .env exists. An existing file keeps its secrets, and its
    // public URLs are rewritten only when the public host was given explicitly.
    if (!EnvFileExists(options.dir)) {
        PrintStep("Generating .env with fresh secrets");
        auto secrets = GenerateSecrets();
        if (!secrets) return Fail(secrets.error());
        if (auto written = WriteNewEnv(urls, options, std::time(nullptr), *secrets); !written) return written;
        PrintStep(".env created with mode 600");
        return {};
    }
    PrintWarning(".env already exists — leaving secrets unchanged");
    if (!options.publicHostExplicit) return {};
    PrintStep("Writing public URLs to .env (PUBLIC_HOST={})", options.publicHost);
    return UpsertPublicURLs(envPath, urls);
}

}  // namespace

Status InstallWithSelection(Execer& execer, const Options& given, const ServiceSelector& select) {
    // Defaults are filled in first, so every later step sees the same dir, tag and registry.
    const Options options = given.WithDefaults();
    const std::string& dir = options.dir;
    // Both checks run before anything touches the disk. A failing URL build also stops the install
    // before the directory is created.
    if (auto ready = CheckEnv(execer); !ready) return ready;
    auto urls = BuildPublicURLs(options);
    if (!urls) return Fail(urls.error());
    PrintStep("Installing into {} from {}", dir, options.baseURL);
    if (auto made = MakeDirs(dir, 0755); !made)
        return Fail(made.error().Wrap(fmt::format("cannot create {} (need permissions?)", dir)));
    if (auto fetched = DownloadFiles(StackFiles(), options); !fetched) return fetched;

    // The catalogue is read from the files just downloaded, so this must follow DownloadFiles.
    auto catalog = LoadCatalog(CatalogPath(dir));
    if (!catalog) return Fail(catalog.error().Wrap("selective install requires a valid catalog"));
    auto selected = select(*catalog);
    if (!selected) return Fail(selected.error());
    // An empty choice is refused before Resolve. Elsewhere in this file, an empty service list
    // means the whole stack.
    if (selected->empty()) return Fail("empty service selection");
    auto services = catalog->Resolve(*selected);
    if (!services) return Fail(services.error());

    // The .env is written only after the selection is settled, so a bad selection leaves no new
    // secrets behind.
    if (auto env = WriteEnv(options, *urls); !env) return env;
    if (auto migrated = Migrate(execer, options); !migrated) return migrated;

    // The state is filled in now, but saved only after compose succeeds.
    State state;
    state.manifestVersion = catalog->version;
    state.services = *services;
    state.tag = options.tag;
    state.registry = options.registry;
    auto prepared = PrepareStart(execer, dir, *services);
    if (!prepared) return Fail(prepared.error());
    PrintStep("Starting {} service(s): {}", prepared->size(), JoinStrings(*prepared, ", "));
    if (auto started = StartServices(execer, dir, *prepared); !started) return started;
    // Written only once the stack runs, so a failed install records nothing.
    if (auto saved = SaveState(dir, state); !saved) return Fail(saved.error().Wrap("could not write install state"));

    PrintDone(dir, true, urls->webBaseURL, urls->centrifugoWSURL);
    (void)ComposePs(execer, dir);
    // An empty public host gets the same warning as localhost.
    if (options.publicHost.empty() || options.publicHost == "localhost") {
        PrintWarning("PUBLIC_HOST=localhost: WebSocket works only if the browser is on this machine.");
        PrintWarning("For remote access: kel platform update --dir {} --public-host <IP|domain>", dir);
    }
    PrintWarning("Keep {} in a safe place — it holds every install secret.", EnvPath(dir));
    return {};
}

Status Update(Execer& execer, const Options& given) {
    Options options = given.WithDefaults();
    const std::string& dir = options.dir;
    const std::string envPath = EnvPath(dir);
    if (auto ready = CheckEnv(execer); !ready) return ready;
    if (auto installed = RequireEnvFile(dir); !installed) return installed;
    // Ports chosen at install time stay unless another value is asked for.
    for (auto [port, fallback, key] : {std::tuple{&options.clientPort, kDefaultClientPort, "CLIENT_PORT"},
                                       std::tuple{&options.centrifugoPort, kDefaultCentrifugoPort, "CENTRIFUGO_PORT"}}) {
        if (const std::string stored = EnvGet(envPath, key); *port == fallback && !stored.empty()) *port = stored;
    }
    PrintStep("Updating files in {} from {}", dir, options.baseURL);
    if (auto fetched = DownloadFiles(StackFiles(), options); !fetched) return fetched;
    if (auto image = EnsureMinioImage(execer, DepsURLFromEnv(dir)); !image)
        return Fail(image.error().Wrap("minio image"));

    // Without a new public host, the summary shows the URLs already stored in .env. These are
    // empty if the keys are absent.
    std::string web = EnvGet(envPath, "WEB_BASE_URL");
    std::string ws = EnvGet(envPath, "CENTRIFUGO_WS_URL");
    // URLs are rebuilt when the host was given explicitly or a non-empty one came through the
    // defaults. Falling back to "localhost" only affects the printed step.
    if (options.publicHostExplicit || !options.publicHost.empty()) {
        auto urls = BuildPublicURLs(options);
        if (!urls) return Fail(urls.error());
        PrintStep("Writing public URLs to .env (PUBLIC_HOST={})",
                  options.publicHost.empty() ? "localhost" : options.publicHost);
        if (auto written = UpsertPublicURLs(envPath, *urls); !written) return written;
        web = urls->webBaseURL;
        ws = urls->centrifugoWSURL;
    }
    if (auto migrated = Migrate(execer, options); !migrated) return migrated;

    std::vector<std::string> services;
    auto loaded = LoadState(dir);
    // A load error, no state, or an empty service list all fall back to starting the whole stack.
    // A load error is not reported.
    if (loaded && *loaded && !(*loaded)->services.empty()) {
        State state = **loaded;
        // Stores the names in the form loading normalised them to.
        if (auto saved = SaveState(dir, state); !saved)
            PrintWarning("could not migrate install state: {}", saved.error().message());
        services = state.services;
        PrintStep("Starting {} installed service(s)", services.size());
    } else {
        PrintStep("Starting stack");
    }
    auto prepared = PrepareStart(execer, dir, services);
    if (!prepared) return Fail(prepared.error());
    if (auto started = StartServices(execer, dir, *prepared); !started) return started;
    PrintDone(dir, false, web, ws);
    (void)ComposePs(execer, dir);
    return {};
}

Status Up(Execer& execer, const Options& given) {
    const std::string dir = given.WithDefaults().dir;
    auto loaded = LoadState(dir);
    // Up skips the download, the .env and the migrations. With no recorded services, it calls
    // ComposeUp with an empty list, just as Update does.
    if (!loaded || !*loaded || (*loaded)->services.empty()) return ComposeUp(execer, dir, {});
    auto prepared = PrepareStart(execer, dir, (*loaded)->services);
    if (!prepared) return Fail(prepared.error());
    return ComposeUp(execer, dir, *prepared);
}

void PrintDone(const std::string& dir, bool full, const std::string& web, const std::string& ws) {
    std::fputs("\n", stdout);
    PrintStep("Done. Stack is in {}", dir);
    std::string text = fmt::format("\n  UI:          {}\n  WebSocket:   {}\n\n", web, ws);
    // The file list and management commands are printed only after a fresh install. Named fmt::arg
    // values let {dir} repeat in every command line.
    if (full) {
        text += fmt::format(
            "  Files:\n"
            "    {compose}   — stack definition\n"
            "    {env}                  — config and secrets (chmod 600)\n"
            "    {postgres}/             — Postgres init scripts\n"
            "    {centrifugo}/           — Centrifugo config\n"
            "    {searxng}/               — SearXNG config\n"
            "\n"
            "  Manage:\n"
            "    kel platform upgrade --dir {dir}        # pull + recreate only installed\n"
            "    kel platform services --dir {dir}       # per-service state table\n"
            "    kel platform config show --dir {dir}\n"
            "    kel platform update --public-host <IP> --dir {dir}\n"
            "    kel platform ps --dir {dir}\n"
            "    kel platform logs -f --dir {dir}\n"
            "    kel platform down --dir {dir}\n"
            "\n",
            fmt::arg("compose", ComposePath(dir)), fmt::arg("env", EnvPath(dir)),
            fmt::arg("postgres", JoinPath({dir, "postgres"})), fmt::arg("centrifugo", JoinPath({dir, "centrifugo"})),
            fmt::arg("searxng", JoinPath({dir, "searxng"})), fmt::arg("dir", dir));
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kel::platform
