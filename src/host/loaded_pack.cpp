#include "host/loaded_pack.h"

#include "host/shared_library.h"

namespace tvx::host {

Result<PackExports> open_pack(const std::string& path) {
  const SharedLibrary library = TVX_TRY(SharedLibrary::open(path));
  PackExports exports;
#define TVX_PACK_EXPORT(symbol, name) \
  exports.name = TVX_TRY(library.function<decltype(&symbol)>(#symbol));
#include "tvx/pack_exports.def"
#undef TVX_PACK_EXPORT
  return exports;
}

}  // namespace tvx::host
