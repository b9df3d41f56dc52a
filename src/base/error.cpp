/*
 * Builds Error values. The system-error constructors pair readable text with a generic-category
 * code, and the kind-tagged constructors set the kind. As and Wrap return modified copies that
 * change only the kind or prepend context, leaving the original untouched.
 */
#include "base/error.hpp"

#include <cctype>
#include <cstring>

namespace kel {

std::string ErrnoText(int err) {
    std::string text = std::strerror(err);
    // Only a single leading capital is lowered, so "No such file or directory" becomes "no such
    // file or directory", while text starting with two capitals, such as an acronym, is left as it
    // is.
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

Error Error::FromErrno(int err, std::string_view op, std::string_view path) {
    std::string message;
    message.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
    return Error(std::move(message), std::error_code(err, std::generic_category()));
}

Error Error::FromErrno(int err, std::string_view context) {
    std::string message;
    message.append(context).append(": ").append(ErrnoText(err));
    return Error(std::move(message), std::error_code(err, std::generic_category()));
}

Error Error::NotFound(std::string message) { return Error(std::move(message)).As(ErrorKind::NotFound); }

Error Error::FromHttpStatus(std::string message, int status) {
    Error error = Error(std::move(message)).As(ErrorKind::HttpStatus);
    error.httpStatus_ = status;
    return error;
}

// The copy keeps the message, code and HTTP status, so one error can be reclassified differently
// on separate paths.
Error Error::As(ErrorKind kind) const {
    Error error = *this;
    error.kind_ = kind;
    return error;
}

Error Error::Wrap(std::string_view context) const {
    Error error = *this;
    error.message_ = std::string(context) + ": " + message_;
    return error;
}

}  // namespace kel
