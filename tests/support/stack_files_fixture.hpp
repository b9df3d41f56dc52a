#pragma once

// The stack files a loopback file server serves to `kel platform install`: a catalogue
// of three directions and a compose file with migration one-shots and profiles.
#include <string>
#include <utility>
#include <vector>

namespace kel::test {

inline constexpr const char* kServicesYaml = R"(version: 1
directions:
  core:
    description: Platform core
    services: [postgres, minio, gateway, auth]
  business:
    description: Work management
    services: [task-tracker, data-tables]
  automate:
    description: Automation
    services: [ai-router, velkarin_web]
dependencies:
  gateway: [auth, postgres]
  auth: [postgres]
  task-tracker: [gateway]
  data-tables: [gateway]
)";

inline constexpr const char* kComposeYaml = R"(name: tarnwick
services:
  postgres: {image: pgvector/pgvector:pg16}
  minio: {image: docker.io/minio/minio:RELEASE.2025-09-07T16-13-09Z}
  minio-init: {image: minio/mc, profiles: [migrate]}
  gateway: {image: "${REGISTRY}/gateway:${TAG}"}
  auth: {image: "${REGISTRY}/auth:${TAG}"}
  auth-migrate: {image: "${REGISTRY}/auth:${TAG}", profiles: [migrate]}
  task-tracker: {image: "${REGISTRY}/task-tracker:${TAG}", profiles: [business]}
  data-tables: {image: "${REGISTRY}/data-tables:${TAG}", profiles: [business]}
  ai-router: {image: "${REGISTRY}/ai-router:${TAG}"}
  velkarin_web: {image: "${REGISTRY}/velkarin-web:${TAG}", profiles: [velkarin]}
)";

inline const std::vector<std::pair<std::string, std::string>> kStackFiles = {
    {"docker-compose.yaml", kComposeYaml},
    {"services.yaml", kServicesYaml},
    {"postgres/init/00-enable-pgvector.sql", "CREATE EXTENSION IF NOT EXISTS vector;\n"},
    {"postgres/init/01-create-databases.sql", "CREATE DATABASE auth_db;\n"},
    {"centrifugo/config.json", "{\"admin\": false}\n"},
    {"searxng/settings.yml", "use_default_settings: true\n"},
};

}  // namespace kel::test
