// What `ps -o pcpu=,rss=` prints: any bytes give figures or a failure, never a fault. (Figures are
// taken as ps prints them, a sign included: garbage in, garbage figures out.)
#include "fuzz_support.hpp"
#include "runner/process_manager.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const pid_t pid = input.ConsumeIntegral<pid_t>();
    const std::string output = input.ConsumeRemainingBytesAsString();
    (void)kel::runner::ParsePsUsage(pid, output);
    // Rows of `ps -o pid=,pcpu=,rss=` for many processes: each read as one process's row.
    for (const auto& [listed, usage] : kel::runner::ParsePsRows(output)) FUZZ_CHECK(listed > 0);
    return 0;
}
