#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kel {

// One line with a prefix on a stream. The helpers below never colour their output.
void PrintLine(std::FILE* stream, std::string_view prefix, std::string_view message);

template <class... Args>
void PrintError(fmt::format_string<Args...> format, Args&&... args) {
    PrintLine(stderr, "Error: ", fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void PrintWarning(fmt::format_string<Args...> format, Args&&... args) {
    PrintLine(stderr, "Warning: ", fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void PrintStep(fmt::format_string<Args...> format, Args&&... args) {
    PrintLine(stdout, "==> ", fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void PrintInfo(fmt::format_string<Args...> format, Args&&... args) {
    PrintLine(stdout, "Info: ", fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void PrintSuccess(fmt::format_string<Args...> format, Args&&... args) {
    PrintLine(stdout, "Success: ", fmt::format(format, std::forward<Args>(args)...));
}

// Writes text to standard output and flushes it; a failed write is returned.
Status WriteStdout(std::string_view text);

// Writes a prompt's text to `stream` and flushes it, so it shows before the answer is read.
void WritePrompt(std::FILE* stream, std::string_view text);

// The state word in its colour when colour is on: "running" green, "stopped" red,
// "warning" yellow. Every other text, and every text when colour is off, is returned as is.
std::string ColorState(std::string_view state, bool colorEnabled);

// True when the descriptor's status can be read and it is a character device.
bool IsTTY(int fd);

// True when standard input is a terminal: only then do commands ask questions.
bool IsInteractiveTerminal();

}  // namespace kel
