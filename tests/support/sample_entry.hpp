#pragma once

#include <string>

#include "runner/registry.hpp"

namespace kel::test {

// A stopped shell instance as kel records it, its times fixed.
inline runner::RegistryEntry SampleEntry(const std::string& id) {
    runner::RegistryEntry e;
    e.instanceId = id;
    e.plugin = "shell";
    e.os = "linux";
    e.version = "1.2.0";
    e.binaryPath = "/home/u/.kel/runners/shell/" + id + "/binary";
    e.state = runner::kStateStopped;
    e.installedAt = WallTime{1700000000, 120000000, 3 * 3600};
    e.updatedAt = WallTime{1700000100, 0, 3 * 3600};
    return e;
}

}  // namespace kel::test
