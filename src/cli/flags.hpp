#pragma once

#include <string>
#include <vector>

namespace kel::cli {

// Every flag's value after parsing (or its default). The command tree binds each flag
// to one field here; flags that several commands share are bound to one field.
struct ParsedFlags {
    bool json = false;
    bool version = false;

    // Runner instances.
    std::vector<std::string> installSet;
    bool installStart = false;
    bool installNonInteractive = false;
    std::vector<std::string> startSet;
    bool startNonInteractive = false;
    std::vector<std::string> restartSet;
    bool restartNonInteractive = false;
    int logsLines = 50;
    bool logsFollow = false;

    // Agent.
    std::string connectToken;
    std::string connectName;
    bool connectDetach = false;
    bool connectForeground = false;

    // Platform, inherited by every platform sub-command. The options' defaults are set when
    // the command tree binds their flags (PlatformSettings in platform_support.hpp).
    std::string platformDir;
    std::string platformBaseURL;

    // Shared by `platform install` and `platform update`.
    std::string registry;
    std::string tag;
    std::string publicHost;
    std::string publicScheme;
    std::string clientPort;
    std::string centrifugoPort;
    std::string webBaseURL;
    std::string centrifugoWSURL;
    std::string centrifugoAllowedOrigins;

    std::string installType;
    std::vector<std::string> installDirections;
    std::vector<std::string> installServices;
    bool installPlatformNonInteractive = false;

    bool downVolumes = false;
    bool platformLogsFollow = false;
    std::string platformLogsTail;
    std::string platformLogsSince;

    bool upgradeYes = false;
    bool upgradeCheck = false;
    bool upgradeRollback = false;
    std::vector<std::string> upgradeServices;

    std::string collectSince = "24h";
    std::string collectTail;
    std::string collectOut;
    bool collectNoRedact = false;

    bool reveal = false;  // shared by `platform config show`, `get` and `set`
};

}  // namespace kel::cli
