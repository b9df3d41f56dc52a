#pragma once

#include <string>

namespace kel::agent {

// Makes the TLS library ready for the first secure connection: "" when it is, else
// "cannot load the TLS library: …". Call it before any TLS object is made.
//
// kel itself does not link OpenSSL: its tables need some 19,000 relocations and its
// constructors probe the processor, which every command would pay at start-up. The
// kel binary loads libssl on the first secure connection instead (tls_library.cpp);
// the test programs link OpenSSL and have it ready from the start.
std::string LoadTlsLibrary();

}  // namespace kel::agent
