#pragma once

#include <string_view>

#include "cli/command.hpp"
#include "runner/outcome.hpp"

// How the runner-instance commands show what their operations report: steps as they
// happen, then one "Error: " line and the exit status chosen by the failure's kind.
namespace kel::cli {

// Progress on standard output; warnings ("Warning: "), problems ("Error: ") and their
// notes on standard error.
class ConsoleSteps final : public runner::StepReport {
public:
    void Progress(std::string_view line) override;
    void Warning(std::string_view message) override;
    void Problem(std::string_view message) override;
    void Note(std::string_view line) override;
};

// 1 when the operator asked for something that cannot be done as asked (an unknown
// instance, an unusable name or setting, a download the server refused); 2 when the host
// failed (files, the registry, a process).
int ExitStatusFor(runner::FailureKind kind);

// Prints "Error: <message>" unless the operation reported the failure itself, and returns
// the status to exit with.
ExitStatus ReportFailure(const runner::OperationError& error);
// The same for a failure the command itself found.
ExitStatus ReportFailure(runner::FailureKind kind, std::string_view message);

// Prints a line on standard output.
void PrintOutputLine(std::string_view line);

}  // namespace kel::cli
