#include <cstdlib>

#include "support/pack_device_test.h"

namespace tvx::pack_test {

const PackApi& linked_pack() {
  static const PackApi api = [] {
    PackApi a;
    if (tvx_pack_get_vtable(&a.table, sizeof a.table) != TVX_OK) std::abort();
#define TVX_PACK_EXPORT(symbol, name) a.name = symbol;
#include "tvx/pack_exports.def"
#undef TVX_PACK_EXPORT
    return a;
  }();
  return api;
}

}  // namespace tvx::pack_test
