// The OpenSSL functions kel's TLS code calls, forwarded to libssl.so.3 (and the
// libcrypto it brings), which LoadTlsLibrary opens on the first secure connection.
// Linked into the kel binary only; the test programs link OpenSSL itself.
#include "agent/tls_library.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/dynamic_library.hpp"

namespace kel::agent {
namespace {

struct TlsLibrary {
    void* handle = nullptr;
    std::string loadError;
};

const TlsLibrary& LoadedTlsLibrary() {
    static const TlsLibrary library = [] {
        TlsLibrary loaded;
        loaded.loadError = LoadLibrary("libssl.so.3", "TLS", [&](void* handle) {
            loaded.handle = handle;
            return ::dlsym(handle, "SSL_CTX_new") != nullptr;
        });
        return loaded;
    }();
    return library;
}

// Looks a function up in libssl or a library it depends on. Callers have checked
// LoadTlsLibrary, so a function that is missing means a broken installation.
void* TlsFunction(const char* name) {
    const TlsLibrary& library = LoadedTlsLibrary();
    void* function = library.loadError.empty() ? ::dlsym(library.handle, name) : nullptr;
    if (function == nullptr) {
        std::fprintf(stderr, "kel: the TLS library lacks %s\n", name);
        std::abort();
    }
    return function;
}

}  // namespace

std::string LoadTlsLibrary() { return LoadedTlsLibrary().loadError; }

}  // namespace kel::agent

#define KEL_TLS_FORWARD(result, name, parameters, arguments)                                        \
    extern "C" result name parameters {                                                             \
        static const auto real = reinterpret_cast<decltype(&name)>(kel::agent::TlsFunction(#name)); \
        return real arguments;                                                                      \
    }

KEL_TLS_FORWARD(long, BIO_ctrl, (BIO * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
KEL_TLS_FORWARD(size_t, BIO_ctrl_pending, (BIO * a0), (a0))
KEL_TLS_FORWARD(int, BIO_free, (BIO * a0), (a0))
KEL_TLS_FORWARD(int, BIO_new_bio_pair, (BIO * *a0, size_t a1, BIO** a2, size_t a3), (a0, a1, a2, a3))
KEL_TLS_FORWARD(int, BIO_read, (BIO * a0, void* a1, int a2), (a0, a1, a2))
KEL_TLS_FORWARD(int, BIO_write, (BIO * a0, const void* a1, int a2), (a0, a1, a2))
KEL_TLS_FORWARD(void, CRYPTO_free, (void* a0, const char* a1, int a2), (a0, a1, a2))
KEL_TLS_FORWARD(void, ERR_clear_error, (), ())
KEL_TLS_FORWARD(unsigned long, ERR_get_error, (), ())
KEL_TLS_FORWARD(const char*, ERR_reason_error_string, (unsigned long a0), (a0))
KEL_TLS_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
KEL_TLS_FORWARD(void, SSL_CTX_free, (SSL_CTX * a0), (a0))
KEL_TLS_FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * a0), (a0))
KEL_TLS_FORWARD(void*, SSL_CTX_get_ex_data, (const SSL_CTX* a0, int a1), (a0, a1))
KEL_TLS_FORWARD(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* a0), (a0))
KEL_TLS_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* a0), (a0))
KEL_TLS_FORWARD(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * a0, void* a1), (a0, a1))
KEL_TLS_FORWARD(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * a0), (a0))
KEL_TLS_FORWARD(int, SSL_CTX_set_ex_data, (SSL_CTX * a0, int a1, void* a2), (a0, a1, a2))
KEL_TLS_FORWARD(uint64_t, SSL_CTX_set_options, (SSL_CTX * a0, uint64_t a1), (a0, a1))
KEL_TLS_FORWARD(void, SSL_CTX_set_verify, (SSL_CTX * a0, int a1, SSL_verify_cb a2), (a0, a1, a2))
KEL_TLS_FORWARD(int, SSL_accept, (SSL * a0), (a0))
KEL_TLS_FORWARD(int, SSL_connect, (SSL * a0), (a0))
KEL_TLS_FORWARD(long, SSL_ctrl, (SSL * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
KEL_TLS_FORWARD(void, SSL_free, (SSL * a0), (a0))
KEL_TLS_FORWARD(int, SSL_get_error, (const SSL* a0, int a1), (a0, a1))
KEL_TLS_FORWARD(void*, SSL_get_ex_data, (const SSL* a0, int a1), (a0, a1))
KEL_TLS_FORWARD(int, SSL_get_ex_data_X509_STORE_CTX_idx, (), ())
KEL_TLS_FORWARD(int, SSL_get_shutdown, (const SSL* a0), (a0))
KEL_TLS_FORWARD(int, SSL_get_verify_mode, (const SSL* a0), (a0))
KEL_TLS_FORWARD(SSL*, SSL_new, (SSL_CTX * a0), (a0))
KEL_TLS_FORWARD(int, SSL_read, (SSL * a0, void* a1, int a2), (a0, a1, a2))
KEL_TLS_FORWARD(void, SSL_set_bio, (SSL * a0, BIO* a1, BIO* a2), (a0, a1, a2))
KEL_TLS_FORWARD(int, SSL_set_ex_data, (SSL * a0, int a1, void* a2), (a0, a1, a2))
KEL_TLS_FORWARD(void, SSL_set_verify, (SSL * a0, int a1, SSL_verify_cb a2), (a0, a1, a2))
KEL_TLS_FORWARD(int, SSL_shutdown, (SSL * a0), (a0))
KEL_TLS_FORWARD(int, SSL_write, (SSL * a0, const void* a1, int a2), (a0, a1, a2))
KEL_TLS_FORWARD(const SSL_METHOD*, TLS_client_method, (), ())
KEL_TLS_FORWARD(const SSL_METHOD*, TLS_method, (), ())
KEL_TLS_FORWARD(const SSL_METHOD*, TLS_server_method, (), ())
KEL_TLS_FORWARD(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* a0), (a0))
KEL_TLS_FORWARD(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* a0), (a0))
KEL_TLS_FORWARD(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* a0, int a1), (a0, a1))
KEL_TLS_FORWARD(int, X509_check_host, (X509 * a0, const char* a1, size_t a2, unsigned int a3, char** a4),
                (a0, a1, a2, a3, a4))
KEL_TLS_FORWARD(int, X509_check_ip_asc, (X509 * a0, const char* a1, unsigned int a2), (a0, a1, a2))
