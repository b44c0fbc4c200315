#pragma once
// A shared library opened by path, as a host opens the verifier and the mining pack: loaded
// once and kept for the rest of the process, its exports looked up by name.

#include <string>

#include "core/error.h"

namespace tvx::host {

class SharedLibrary {
 public:
  // Errors carry dlerror()'s text.
  static Result<SharedLibrary> open(const std::string& path);

  // The export `name` as a function of type Function; an error names the missing export.
  template <class Function>
  Result<Function> function(const char* name) const {
    void* address = TVX_TRY(symbol(name));
    return reinterpret_cast<Function>(address);
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  Result<void*> symbol(const char* name) const;

  void* handle_;
};

}  // namespace tvx::host
