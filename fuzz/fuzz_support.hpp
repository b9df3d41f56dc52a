#pragma once

// What every fuzz target shares: a failed property aborts with its text, so libFuzzer
// keeps the input as a crash; files a target parses live in one scratch directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

namespace kel::fuzz {

// A directory of this process's own, also set as HOME so kel's home lies inside it.
const std::string& ScratchDir();

// Replaces `name` in the scratch directory with `bytes`; returns its path.
std::string WriteScratchFile(const std::string& name, std::string_view bytes);

}  // namespace kel::fuzz
