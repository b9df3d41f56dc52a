// services.yaml from the file server or the install directory: parsing, validating and
// resolving never fault, and a catalogue that validates resolves each of its services.
#include "fuzz_support.hpp"
#include "platform/catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::platform;
    const auto catalog = ParseCatalog(std::string(reinterpret_cast<const char*>(data), size), "services.yaml");
    if (!catalog) return 0;
    if (!catalog->Validate()) return 0;
    for (const auto& direction : catalog->DirectionNames()) {
        (void)catalog->Description(direction);
        (void)catalog->ServicesOf({direction});
    }
    const auto all = catalog->AllServices();
    for (const auto& service : all) FUZZ_CHECK(!catalog->DirectionOf(service).empty() || !catalog->HasService(service));
    (void)catalog->CoreDirectionServices();
    if (catalog->Validate(all)) (void)catalog->Resolve(all);
    return 0;
}
