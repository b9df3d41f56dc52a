// The OpenSSL functions kel's TLS code calls, forwarded to libssl.so.3 (and the
// libcrypto it brings), which LoadTlsLibrary opens on the first secure connection.
// Linked into the kel binary only; the test programs link OpenSSL itself.
#include "agent/tls_library.hpp"

#include <array>
#include <cstddef>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/dynamic_library.hpp"

// Every OpenSSL function kel's TLS code calls: return type, name, parameters, arguments.
#define KEL_TLS_FUNCTIONS(X)                                                                                          \
    X(long, BIO_ctrl, (BIO * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))                                        \
    X(size_t, BIO_ctrl_pending, (BIO * a0), (a0))                                                                     \
    X(int, BIO_free, (BIO * a0), (a0))                                                                                \
    X(int, BIO_new_bio_pair, (BIO * *a0, size_t a1, BIO * *a2, size_t a3), (a0, a1, a2, a3))                          \
    X(int, BIO_read, (BIO * a0, void* a1, int a2), (a0, a1, a2))                                                      \
    X(int, BIO_write, (BIO * a0, const void* a1, int a2), (a0, a1, a2))                                               \
    X(void, CRYPTO_free, (void* a0, const char* a1, int a2), (a0, a1, a2))                                            \
    X(void, ERR_clear_error, (), ())                                                                                  \
    X(unsigned long, ERR_get_error, (), ())                                                                           \
    X(const char*, ERR_reason_error_string, (unsigned long a0), (a0))                                                 \
    X(long, SSL_CTX_ctrl, (SSL_CTX * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))                                \
    X(void, SSL_CTX_free, (SSL_CTX * a0), (a0))                                                                       \
    X(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * a0), (a0))                                            \
    X(void*, SSL_CTX_get_ex_data, (const SSL_CTX* a0, int a1), (a0, a1))                                              \
    X(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* a0), (a0))                                          \
    X(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* a0), (a0))                                                            \
    X(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * a0, void* a1), (a0, a1))                               \
    X(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * a0), (a0))                                                    \
    X(int, SSL_CTX_set_ex_data, (SSL_CTX * a0, int a1, void* a2), (a0, a1, a2))                                       \
    X(uint64_t, SSL_CTX_set_options, (SSL_CTX * a0, uint64_t a1), (a0, a1))                                           \
    X(void, SSL_CTX_set_verify, (SSL_CTX * a0, int a1, SSL_verify_cb a2), (a0, a1, a2))                               \
    X(int, SSL_accept, (SSL * a0), (a0))                                                                              \
    X(int, SSL_connect, (SSL * a0), (a0))                                                                             \
    X(long, SSL_ctrl, (SSL * a0, int a1, long a2, void* a3), (a0, a1, a2, a3))                                        \
    X(void, SSL_free, (SSL * a0), (a0))                                                                               \
    X(int, SSL_get_error, (const SSL* a0, int a1), (a0, a1))                                                          \
    X(void*, SSL_get_ex_data, (const SSL* a0, int a1), (a0, a1))                                                      \
    X(int, SSL_get_ex_data_X509_STORE_CTX_idx, (), ())                                                                \
    X(int, SSL_get_shutdown, (const SSL* a0), (a0))                                                                   \
    X(int, SSL_get_verify_mode, (const SSL* a0), (a0))                                                                \
    X(SSL*, SSL_new, (SSL_CTX * a0), (a0))                                                                            \
    X(int, SSL_read, (SSL * a0, void* a1, int a2), (a0, a1, a2))                                                      \
    X(void, SSL_set_bio, (SSL * a0, BIO * a1, BIO * a2), (a0, a1, a2))                                                \
    X(int, SSL_set_ex_data, (SSL * a0, int a1, void* a2), (a0, a1, a2))                                               \
    X(void, SSL_set_verify, (SSL * a0, int a1, SSL_verify_cb a2), (a0, a1, a2))                                       \
    X(int, SSL_shutdown, (SSL * a0), (a0))                                                                            \
    X(int, SSL_write, (SSL * a0, const void* a1, int a2), (a0, a1, a2))                                               \
    X(const SSL_METHOD*, TLS_client_method, (), ())                                                                   \
    X(const SSL_METHOD*, TLS_method, (), ())                                                                          \
    X(const SSL_METHOD*, TLS_server_method, (), ())                                                                   \
    X(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* a0), (a0))                                       \
    X(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* a0), (a0))                                          \
    X(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* a0, int a1), (a0, a1))                                \
    X(int, X509_check_host, (X509 * a0, const char* a1, size_t a2, unsigned int a3, char** a4), (a0, a1, a2, a3, a4)) \
    X(int, X509_check_ip_asc, (X509 * a0, const char* a1, unsigned int a2), (a0, a1, a2))

namespace kel::agent {
namespace {

enum TlsFunctionIndex : std::size_t {
#define KEL_TLS_INDEX(result, name, parameters, arguments) k_##name,
    KEL_TLS_FUNCTIONS(KEL_TLS_INDEX)
#undef KEL_TLS_INDEX
        kTlsFunctionCount
};

constexpr std::array<const char*, kTlsFunctionCount> kTlsFunctionNames = {
#define KEL_TLS_NAME(result, name, parameters, arguments) #name,
    KEL_TLS_FUNCTIONS(KEL_TLS_NAME)
#undef KEL_TLS_NAME
};

struct TlsLibrary {
    std::array<void*, kTlsFunctionCount> functions{};
    std::string loadError;
};

// Every function is looked up when the library is loaded: a libssl that lacks one fails
// the connection with a message naming it, instead of ending the process on first use.
const TlsLibrary& LoadedTlsLibrary() {
    static const TlsLibrary library = [] {
        TlsLibrary loaded;
        std::string missing;
        loaded.loadError = LoadLibrary("libssl.so.3", "TLS", [&](void* handle) {
            for (std::size_t i = 0; i < kTlsFunctionCount; ++i) {
                loaded.functions[i] = ::dlsym(handle, kTlsFunctionNames[i]);
                if (loaded.functions[i] == nullptr) {
                    missing = kTlsFunctionNames[i];
                    return false;
                }
            }
            return true;
        });
        if (!missing.empty()) loaded.loadError += " (" + missing + ")";
        return loaded;
    }();
    return library;
}

// Only called once LoadTlsLibrary has succeeded, so every entry is set.
void* TlsFunction(std::size_t index) { return LoadedTlsLibrary().functions[index]; }

}  // namespace

std::string LoadTlsLibrary() { return LoadedTlsLibrary().loadError; }

}  // namespace kel::agent

#define KEL_TLS_FORWARD(result, name, parameters, arguments)                                                       \
    extern "C" result name parameters {                                                                            \
        static const auto real = reinterpret_cast<decltype(&name)>(kel::agent::TlsFunction(kel::agent::k_##name)); \
        return real arguments;                                                                                     \
    }
KEL_TLS_FUNCTIONS(KEL_TLS_FORWARD)
