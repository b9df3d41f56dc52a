// docker-compose.yaml and its profiles: any file loads or is refused without fault.
#include "fuzz_support.hpp"
#include "platform/compose_profiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::platform;
    kel::fuzz::WriteScratchFile("docker-compose.yaml", std::string_view(reinterpret_cast<const char*>(data), size));
    const auto compose = LoadComposeFile(kel::fuzz::ScratchDir());
    if (!compose) return 0;
    for (const auto& [name, service] : compose->services) {
        for (const auto& profile : service.profiles) FUZZ_CHECK(HasProfile(service, profile));
    }
    return 0;
}
