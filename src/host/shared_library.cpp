/*
 * Wraps dlopen and dlsym so that their failures come back as error values with the loader's text.
 */
#include "host/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace tvx::host {

Result<SharedLibrary> SharedLibrary::open(const std::string& path) {
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Error(dlerror());
  return SharedLibrary(handle);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
  // Clears any earlier error, so the text read after dlsym belongs to this lookup. A null address
  // with no error text is an export whose value is null.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    const char* why = dlerror();
    return Error(why != nullptr ? std::string(why)
                                : fmt::format("the library's export {} is null", name));
  }
  return address;
}

}  // namespace tvx::host
