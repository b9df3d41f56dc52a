/*
 * Brings an install's stack to a migrated state by driving docker compose through the Execer,
 * always with the install directory as working directory. Migrate makes sure the MinIO image is
 * local, starts postgres and minio and waits for each to report healthy, creates any missing
 * database, runs the minio-init one-shot, then runs each service's migrate one-shot. Every step up
 * to the bucket stops at its first failure, while the migrations all run and their failures are
 * reported together.
 */
#include "platform/migrate.hpp"

#include <fmt/format.h>

#include "base/console.hpp"
#include "base/go_quote.hpp"
#include "base/strings.hpp"
#include "platform/compose.hpp"
#include "platform/minio_image.hpp"

namespace kel::platform {

namespace {

constexpr int kPostgresHealthSeconds = 180;
constexpr int kMinioHealthSeconds = 120;

// Arguments for a one-shot container: the migrate profile must be enabled for services that belong
// to it, --rm removes the container when it exits, and -T runs it without a terminal so its output
// can be captured.
std::vector<std::string> MigrateRun(const std::string& service) {
    return {"compose", "--profile", "migrate", "run", "--rm", "-T", service};
}

// Counts non-overlapping matches, since each search resumes after the previous match: "aaaa" holds
// "aa" twice, not three times.
std::size_t CountOccurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

void PrintFailureOutput(std::string_view output) {
    while (output.ends_with('\n')) output.remove_suffix(1);
    for (const std::string_view line : SplitLines(output)) fmt::print("      {}\n", line);
}

// Runs every migration one-shot, whatever happened to the earlier ones; the failed names.
std::vector<std::string> RunMigrations(Execer& execer, const std::string& dir) {
    std::vector<std::string> failed;
    for (const auto& service : MigratedServices()) {
        // Each base name maps to its one-shot service, e.g. "task-tracker" runs
        // "task-tracker-migrate".
        const CapturedOutput run = execer.CombinedOutput(dir, "docker", MigrateRun(service + "-migrate"));
        if (!run.error) {
            // The number in parentheses is how often "Applied migration" appears in the combined
            // output; names are padded to 18 columns so the results line up.
            fmt::print("  {:<18} OK ({})\n", service, CountOccurrences(run.output, "Applied migration"));
        } else {
            fmt::print("  {:<18} FAIL (exit error)\n", service);
            PrintFailureOutput(run.output);
            failed.push_back(service);
        }
    }
    std::fflush(stdout);
    return failed;
}

}  // namespace

// Built once on first call and returned by reference. Every name must pass SafeIdent, as
// EnsureDatabase refuses any other; this list does not pair one to one with MigratedServices (20
// databases, 19 services).
const std::vector<std::string>& StackDatabases() {
    static const std::vector<std::string> names = {
        "auth_db",      "spaces_db",        "documents_db",    "command_manager_db", "scheduler_db",
        "storage_db",   "env_manager_db",   "flow_manager_db", "knowledge_base_db",  "ai_router_db",
        "tasks_db",     "notifications_db", "mcp_gateway_db",  "data_tables_db",     "datasets_db",
        "messaging_db", "reports_db",       "velkarin_db",     "guard_db",           "notebooks",
    };
    return names;
}

const std::vector<std::string>& MigratedServices() {
    static const std::vector<std::string> names = {
        "auth",         "spaces",         "documents", "command-manager", "scheduler",     "storage",     "env-manager",
        "flow-manager", "knowledge-base", "ai-router", "task-tracker",    "notifications", "mcp-gateway", "data-tables",
        "messaging",    "reports",        "velkarin",  "guard",           "notebooks",
    };
    return names;
}

Status Migrate(Execer& execer, const Options& given) {
    const std::string dir = given.WithDefaults().dir;
    if (auto image = EnsureMinioImage(execer, DepsURLFromEnv(dir)); !image)
        return Fail(image.error().Wrap("minio image"));

    PrintStep("Starting postgres and minio");
    if (auto started = ComposeUpQuiet(execer, dir, {"postgres", "minio"}); !started) return started;
    // Postgres must be healthy before the database step below, which runs psql inside its
    // container.
    if (auto healthy = WaitHealthy(execer, dir, "postgres", kPostgresHealthSeconds); !healthy) return healthy;
    if (auto healthy = WaitHealthy(execer, dir, "minio", kMinioHealthSeconds); !healthy) return healthy;

    PrintStep("Ensuring databases exist");
    for (const auto& name : StackDatabases()) {
        if (auto ensured = EnsureDatabase(execer, dir, name); !ensured) {
            return Fail(ensured.error().Wrap("create/check database " + name));
        }
    }

    PrintStep("Creating MinIO bucket");
    const CapturedOutput bucket = execer.CombinedOutput(dir, "docker", MigrateRun("minio-init"));
    if (bucket.error) return Fail(bucket.error->Wrap("minio-init").message() + "\n" + bucket.output);
    if (const std::string last = LastNonEmptyLine(bucket.output); !last.empty()) PrintLine(stdout, "  ", last);

    const std::vector<std::string> failed = RunMigrations(execer, dir);
    // All failed names come in one message, e.g. "migrations failed: auth notebooks".
    if (!failed.empty()) return Fail("migrations failed: " + JoinStrings(failed, " "));
    PrintStep("All migrations applied");
    return {};
}

// Only the trimmed Health text "healthy" ends the wait; anything else, including empty output or
// the output of a failed call, counts as not yet. The sleep goes through the Execer's clock, and
// with seconds of zero or less the function fails at once with the state shown as unknown.
Status WaitHealthy(Execer& execer, const std::string& dir, const std::string& service, int seconds) {
    PrintStep("Waiting for {} (up to {}s)", service, seconds);
    std::string last;
    for (int attempt = 0; attempt < seconds; ++attempt) {
        last = TrimSpace(
            execer.CombinedOutput(dir, "docker", {"compose", "ps", service, "--format", "{{.Health}}"}).output);
        if (last == "healthy") {
            fmt::print("  {}: healthy\n", service);
            std::fflush(stdout);
            return {};
        }
        execer.clock().SleepFor(std::chrono::seconds(1));
    }
    fmt::print(stderr, "Error: {} did not become healthy in {}s (now: {})\n", service, seconds, OrUnknown(last));
    fmt::print(stderr, "--- docker compose ps ---\n{}\n",
               execer.CombinedOutput(dir, "docker", {"compose", "ps", service}).output);
    fmt::print(stderr, "--- recent logs ---\n{}\n",
               execer.CombinedOutput(dir, "docker", {"compose", "logs", "--tail", "80", service}).output);
    return Fail(service + " is not healthy");
}

// Only ASCII a-z, 0-9 and underscore pass, so a name can neither end the SQL quote nor add shell
// syntax: "auth_db" passes, while "Auth_db", "auth-db" and "" fail.
bool SafeIdent(const std::string& name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

Status EnsureDatabase(Execer& execer, const std::string& dir, const std::string& name) {
    if (!SafeIdent(name)) return Fail("invalid database name " + GoQuote(name));
    // The name fills both {0} placeholders. The first psql prints 1 for an existing database, grep
    // -q then succeeds and || skips the CREATE. $POSTGRES_USER is left for the sh inside the
    // postgres container to expand.
    const std::string line = fmt::format(
        "psql -U \"$POSTGRES_USER\" -d postgres -tc \"SELECT 1 FROM pg_database WHERE datname='{0}'\" | grep -q 1 || "
        "psql -U \"$POSTGRES_USER\" -d postgres -c \"CREATE DATABASE {0} ENCODING 'UTF8';\"",
        name);
    const CapturedOutput run =
        execer.CombinedOutput(dir, "docker", {"compose", "exec", "-T", "postgres", "sh", "-c", line});
    if (run.error) return Fail(run.error->message() + "\n" + run.output);
    return {};
}

// Lines are trimmed before the test; text that is blank throughout yields an empty string.
std::string LastNonEmptyLine(const std::string& text) {
    std::string last;
    for (const std::string_view line : SplitLines(text)) {
        if (std::string trimmed = TrimSpace(line); !trimmed.empty()) last = std::move(trimmed);
    }
    return last;
}

std::string OrUnknown(const std::string& text) { return text.empty() ? "unknown" : text; }

}  // namespace kel::platform
