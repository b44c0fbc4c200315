/*
 * Turns the list in tvx/pack_exports.def into one symbol lookup per entry, each typed by its
 * declaration, and gives up at the first that fails.
 */
#include "host/loaded_pack.h"

namespace tvx::host {

Result<PackExports> pack_exports(const SharedLibrary& library) {
  PackExports exports;
#define TVX_PACK_EXPORT(symbol, name) \
  exports.name = TVX_TRY(library.function<decltype(&symbol)>(#symbol));
#include "tvx/pack_exports.def"
#undef TVX_PACK_EXPORT
  return exports;
}

Result<PackExports> open_pack(const std::string& path) {
  return pack_exports(TVX_TRY(SharedLibrary::open(path)));
}

}  // namespace tvx::host
