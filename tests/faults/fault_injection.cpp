#include "faults/fault_injection.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>

#include "support/temp_dir.hpp"

namespace kel::test {

namespace {

// Every call by which a command changes what is on disk. copy_file_range and sendfile
// copy executables; open and openat count only when they create or truncate.
constexpr const char* kWriteSyscalls =
    "open,openat,creat,write,pwrite64,writev,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,"
    "mkdir,mkdirat,ftruncate,truncate,chmod,fchmod,fchmodat,symlink,symlinkat,link,linkat,copy_file_range,"
    "sendfile";

std::vector<std::string> StraceArgs(const std::string& output, bool follow) {
    std::vector<std::string> args{"timeout", "-k",   "5",  std::to_string(kFaultRunSeconds),      "strace", "-qq", "-y",
                                  "-o",      output, "-e", std::string("trace=") + kWriteSyscalls};
    if (follow) args.push_back("-f");
    return args;
}

// A call on a descriptor that names no file: "write(7<pipe:[123]>" or "<anon_inode:[eventfd]>".
bool OnNonFile(const std::string& line) {
    const auto open = line.find('<');
    const auto paren = line.find('(');
    if (open == std::string::npos || paren == std::string::npos || open > line.find(',', paren)) return false;
    return line.compare(open, 2, "</") != 0 || line.compare(open, 6, "</dev/") == 0;
}

bool ChangesFiles(const std::string& syscall, const std::string& line) {
    if (syscall == "open" || syscall == "openat") {
        return line.find("O_CREAT") != std::string::npos || line.find("O_TRUNC") != std::string::npos;
    }
    return true;
}

}  // namespace

std::string FaultName(Fault fault) {
    switch (fault) {
        case Fault::Kill: return "SIGKILL";
        case Fault::NoSpace: return "ENOSPC";
        case Fault::IoError: return "EIO";
    }
    return "?";
}

bool StraceUsable() {
    static const bool usable = std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
    return usable;
}

std::vector<WriteCall> ListWriteCalls(const std::vector<std::string>& args, const KelOptions& options, TraceMode mode) {
    TempDir dir;
    const std::string output = dir / "trace";
    KelOptions traced = options;
    traced.wrapper = StraceArgs(output, mode.followThreads);
    traced.wrapper.push_back("--");
    (void)RunKel(args, traced);

    // "[PID ]name(args) = result", or "[PID ]name(args <unfinished ...>" when another
    // thread's line came between; "<... name resumed>" lines are the same call again.
    static const std::regex call(R"(^(?:(\d+) +)?([a-z0-9_]+)\()");
    std::map<std::pair<std::string, std::string>, int> counts;  // (thread, syscall) -> calls so far
    std::vector<WriteCall> calls;
    std::ifstream in(output);
    std::string mainThread;  // the first to appear: kel itself
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call)) continue;
        if (first) mainThread = match[1].str();
        first = false;
        const int ordinal = ++counts[{match[1].str(), match[2].str()}];
        if (!ChangesFiles(match[2].str(), line)) continue;
        const bool mainThreadFileCall = match[1].str() == mainThread && !OnNonFile(line);
        calls.push_back({match[2].str(), ordinal, line.substr(0, 160), mainThreadFileCall});
    }
    return calls;
}

KelRun RunWithFault(const std::vector<std::string>& args, const KelOptions& options, const WriteCall& call, Fault fault,
                    TraceMode mode) {
    KelOptions faulted = options;
    faulted.wrapper = StraceArgs("/dev/null", fault == Fault::Kill && mode.followThreads);
    const std::string action = fault == Fault::Kill      ? "signal=SIGKILL"
                               : fault == Fault::NoSpace ? "error=ENOSPC"
                                                         : "error=EIO";
    faulted.wrapper.insert(
        faulted.wrapper.end(),
        {"-e", "inject=" + call.syscall + ":" + action + ":when=" + std::to_string(call.ordinal), "--"});
    return RunKel(args, faulted);
}

std::vector<WriteCall> SampleCalls(const std::vector<WriteCall>& all, Fault fault, std::size_t offset) {
    std::vector<WriteCall> calls;
    for (const WriteCall& call : all) {
        if (fault == Fault::Kill || call.mainThreadFileCall) calls.push_back(call);
    }
    const char* wanted = std::getenv("KEL_FAULTS");
    if ((wanted && std::string(wanted) == "all") || calls.size() <= 4) return calls;
    // Four calls, a quarter of the run apart, each moved on by `offset`.
    std::vector<WriteCall> sample;
    for (std::size_t i = 0; i < 4; ++i) sample.push_back(calls[(i * calls.size() / 4 + offset) % calls.size()]);
    return sample;
}

}  // namespace kel::test
