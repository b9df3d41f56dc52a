#pragma once

#include <cstdio>
#include <string>

#include "base/error.hpp"
#include "base/line_reader.hpp"

// The `kel connect` dialogue: what is missing of URL, token and name is asked for on a
// terminal, in Russian; without a terminal nothing is asked.
namespace kel::agent {

struct ConnectParams {
    std::string url;
    std::string token;
    std::string name;
};

// "kel-<host name>", or "kel-agent" without one: the agent's own default name.
std::string DefaultAgentName();

// One trimmed answer line; "не удалось прочитать ответ: ..." when nothing could be read.
Result<std::string> ReadPromptLine(LineReader& input);

// One line typed with the terminal's echo off, so a secret is not shown. Echo comes back
// afterwards, also when the read fails or the user interrupts. Without a terminal the
// line is simply read.
Result<std::string> ReadLineWithoutEcho(LineReader& input, int terminalFd);

// Asks until a non-empty answer is given.
Result<std::string> AskRequiredSecret(LineReader& input, std::FILE* out, bool noEcho, std::string_view title,
                                      std::string_view hint, std::string_view label);

Result<ConnectParams> PromptConnect(const ConnectParams& given, bool nameGiven, bool interactive, LineReader& input,
                                    std::FILE* out);

// Trims what was given and runs the dialogue when standard input is a terminal.
Result<ConnectParams> ResolveConnectParams(const ConnectParams& given, bool nameGiven, LineReader& input);

}  // namespace kel::agent
