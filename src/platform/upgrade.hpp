#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/line_reader.hpp"
#include "platform/catalog.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"
#include "platform/state.hpp"

// Refreshing the images of the installed services, and switching back to the previous tag.
namespace kel::platform {

struct UpgradeRequest {
    bool yes = false;
    bool check = false;
    bool rollback = false;
    std::vector<std::string> services;  // restrict to these installed services
};

// `input` answers the confirmations.
Status Upgrade(const UpgradeRequest& request, Execer& execer, const Options& options, LineReader& input);

// Writes the recorded previous TAG back and recreates the stack with it; TAG is restored
// when the pull or the start fails.
Status RollbackTag(Execer& execer, State state, const Options& options);

// Compose service → image ID for every container the listing shows, whichever services
// are upgraded: one listing answers for all, and what did not change drops out in DiffIDs.
Result<std::map<std::string, std::string>> ImageIDs(Execer& execer, const std::string& dir);
// Services whose ID differs after the pull (or vanished), ascending.
std::vector<std::string> DiffIDs(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after);
// Services of `candidates`, in their order, that directly need a changed one.
std::vector<std::string> DependentsOf(const Catalog& catalog, const std::vector<std::string>& changed,
                                      const std::vector<std::string>& candidates);
void PrintUpgradeReport(const std::vector<std::string>& services, const std::vector<std::string>& changed);

struct NewServicesAnswer {
    bool accepted = false;
    bool answered = true;
};
NewServicesAnswer OfferNewServices(const std::vector<std::string>& names, bool yes, LineReader& input);

std::vector<std::string> DedupePreserve(const std::vector<std::string>& items);

}  // namespace kel::platform
