/*
 * Holds the fixed list of keys a platform .env is expected to carry and compares a parsed file
 * against it. EnvDiff turns both sides into ordered sets, so its two result lists come out sorted
 * and free of duplicates whatever order the inputs had.
 */
#include "platform/env_keys.hpp"

#include <algorithm>
#include <set>

namespace kel::platform {

const std::vector<std::string>& DefaultEnvKeys() {
    // Built once, on the first call, as a function-local static and returned by reference. The two
    // port keys come from the constants in env_file.hpp, so renaming them there changes this list
    // too.
    static const std::vector<std::string> keys = {
        "REGISTRY",
        "TAG",
        "DB_USER",
        "DB_PASSWORD",
        "JWT_SECRET",
        "SESSION_SECRET",
        "ENCRYPTION_KEY",
        "SERVICE_TOKEN",
        "CENTRIFUGO_API_KEY",
        "SEARXNG_SECRET",
        "MINIO_ROOT_USER",
        "MINIO_ROOT_PASSWORD",
        "STORAGE_BUCKET",
        "APP_ENV",
        "LOG_LEVEL",
        "LOG_FORMAT",
        "GIN_MODE",
        "SESSION_SECURE",
        "WEB_BASE_URL",
        "CENTRIFUGO_WS_URL",
        "CENTRIFUGO_ALLOWED_ORIGINS",
        "CLIENT_PORT",
        "GATEWAY_PORT",
        "AUTH_PORT",
        "SPACES_PORT",
        "DOCUMENTS_PORT",
        "COMMAND_MANAGER_PORT",
        "SCHEDULER_PORT",
        "STORAGE_PORT",
        "ENV_MANAGER_PORT",
        "FLOW_MANAGER_PORT",
        "CENTRIFUGO_PORT",
        "AI_ROUTER_PORT",
        kKnowledgeBasePortKey,
        "TASK_TRACKER_PORT",
        "NOTIFICATIONS_PORT",
        kReportsPortKey,
        "POSTGRES_PORT",
        "NATS_PORT",
        "NATS_MONITOR_PORT",
        "MINIO_PORT",
        "MINIO_CONSOLE_PORT",
        "DEFAULT_LOCALE",
    };
    return keys;
}

EnvDrift EnvDiff(const std::vector<EnvPair>& pairs, const std::vector<std::string>& defaults) {
    std::set<std::string> present;
    for (const EnvPair& pair : pairs) present.insert(pair.key);
    // A key listed twice on either side counts once. For example, defaults {A, B} and pairs {B, C}
    // give missing {A} and extra {C}.
    const std::set<std::string> wanted(defaults.begin(), defaults.end());
    EnvDrift drift;
    for (const std::string& key : wanted) {
        if (!present.contains(key)) drift.missing.push_back(key);
    }
    for (const std::string& key : present) {
        if (!wanted.contains(key)) drift.extra.push_back(key);
    }
    return drift;
}

}  // namespace kel::platform
