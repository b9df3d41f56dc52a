#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>
#include <string_view>

// Libraries loaded at first use instead of at start-up, so commands that never need
// them do not pay for loading them and everything they pull in.
namespace kel {

// Looks up `name` in a library opened with dlopen; false when it is missing.
template <class Function>
bool BindSymbol(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(::dlsym(library, name));
    return into != nullptr;
}

// Opens `soname` and lets `bind` look up its functions. Returns "" on success, else
// "cannot load the <what> library: …".
std::string LoadLibrary(const char* soname, std::string_view what, const std::function<bool(void*)>& bind);

}  // namespace kel
