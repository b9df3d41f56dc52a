#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace kel {

// What went wrong, for callers that act on it; the text is for people only.
enum class ErrorKind {
    Unclassified,
    NotFound,    // the thing looked up does not exist
    HttpStatus,  // a server answered with a status other than the one expected
    Network,     // a server could not be reached or the transfer broke off
};

// A failure as a value: the text shown to the user, its kind and, when it came from the
// operating system, the error code, so callers can still classify it after wrapping.
class Error {
public:
    Error() = default;
    explicit Error(std::string message, std::error_code code = {}) : message_(std::move(message)), code_(code) {}

    // "<op> <path>: <reason>", the form operators know from system tools.
    static Error FromErrno(int err, std::string_view op, std::string_view path);
    static Error FromErrno(int err, std::string_view context);
    static Error NotFound(std::string message);
    static Error FromHttpStatus(std::string message, int status);

    const std::string& message() const { return message_; }
    std::error_code code() const { return code_; }
    ErrorKind kind() const { return kind_; }
    int httpStatus() const { return httpStatus_; }  // 0 unless the kind is HttpStatus

    // The same failure, of the given kind.
    Error As(ErrorKind kind) const;
    // Puts a lower-case context in front: "<context>: <message>". Code and kind are kept.
    Error Wrap(std::string_view context) const;

private:
    std::string message_;
    std::error_code code_;
    ErrorKind kind_ = ErrorKind::Unclassified;
    int httpStatus_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// The operating system's text for an error number, starting with a lower-case letter.
std::string ErrnoText(int err);

}  // namespace kel
