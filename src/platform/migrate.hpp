#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/execer.hpp"
#include "platform/options.hpp"

// Databases, the storage bucket and every service's schema, brought up to date in one pass.
namespace kel::platform {

// The databases every install has, in creation order.
const std::vector<std::string>& StackDatabases();
// Service base names whose "<name>-migrate" one-shot runs, in order.
const std::vector<std::string>& MigratedServices();

Status Migrate(Execer& execer, const Options& options);

// Polls the service's health once a second, `seconds` times; on time-out prints its state
// and recent logs on standard error.
Status WaitHealthy(Execer& execer, const std::string& dir, const std::string& service, int seconds);

// Creates the database unless it exists. Only names SafeIdent accepts reach the shell.
Status EnsureDatabase(Execer& execer, const std::string& dir, const std::string& name);

// Non-empty and only lower-case ASCII letters, digits and "_".
bool SafeIdent(const std::string& name);

std::string LastNonEmptyLine(const std::string& text);
std::string OrUnknown(const std::string& text);

}  // namespace kel::platform
