/*
 * Reads and edits the platform install's .env for the config show, get, set and diff commands.
 * Each handler locates the file from the platform options' directory, and any failed read or
 * missing file becomes the same error, which points at kel platform install. Values pass through
 * RenderEnvValue before printing, and output goes through Print or WriteStdout, so a failed write
 * ends the command with that error.
 */
#include "cli/handlers.hpp"

#include "base/console.hpp"
#include "base/files.hpp"
#include "cli/platform_support.hpp"
#include "platform/env_file.hpp"
#include "platform/env_keys.hpp"

namespace kel::cli {

namespace {

// Derived from PlatformOpts, so config finds the same directory as the other platform commands.
std::string EnvPath(const CommandContext& context) { return platform::EnvPath(PlatformOpts(context).dir); }

Error MissingEnv(const CommandContext& context) {
    return Error("no platform .env in " + PlatformOpts(context).dir + " — run kel platform install");
}

// Masking needs both a secret key and no --reveal: a key IsSecretKey rejects prints as is, and
// --reveal shows every value.
std::string RenderEnvValue(const std::string& key, const std::string& value, bool reveal) {
    return reveal || !platform::IsSecretKey(key) ? value : platform::MaskValue(value);
}

// A successful write gives exit status 0; a failed one becomes the command's failure.
CommandResult Print(const std::string& text) {
    if (auto written = WriteStdout(text); !written) return Fail(written.error());
    return ExitStatus{0};
}

}  // namespace

CommandResult RunPlatformConfigShow(CommandContext& context) {
    auto pairs = platform::EnvReadAll(EnvPath(context));
    // Any read failure is reported as a missing .env, whatever its cause.
    if (!pairs) return Fail(MissingEnv(context));
    std::string text;
    for (const platform::EnvPair& pair : *pairs) {
        text += pair.key + "=" + RenderEnvValue(pair.key, pair.value, context.flags.reveal) + "\n";
    }
    return Print(text);
}

CommandResult RunPlatformConfigGet(CommandContext& context) {
    // front() needs at least one positional argument; it is the key looked up.
    const std::string& key = context.args.front();
    const std::string path = EnvPath(context);
    const std::string value = platform::EnvGet(path, key);
    // An empty value cannot tell an unset key from an empty one, so the file's existence is
    // checked only then: a present file gives a warning and status 0, not a failure.
    if (!value.empty()) return Print(RenderEnvValue(key, value, context.flags.reveal) + "\n");
    if (!PathExists(path)) return Fail(MissingEnv(context));
    PrintWarning("{} is not set or empty", key);
    return ExitStatus{0};
}

CommandResult RunPlatformConfigSet(CommandContext& context) {
    const std::string path = EnvPath(context);
    if (!PathExists(path)) return Fail(MissingEnv(context));
    // Passed to SetEnvWords as its printer, with the same masking as show.
    const auto shown = [&](const std::string& key, const std::string& value) {
        return WriteStdout(key + " = " + RenderEnvValue(key, value, context.flags.reveal) + "\n");
    };
    if (auto set = platform::SetEnvWords(path, context.args, shown); !set) return Fail(set.error());
    (void)WriteStdout("\n");
    PrintWarning(".env changed — apply with: kel platform upgrade (or kel platform update)");
    return ExitStatus{0};
}

CommandResult RunPlatformConfigDiff(CommandContext& context) {
    auto pairs = platform::EnvReadAll(EnvPath(context));
    if (!pairs) return Fail(MissingEnv(context));
    // Compares the keys in .env with the default keys: missing holds defaults absent from the
    // file, extra holds file keys absent from the defaults.
    const platform::EnvDrift drift = platform::EnvDiff(*pairs, platform::DefaultEnvKeys());
    if (drift.missing.empty() && drift.extra.empty()) return Print("No drift: all default keys present, no extras.\n");
    std::string text;
    if (!drift.missing.empty()) {
        text += "Missing (in defaults, not in .env):\n";
        for (const std::string& key : drift.missing) text += "  - " + key + "\n";
    }
    if (!drift.extra.empty()) {
        text += "Extra (in .env, not in defaults):\n";
        for (const std::string& key : drift.extra) text += "  + " + key + "\n";
    }
    return Print(text);
}

}  // namespace kel::cli
