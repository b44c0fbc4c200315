#pragma once
// TVX_TC_MODE for the lifetime of the object (null: unset), unset again afterwards.

#include <cstdlib>

namespace tvx::pack_test {

class ScopedTcMode {
 public:
  explicit ScopedTcMode(const char* mode) {
    if (mode != nullptr) {
      setenv("TVX_TC_MODE", mode, 1);
    } else {
      unsetenv("TVX_TC_MODE");
    }
  }
  ScopedTcMode(const ScopedTcMode&) = delete;
  ScopedTcMode& operator=(const ScopedTcMode&) = delete;
  ~ScopedTcMode() { unsetenv("TVX_TC_MODE"); }
};

}  // namespace tvx::pack_test
