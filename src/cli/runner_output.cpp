/*
 * Routes runner steps to the console and turns a runner failure into an exit status through one
 * lookup table. ConsoleSteps writes progress to standard output, and warnings, problems and notes
 * to standard error. ReportFailure prints the failure's message, if any, and asks ExitStatusFor
 * for the status.
 */
#include "cli/runner_output.hpp"

#include <utility>

#include "base/console.hpp"

namespace kel::cli {

namespace {

using runner::FailureKind;

// The one place a runner command's failure becomes its exit status.
constexpr std::pair<FailureKind, int> kExitStatusOfFailure[] = {
    {FailureKind::UnknownInstance, 1}, {FailureKind::BadInput, 1}, {FailureKind::DownloadRefused, 1},
    {FailureKind::FileSystem, 2},      {FailureKind::Registry, 2}, {FailureKind::Process, 2},
};

}  // namespace

void ConsoleSteps::Progress(std::string_view line) { PrintLine(stdout, "", line); }
void ConsoleSteps::Warning(std::string_view message) { PrintLine(stderr, "Warning: ", message); }
void ConsoleSteps::Problem(std::string_view message) { PrintLine(stderr, "Error: ", message); }
void ConsoleSteps::Note(std::string_view line) { PrintLine(stderr, "", line); }

// Linear scan of the table; a kind that is not listed falls back to status 2, the host-failure
// status.
int ExitStatusFor(FailureKind kind) {
    for (const auto& [listed, status] : kExitStatusOfFailure) {
        if (listed == kind) return status;
    }
    return 2;
}

ExitStatus ReportFailure(const runner::OperationError& error) {
    // An empty message means the failure was already reported through the steps, so nothing is
    // printed twice.
    if (!error.message.empty()) PrintLine(stderr, "Error: ", error.message);
    return ExitStatus{ExitStatusFor(error.kind)};
}

ExitStatus ReportFailure(FailureKind kind, std::string_view message) {
    // Wraps the kind and message in an OperationError so both overloads share one printing and
    // status rule.
    return ReportFailure(runner::OperationError{kind, std::string(message)});
}

void PrintOutputLine(std::string_view line) { PrintLine(stdout, "", line); }

}  // namespace kel::cli
