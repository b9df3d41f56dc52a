// `kel_fuzz_replay TARGET INPUT...` runs the named fuzz target once on each input file
// named, or on every file in the folders named: the committed seeds and regression inputs
// are checked by the test suite with the sanitizers of the build they are in, without
// libFuzzer. scripts/fuzz does the fuzzing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct FuzzTarget {
    std::string_view name;
    int (*run)(const uint8_t* data, size_t size);
};

#include "fuzz_targets.inc"

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const FuzzTarget* target = nullptr;
    for (const FuzzTarget& candidate : kFuzzTargets) {
        if (argc > 1 && candidate.name == argv[1]) target = &candidate;
    }
    if (target == nullptr) {
        std::fprintf(stderr, "usage: %s TARGET INPUT...: no such target\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        if (fs::is_directory(argv[i])) {
            for (const fs::directory_entry& entry : fs::directory_iterator(argv[i])) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 1;
        }
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", input.c_str());
        target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
