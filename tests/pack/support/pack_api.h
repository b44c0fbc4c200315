#pragma once
// The pack's entry points as a test reaches them: the function table and the exports by name,
// either from the shared library loaded as a host loads it or from the static library.

#include <string>

#include "host/loaded_pack.h"
#include "tvx/pack.h"

namespace tvx::pack_test {

struct PackApi : host::PackExports {
  tvx_pack_vtable table{};

  std::string last_error() const {
    char text[256];
    debug(text, sizeof text);
    return text;
  }
};

}  // namespace tvx::pack_test
