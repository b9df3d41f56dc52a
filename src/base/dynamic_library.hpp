#pragma once

#include <dlfcn.h>

// Libraries loaded at first use instead of at start-up, so commands that never need
// them do not pay for loading them and everything they pull in.
namespace kel {

// Looks up `name` in a library opened with dlopen; false when it is missing.
template <class Function>
bool BindSymbol(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(::dlsym(library, name));
    return into != nullptr;
}

}  // namespace kel
