#include "agent/connect_prompt.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/agent_client.hpp"
#include "base/console.hpp"
#include "base/strings.hpp"

namespace kel::agent {

namespace {

bool IsHTTP(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// The terminal settings to put back if a signal ends the process during a hidden read.
termios savedTerminal{};
volatile sig_atomic_t savedTerminalFd = -1;

void RestoreAndReraise(int sig) {
    if (savedTerminalFd >= 0) ::tcsetattr(savedTerminalFd, TCSANOW, &savedTerminal);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

}  // namespace

std::string DefaultAgentName() {
    const std::string host = HostName();
    return "kel-" + (host.empty() ? std::string("agent") : host);
}

Result<std::string> ReadPromptLine(LineReader& input) {
    auto line = input.ReadLine();
    if (!line) return Fail(line.error().Wrap("не удалось прочитать ответ"));
    return TrimSpace(*line);
}

Result<std::string> ReadLineWithoutEcho(LineReader& input, int terminalFd) {
    termios original{};
    if (::tcgetattr(terminalFd, &original) != 0) return input.ReadLine();

    savedTerminal = original;
    savedTerminalFd = terminalFd;
    struct sigaction restoring {};
    restoring.sa_handler = RestoreAndReraise;
    sigemptyset(&restoring.sa_mask);
    struct sigaction previous[std::size(kRestoringSignals)];
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
        ::sigaction(kRestoringSignals[i], &restoring, &previous[i]);
    }
    termios hidden = original;
    hidden.c_lflag &= static_cast<tcflag_t>(~ECHO);
    // TCSADRAIN, not TCSAFLUSH: an answer typed ahead must not be thrown away.
    ::tcsetattr(terminalFd, TCSADRAIN, &hidden);

    auto line = input.ReadLine();

    ::tcsetattr(terminalFd, TCSANOW, &original);
    savedTerminalFd = -1;
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
        ::sigaction(kRestoringSignals[i], &previous[i], nullptr);
    }
    return line;
}

Result<std::string> AskRequiredSecret(LineReader& input, std::FILE* out, bool noEcho, std::string_view title,
                                      std::string_view hint, std::string_view label) {
    WritePrompt(out, fmt::format("{}\n   {}\n", title, hint));
    for (;;) {
        WritePrompt(out, fmt::format("   {}: ", label));
        Result<std::string> answer = noEcho ? ReadLineWithoutEcho(input, STDIN_FILENO) : ReadPromptLine(input);
        if (noEcho) {
            WritePrompt(out, "\n");  // the Enter the user pressed was not shown
            if (!answer) return Fail(answer.error().Wrap("не удалось прочитать токен"));
        } else if (!answer) {
            return Fail(answer.error());
        }
        const std::string value = TrimSpace(*answer);
        if (!value.empty()) return value;
        WritePrompt(out, "   (обязательно)\n");
    }
}

Result<ConnectParams> PromptConnect(const ConnectParams& given, bool nameGiven, bool interactive, LineReader& input,
                                    std::FILE* out) {
    ConnectParams params = given;
    if (!interactive) {
        if (params.url.empty()) return Fail("укажите URL: kel connect <app_url> [--token TOKEN] [--name NAME]");
        if (!IsHTTP(params.url)) return Fail("URL должен начинаться с http:// или https://");
        return params;
    }
    const bool fullDialogue = params.url.empty() && params.token.empty() && !nameGiven;
    if (fullDialogue) WritePrompt(out, "Подключение CLI-агента. Enter оставляет значение в [скобках].\n");

    if (!params.url.empty()) {
        if (!IsHTTP(params.url)) return Fail("URL должен начинаться с http:// или https://");
    } else {
        WritePrompt(out,
                    "1. URL gateway\n   Адрес gateway, не веб-клиента. Локально http://localhost:8090, Docker "
                    "http://HOST:18090.\n");
        for (;;) {
            WritePrompt(out, "   URL: ");
            auto answer = ReadPromptLine(input);
            if (!answer) return Fail(answer.error());
            if (answer->empty()) {
                WritePrompt(out, "   (обязательно)\n");
            } else if (!IsHTTP(*answer)) {
                WritePrompt(out, "   URL должен начинаться с http:// или https://\n");
            } else {
                params.url = *answer;
                break;
            }
        }
    }

    if (params.token.empty()) {
        auto token = AskRequiredSecret(
            input, out, true, "2. Токен",
            "API-ключ: меню пользователя → API ключи. Без него агент не попадёт в ваш список.", "Токен");
        if (!token) return Fail(token.error());
        params.token = *token;
    }

    if (fullDialogue) {
        const std::string fallback = params.name.empty() ? DefaultAgentName() : params.name;
        WritePrompt(out, fmt::format("3. Имя агента\n   Как агент называется в интерфейсе.\n   Имя [{}]: ", fallback));
        auto answer = ReadPromptLine(input);
        if (!answer) return Fail(answer.error());
        params.name = answer->empty() ? fallback : *answer;
    }
    return params;
}

Result<ConnectParams> ResolveConnectParams(const ConnectParams& given, bool nameGiven, LineReader& input) {
    const ConnectParams trimmed{TrimSpace(given.url), TrimSpace(given.token), TrimSpace(given.name)};
    return PromptConnect(trimmed, nameGiven, IsInteractiveTerminal(), input, stdout);
}

}  // namespace kel::agent
