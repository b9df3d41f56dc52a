/*
 * Builds the diagnostics bundle. ResolveCollectServices picks the services, either from the
 * request or from saved state plus compose ps, and drops names unfit for paths and migrate
 * one-shots. Collect checks the environment and the compose file, resolves the output path and
 * makes a temporary staging directory. A Collector then stages logs, docker and host diagnostics,
 * configs and runner logs, one row per source. Collect adds manifest.json built from those rows
 * and, when .env secrets exist, a README and a scrub of every staged file. Last, the staging tree
 * is packed into the tar.gz and a summary is printed.
 */
#include "platform/collect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/rfc3339.hpp"
#include "base/strings.hpp"
#include "base/tar_gz_writer.hpp"
#include "platform/catalog.hpp"
#include "platform/compose.hpp"
#include "platform/compose_profiles.hpp"
#include "platform/env_file.hpp"
#include "platform/redact.hpp"
#include "platform/services.hpp"
#include "platform/state.hpp"

namespace kel::platform {

namespace {

// What the scrub can and cannot promise, for whoever receives the bundle.
constexpr std::string_view kRedactionNote =
    "Secret values of the install's .env were replaced by REDACTED in every file of this\n"
    "bundle: as written, and as JSON, URL, Base64, hexadecimal, shell, YAML and HTML write\n"
    "them. Not found: a secret split across two lines or wrapped by a program's output.\n"
    "Check the bundle before you share it outside your organisation.\n";

namespace fs = std::filesystem;

// Mirrors manifest.json; an empty tag or registry is left out of the JSON.
struct CollectManifest {
    std::string generatedAt;
    std::string installDir;
    std::string tag;
    std::string registry;
    std::vector<std::string> services;
    bool redacted = false;
};

// The comparison ignores case, so "ALL" also means no limit.
bool NoSinceLimit(const std::string& since) { return since.empty() || ToLower(since) == "all"; }

std::string EncodeManifest(const CollectManifest& manifest, const std::vector<CollectSource>& rows) {
    JsonWriter json(2);
    json.BeginObject();
    json.Key("generated_at").String(manifest.generatedAt);
    json.Key("install_dir").String(manifest.installDir);
    if (!manifest.tag.empty()) json.Key("tag").String(manifest.tag);
    if (!manifest.registry.empty()) json.Key("registry").String(manifest.registry);
    json.Key("services").BeginArray();
    for (const auto& service : manifest.services) json.String(service);
    json.EndArray();
    json.Key("secrets_redacted").Bool(manifest.redacted);
    json.Key("sources").BeginArray();
    for (const auto& row : rows) {
        json.BeginObject();
        json.Key("name").String(row.name);
        json.Key("status").String(row.status);
        if (!row.error.empty()) json.Key("error").String(row.error);
        // Failed and skipped rows are recorded with 0 bytes, so they carry no "bytes" key, and
        // neither does an ok source with empty output.
        if (row.bytes != 0) json.Key("bytes").Int(row.bytes);
        if (!row.duration.empty()) json.Key("duration").String(row.duration);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.Text();
}

std::string DefaultArchiveName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    // The stamp is local time to the second, so two runs in the same second get the same default
    // name.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return fmt::format("tarnwick-logs-{}.tar.gz", stamp);
}

Result<std::string> OutputPath(const std::string& requested) {
    std::error_code error;
    // A relative or empty request is resolved against the current directory.
    const fs::path absolute = fs::absolute(requested.empty() ? DefaultArchiveName() : requested, error);
    if (error) return Fail(Error(error.message(), error).Wrap("resolve output path"));
    // lexically_normal drops "." and ".." segments without touching the file system.
    std::string path = absolute.lexically_normal().string();
    // Only the parent directory is created here (0755); the archive itself is later written with
    // mode 0600.
    if (auto made = MakeDirs(DirName(path), 0755); !made) return Fail(made.error().Wrap("create output dir"));
    return path;
}

Result<std::string> CreateStagingDir() {
    auto made = CreateTempDirectory(TempDirectory(), "kel-collect-");
    if (!made) return Fail(made.error().Wrap("create staging dir"));
    return made;
}

// Staged entries in lexical order of their relative paths, the root left out.
std::vector<std::string> StagedEntries(const std::string& stagingDir, std::error_code& error) {
    std::vector<std::string> entries;
    // On an iteration error the loop stops and leaves the error in `error`; names gathered so far
    // are still returned, and callers report the error after using them.
    for (fs::recursive_directory_iterator walk(stagingDir, error), end; !error && walk != end; walk.increment(error)) {
        entries.push_back(walk->path().lexically_relative(stagingDir).generic_string());
    }
    // Sorting makes the archive order repeatable and puts each directory before its contents,
    // because "a" sorts before "a/b".
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every regular file of the staging directory, each scrubbed in one streaming pass. The
// list is taken first, so the scrub's own temporary files are never visited.
Status ScrubStaged(const std::string& stagingDir, const std::vector<SecretForm>& forms) {
    std::error_code walkError;
    for (const auto& relative : StagedEntries(stagingDir, walkError)) {
        const std::string path = JoinPath({stagingDir, relative});
        struct stat info {};
        // lstat means symbolic links are skipped rather than followed, and directories are skipped
        // as well.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (auto scrubbed = ScrubFile(path, forms); !scrubbed) return Fail(scrubbed.error());
    }
    if (walkError) return Fail(Error(walkError.message(), walkError));
    return {};
}

Status PackStaged(const std::string& stagingDir, int fd) {
    auto writer = TarGzWriter::Open(fd);
    if (!writer) return Fail(writer.error());
    std::error_code walkError;
    for (const auto& relative : StagedEntries(stagingDir, walkError)) {
        const std::string path = JoinPath({stagingDir, relative});
        struct stat info {};
        // An entry that vanished after listing fails the whole pack.
        if (::lstat(path.c_str(), &info) != 0) return Fail(Error::FromErrno(errno, "lstat", path));
        // Directories go in with no content (fd -1) and regular files with an open descriptor;
        // links and other types are left out of the archive.
        if (S_ISDIR(info.st_mode)) {
            if (auto added = writer->Add(relative, info, -1); !added) return added;
        } else if (S_ISREG(info.st_mode)) {
            UniqueFd content(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!content) return Fail(Error::FromErrno(errno, "open", path));
            if (auto added = writer->Add(relative, info, content.get()); !added) return added;
        }
    }
    if (walkError) return Fail(Error(walkError.message(), walkError));
    return writer->Close();
}

// A name Compose accepts for a service. Anything else (a path, a name starting with "-")
// would name a file outside the bundle's folder or pass for an option of docker.
bool IsComposeServiceName(std::string_view name) {
    // The unsigned char cast keeps isalnum defined for bytes above 127. Example: "web.1" and
    // "db_2" pass, while "-x", ".env" and "a/b" fail.
    const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    return !name.empty() && alnum(name.front()) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '_' || c == '.' || c == '-'; });
}

std::vector<std::string> CanonicalNames(const std::vector<std::string>& names) {
    std::vector<std::string> canonical;
    for (const auto& name : names) canonical.push_back(CanonicalLLMService(name));
    return canonical;
}

}  // namespace

Result<std::vector<std::string>> ResolveCollectServices(const std::string& dir, Execer& execer,
                                                        const std::vector<std::string>& requested) {
    const auto compose = LoadComposeFile(dir);
    // With no compose file, or one listing no services, every name counts as listed.
    const bool everyNameListed = !compose || compose->services.empty();
    const auto listed = [&](const std::string& name) { return everyNameListed || compose->services.contains(name); };
    const auto oneShot = [&](const std::string& name) {
        if (!compose) return false;
        const auto found = compose->services.find(name);
        // A one-shot is a compose service carrying the "migrate" profile.
        return found != compose->services.end() && HasProfile(found->second, "migrate");
    };

    std::set<std::string> candidates;
    if (!requested.empty()) {
        for (const auto& name : CanonicalNames(requested)) {
            // The first requested name missing from the compose file fails the whole call.
            if (!listed(name)) return Fail("unknown compose service: " + name);
            candidates.insert(name);
        }
    } else {
        // A missing or unreadable state is ignored; its services are merged with those from
        // compose ps.
        if (auto state = LoadState(dir); state && *state) {
            for (const auto& name : CanonicalNames((*state)->services)) candidates.insert(name);
        }
        // A compose ps failure is ignored too, so the candidates may come from state alone.
        if (auto rows = PSStatus(execer, dir)) {
            for (const auto& row : *rows) {
                if (!row.service.empty()) candidates.insert(CanonicalLLMService(row.service));
            }
        }
    }
    std::vector<std::string> unusable;
    for (const auto& name : candidates) {
        if (!IsComposeServiceName(name)) unusable.push_back(GoQuote(name));
    }
    if (!unusable.empty())
        PrintWarning("skipping service name(s) that cannot name a file: {}", JoinStrings(unusable, ", "));
    // Unusable names were only warned about above; here they are removed.
    std::erase_if(candidates, [](const std::string& name) { return !IsComposeServiceName(name); });
    std::vector<std::string> services, skipped;
    // `candidates` is a std::set, so both lists come out sorted.
    for (const auto& name : candidates) (oneShot(name) ? skipped : services).push_back(name);
    if (!skipped.empty()) PrintWarning("skipping migrate one-shot(s): {}", JoinStrings(skipped, ", "));
    if (!services.empty()) return services;
    if (!requested.empty()) return Fail("no collectable services in " + JoinStrings(requested, ", "));
    // This message is reached only when nothing was requested and neither state nor compose ps
    // gave a usable service.
    return Fail("cannot determine installed services; reinstall with 'kel platform install'");
}

Status Collect(Execer& execer, const Options& given, const CollectOptions& options) {
    const std::string dir = given.WithDefaults().dir;
    // The environment check runs before any file is created.
    if (auto ready = CheckEnv(execer); !ready) return ready;
    if (!PathExists(ComposePath(dir))) {
        return Fail(fmt::format("docker-compose.yaml not found in {} — run 'kel platform update' once", dir));
    }
    auto services = ResolveCollectServices(dir, execer, options.services);
    if (!services) return Fail(services.error());
    auto output = OutputPath(options.out);
    if (!output) return Fail(output.error());
    auto staging = CreateStagingDir();
    if (!staging) return Fail(staging.error());
    RemoveTreeOnExit removeStaging(*staging);

    CollectManifest manifest;
    manifest.generatedAt = FormatRFC3339UTC(std::time(nullptr));
    manifest.installDir = dir;
    // TAG and REGISTRY come from the install's .env; empty values leave them out of the manifest.
    manifest.tag = EnvGet(EnvPath(dir), "TAG");
    manifest.registry = EnvGet(EnvPath(dir), "REGISTRY");
    manifest.services = *services;
    // With noRedact the secret list is empty, which turns off the README, the scrub and the
    // manifest's redaction flag.
    const std::vector<std::string> secrets = options.noRedact ? std::vector<std::string>{} : EnvSecretValues(dir);
    // The flag is true only when .env actually held secret values.
    manifest.redacted = !secrets.empty();

    Collector collector(execer, *staging, options.runnersDir);
    PrintStep("Collecting logs for {} service(s) (since: {})", services->size(), SinceLabel(options.since));
    for (const auto& service : *services) {
        std::vector<std::string> args{"compose", "logs", "--no-color", "--timestamps"};
        // "" or "all" omits --since entirely, and --tail is passed only when given.
        if (!NoSinceLimit(options.since)) args.insert(args.end(), {"--since", options.since});
        if (!options.tail.empty()) args.insert(args.end(), {"--tail", options.tail});
        args.push_back(service);
        // Collector methods record failures as rows and return nothing, so one failing source
        // never stops the bundle.
        collector.RunCommand("logs/" + service, "logs/" + service + ".log", dir, "docker", args);
    }
    PrintStep("Collecting docker diagnostics");
    collector.RunCommand("docker/version", "docker/version.json", "", "docker", {"version", "--format", "{{json .}}"});
    collector.RunCommand("docker/ps", "docker/ps.json", dir, "docker", {"compose", "ps", "--all", "--format", "json"});
    collector.CollectInspect(dir);
    collector.RunCommand("docker/df", "docker/df.txt", "", "docker", {"system", "df"});
    PrintStep("Collecting host diagnostics");
    collector.RunCommand("host/uname", "host/uname.txt", "", "uname", {"-a"});
    collector.RunCommand("host/df", "host/df.txt", "", "df", {"-h"});
    collector.RunCommand("host/uptime", "host/uptime.txt", "", "uptime", {});
    // This host file is read through symbolic links, unlike the install's config files, which
    // refuse them.
    collector.CopyFile("host/os-release", "host/os-release", "/etc/os-release", Collector::Links::Follow);
    PrintStep("Collecting config files");
    collector.CollectConfigs(dir);
    collector.CollectRunnerLogs();

    const std::vector<SecretForm> forms = SecretForms(secrets);
    // The manifest is built after all sources so that it lists every row. It is redacted because
    // row errors quote command output.
    if (auto staged = collector.Add("manifest.json", RedactBytes(EncodeManifest(manifest, collector.rows()), forms));
        !staged) {
        return Fail(staged.error());
    }
    if (!secrets.empty()) {
        if (auto staged = collector.Add("README.txt", std::string(kRedactionNote)); !staged)
            return Fail(staged.error());
        PrintStep("Scrubbing {} secret value(s) from the bundle", secrets.size());
        // The scrub runs after the manifest and README are staged and before packing, so every
        // file that reaches the archive has been scrubbed.
        if (auto scrubbed = ScrubStaged(*staging, forms); !scrubbed)
            return Fail(scrubbed.error().Wrap("scrub secrets"));
    }
    auto size = WriteArchive(*staging, *output);
    if (!size) return Fail(size.error());
    PrintCollectSummary(*output, *size, services->size(), collector.rows());
    return {};
}

Result<std::int64_t> WriteArchive(const std::string& stagingDir, const std::string& outputPath) {
    // Service logs and container environments can carry secrets: only the owner may read.
    if (auto written = ReplaceFile(outputPath, 0600, [&](int fd) { return PackStaged(stagingDir, fd); }); !written) {
        return Fail(written.error().Wrap("write archive"));
    }
    struct stat info {};
    // The size comes from the finished file on disk, after the replace.
    if (::stat(outputPath.c_str(), &info) != 0)
        return Fail(Error::FromErrno(errno, "stat", outputPath).Wrap("stat " + outputPath));
    return static_cast<std::int64_t>(info.st_size);
}

void PrintCollectSummary(const std::string& outputPath, std::int64_t size, std::size_t services,
                         const std::vector<CollectSource>& rows) {
    // Only "failed" rows count as failures; "skipped" rows do not.
    const auto failed =
        std::count_if(rows.begin(), rows.end(), [](const CollectSource& row) { return row.status == "failed"; });
    std::string text = fmt::format("\nАрхив: {} ({})\nСервисов: {}, источников: {}", outputPath, HumanSize(size),
                                   services, rows.size());
    if (failed > 0) text += fmt::format(" (не удалось: {})", failed);
    text += "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    for (const auto& row : rows) {
        // Each failed row is repeated as a warning carrying its reason.
        if (row.status == "failed") PrintWarning("{}: {}", row.name, row.error);
    }
}

std::string SinceLabel(const std::string& since) { return NoSinceLimit(since) ? "all" : since; }

std::string HumanSize(std::int64_t bytes) {
    const double value = static_cast<double>(bytes);
    // Thresholds are powers of two. Examples: 1023 gives "1023 B", 1536 gives "1.5 KB", and 3·2^20
    // gives "3.0 MB".
    if (bytes >= (std::int64_t{1} << 30)) return fmt::format("{:.1f} GB", value / (1 << 30));
    if (bytes >= (std::int64_t{1} << 20)) return fmt::format("{:.1f} MB", value / (1 << 20));
    if (bytes < 1024) return fmt::format("{} B", bytes);
    return fmt::format("{:.1f} KB", value / 1024);
}

}  // namespace kel::platform
