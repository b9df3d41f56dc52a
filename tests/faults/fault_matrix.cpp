/*
 * Drives one Scenario through a plain run, a strace run that lists its writes, and then one
 * faulted run per sampled write and fault kind. Each faulted run is followed by a recovery run,
 * then by checks that nothing is lost, that the promise holds and that no stray files remain.
 * Every run starts from scenario.prepare and ends with settle, so no run sees another's leftovers.
 * The first failed expectation ends the matrix; otherwise a summary line counts runs, reported
 * failures, disk-full failures that named the cause, and kills that did not land.
 */
#include "faults/fault_matrix.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/files.hpp"

namespace kel::test {

namespace {

// Builds the failure context: the fault, the syscall with its ordinal and strace line, then the
// status and both outputs, appended as they are, so each output needs its own trailing newline.
std::string Describe(const Scenario& scenario, const WriteCall& call, Fault fault, const KelRun& run) {
    return scenario.name + ": " + FaultName(fault) + " at " + call.syscall + " #" + std::to_string(call.ordinal) +
           " (" + call.line + ")\nstatus " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" +
           run.err;
}

// Case-sensitive match in stderr only; it feeds the summary count and is never asserted.
bool MentionsDiskFull(const KelRun& run) { return run.err.find("no space left on device") != std::string::npos; }

}  // namespace

std::vector<std::string> StrayFiles(const std::string& root) {
    // A .tmp anywhere in the name, a leading .scrub- or kel-collect-, or a trailing .bak; e.g.
    // "registry.json.tmp1" and "a.bak" match, "notes.txt" does not.
    static const std::regex temporary(R"(\.tmp|^\.scrub-|^kel-collect-|\.bak$)");
    std::vector<std::string> stray;
    std::error_code ec;
    // Errors end the walk quietly: an absent root gives an empty list, and an entry that fails
    // stops iteration there.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename();
        const std::string parent = it->path().parent_path().filename();
        // Skipped before the pattern, which would otherwise flag it through its .bak ending.
        if (name == ".env.bak") continue;
        // Anything directly inside a tmp folder whose parent is .kel counts, whatever its name.
        if (std::regex_search(name, temporary) ||
            (parent == "tmp" && it->path().parent_path().parent_path().filename() == ".kel")) {
            stray.push_back(it->path());
        }
    }
    return stray;
}

std::string JsonFileProblem(const std::string& path, bool array) {
    auto text = ReadFile(path);
    // An absent file is no problem, matching the header's contract; any other read error is
    // reported.
    if (!text) return text.error().code() == std::errc::no_such_file_or_directory ? "" : path + ": unreadable";
    // With allow_exceptions false, bad text gives a discarded value instead of an exception.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded()) return path + ": not JSON: " + text->substr(0, 200);
    if (array ? !json.is_array() : !json.is_object()) return path + ": not a JSON " + (array ? "array" : "object");
    return "";
}

void RunFaultMatrix(const Scenario& scenario) {
    if (!StraceUsable()) GTEST_SKIP() << "strace cannot trace here (ptrace refused)";
    // A reference to whichever function is set, so an unset recovery reruns the command under
    // test.
    const auto& recovery = scenario.recovery ? scenario.recovery : scenario.args;

    scenario.prepare();
    // The baseline proves the scenario works before faults are blamed; the ASSERTs end the test if
    // it does not.
    const KelRun clean = RunKel(scenario.args(), scenario.options());
    scenario.settle();
    ASSERT_EQ(clean.status, scenario.cleanStatus) << scenario.name << " without a fault:\n" << clean.out << clean.err;
    ASSERT_EQ(scenario.promised(), "") << scenario.name << " without a fault";

    // A fresh prepare, because the plain run already changed the world the traced run must start
    // from.
    scenario.prepare();
    const std::vector<WriteCall> calls = ListWriteCalls(scenario.args(), scenario.options(), scenario.mode);
    scenario.settle();
    ASSERT_FALSE(calls.empty()) << scenario.name << ": strace saw no write";

    int runs = 0, failures = 0, diskFullNamed = 0, diskFullFailures = 0, missed = 0;
    for (std::size_t kind = 0; kind < std::size(kAllFaults); ++kind) {
        const Fault fault = kAllFaults[kind];
        // The fault's index is the offset, so each fault kind can sample a different slice of the
        // same calls.
        for (const WriteCall& call : SampleCalls(calls, fault, kind)) {
            scenario.prepare();
            const KelRun run = RunWithFault(scenario.args(), scenario.options(), call, fault, scenario.mode);
            ++runs;
            scenario.settle();
            const std::string context = Describe(scenario, call, fault, run);
            EXPECT_EQ(scenario.intact(), "") << context;
            // A run that prints the warning has not claimed the promised state, so even with
            // status 0 it counts as a failure.
            const bool ownedUp = !scenario.partialSuccessWarning.empty() &&
                                 run.err.find(scenario.partialSuccessWarning) != std::string::npos;
            if (run.status == 0 && !ownedUp) {
                EXPECT_EQ(scenario.promised(), "") << "reported success, but: " << context;
            } else {
                ++failures;
                if (fault == Fault::NoSpace) {
                    ++diskFullFailures;
                    // The bool adds 0 or 1.
                    diskFullNamed += MentionsDiskFull(run);
                }
            }
            EXPECT_NE(run.status, kHungStatus) << "hung: " << context;
            // A kill that did not land (the calls before it varied: kel reads /proc, which
            // other processes change) has been checked as a success above.
            missed += fault == Fault::Kill && run.status == 0;

            // Evaluated before the recovery runs, so it sees what the faulted run left; e.g. the
            // rolled-back update expects 0 when the entry is stopped and the recovery is a start.
            const int expected = scenario.recoveryStatus ? scenario.recoveryStatus() : scenario.cleanStatus;
            const KelRun again = RunKel(recovery(), scenario.options());
            scenario.settle();
            EXPECT_EQ(again.status, expected) << "recovery failed after " << context << "\nrecovery stderr:\n"
                                              << again.err;
            EXPECT_EQ(scenario.promised(), "") << "after the recovery of " << context;
            EXPECT_EQ(scenario.intact(), "") << "after the recovery of " << context;
            for (const std::string& root : scenario.roots) {
                EXPECT_EQ(StrayFiles(root), std::vector<std::string>{}) << "after the recovery of " << context;
            }
            // Stops at the first failure, so the output holds one context instead of a cascade.
            if (::testing::Test::HasFailure()) return;
        }
    }
    std::printf(
        "[ faults   ] %s: %zu write calls, %d runs, %d reported failures (%d of %d disk-full failures name it), "
        "%d kills missed\n",
        scenario.name.c_str(), calls.size(), runs, failures, diskFullNamed, diskFullFailures, missed);
}

}  // namespace kel::test
