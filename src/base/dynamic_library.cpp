/*
 * Opens a shared library with all symbols resolved at once and hands it to the caller's binder,
 * turning either failure into one message.
 */
#include "base/dynamic_library.hpp"

namespace kel {

std::string LoadLibrary(const char* soname, std::string_view what, const std::function<bool(void*)>& bind) {
    const std::string prefix = "cannot load the " + std::string(what) + " library: ";
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return prefix + ::dlerror();
    if (!bind(handle)) return prefix + soname + " lacks a required function";
    return "";
}

}  // namespace kel
