// Serves one file on loopback for the download benchmark (also in proxy form, like the
// test file server). Prints the port, then serves until standard input closes; each line
// read on it is the X-Version served from then on.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/file_server.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE URL_PATH\n", argv[0]);
        return 2;
    }
    kel::test::FileServer server;
    kel::test::FileRoute route;
    route.bodyFile = argv[1];
    route.headers["X-Version"] = "bench";
    server.Serve(argv[2], route);
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    // Each line read names the version served from then on; the end of input ends the server.
    std::string version;
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
        if (c != '\n') {
            version += c;
            continue;
        }
        route.headers["X-Version"] = version;
        server.Serve(argv[2], route);
        version.clear();
    }
    return 0;
}
