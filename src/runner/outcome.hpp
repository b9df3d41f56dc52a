#pragma once

#include <expected>
#include <string>
#include <string_view>

// What the runner-instance operations hand back to the command that called them: a value,
// or a failure of a kind the command turns into its exit status. Lines an operation has to
// show while it works go through a StepReport.
namespace kel::runner {

enum class FailureKind {
    UnknownInstance,  // no instance has the ID given
    BadInput,         // a name, setting or key the operator gave cannot be used
    DownloadRefused,  // the file server could not be reached or refused the executable
    FileSystem,       // a file or folder could not be read or written
    Registry,         // the registry could not be read or recorded
    Process,          // a runner could not be started or stopped
};

struct OperationError {
    FailureKind kind = FailureKind::FileSystem;
    std::string message;  // empty when the operation has already reported it step by step
};

template <class T>
using Outcome = std::expected<T, OperationError>;

inline std::unexpected<OperationError> FailAs(FailureKind kind, std::string message) {
    return std::unexpected(OperationError{kind, std::move(message)});
}

// Where an operation reports its steps as it goes. The command decides where they show.
class StepReport {
public:
    virtual ~StepReport() = default;
    // What is being done or has been done ("Stopping runner ... (PID 12)...").
    virtual void Progress(std::string_view line) = 0;
    // Something went wrong that the operation works around.
    virtual void Warning(std::string_view message) = 0;
    // Something went wrong that the operation cannot mend; it goes on to report more.
    virtual void Problem(std::string_view message) = 0;
    // A line that belongs with the warning or problem before it: what happens next, or
    // what the operator can do.
    virtual void Note(std::string_view line) = 0;
};

}  // namespace kel::runner
