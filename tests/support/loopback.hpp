#pragma once

namespace kel::test {

// A TCP socket listening on 127.0.0.1 at a port the system picks; throws when it cannot.
struct LoopbackListener {
    int fd = -1;
    int port = 0;
};
LoopbackListener ListenOnLoopback(int backlog);

}  // namespace kel::test
