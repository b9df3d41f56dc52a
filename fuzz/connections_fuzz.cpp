// connections.json as anyone may have left it: loading never fails hard, and the entries
// it yields are written back and read again unchanged.
#include "agent/connections.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::agent;
    (void)kel::fuzz::ScratchDir();
    (void)GetConnectionsFilePath();  // makes ~/.kel
    kel::fuzz::WriteScratchFile(".kel/connections.json", std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<ConnectionEntry> loaded = LoadConnections();
    kel::fuzz::WriteScratchFile(".kel/connections.json", EncodeConnections(loaded));
    FUZZ_CHECK(LoadConnections() == loaded);
    return 0;
}
