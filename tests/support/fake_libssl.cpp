// A libssl.so.3 that has SSL_CTX_new and nothing else kel calls: a broken installation.
extern "C" void* SSL_CTX_new(const void*) { return nullptr; }
