/*
 * Loads the shared library on the first call of loaded_pack() and hands the same record to every
 * later caller. The error text and its truncated copies are taken before the function table is
 * fetched, so they show the state right after loading. If loading or the table fails, the process
 * aborts, as the tests have nothing to call.
 */
#include "library/loaded_pack.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tvx::pack_test {
namespace {

LoadedPack load() {
  LoadedPack pack;
  Result<host::PackExports> exports = host::open_pack(TVX_PACK_LIBRARY);
  if (!exports) {
    ADD_FAILURE() << "loading " << TVX_PACK_LIBRARY << ": " << exports.error().message();
    std::abort();
  }
  PackApi& api = pack.api;
  // Assigns only the base part of api; its table is still empty until get_vtable fills it below.
  static_cast<host::PackExports&>(api) = *exports;
  pack.text_at_load = api.last_error();
  for (std::size_t i = 0; i < pack.copies_at_load.size(); ++i) {
    pack.copies_at_load[i].fill('x');
    api.debug(pack.copies_at_load[i].data(), LoadedPack::capacity_at_load[i]);
  }
  if (api.get_vtable(&api.table, sizeof api.table) != TVX_OK) {
    ADD_FAILURE() << "tvx_pack_get_vtable failed";
    std::abort();
  }
  return pack;
}

}  // namespace

const LoadedPack& loaded_pack() {
  static const LoadedPack pack = load();
  return pack;
}

}  // namespace tvx::pack_test
