#include "library/loaded_pack.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tvx::pack_test {
namespace {

template <class Function>
void find(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  if (out == nullptr) {
    ADD_FAILURE() << "the pack does not export " << name;
    std::abort();
  }
}

LoadedPack load() {
  LoadedPack pack;
  pack.library = dlopen(TVX_PACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (pack.library == nullptr) {
    ADD_FAILURE() << "dlopen " << TVX_PACK_LIBRARY << ": " << dlerror();
    std::abort();
  }
  PackApi& api = pack.api;
  find(pack.library, "tvx_test_debug", api.debug);
  pack.text_at_load = api.last_error();
  for (std::size_t i = 0; i < pack.copies_at_load.size(); ++i) {
    pack.copies_at_load[i].fill('x');
    api.debug(pack.copies_at_load[i].data(), LoadedPack::capacity_at_load[i]);
  }
  find(pack.library, "tvx_pack_abi_version", api.abi_version);
  find(pack.library, "tvx_pack_get_vtable", api.get_vtable);
  find(pack.library, "tvx_pack_id", api.id);
  find(pack.library, "tvx_pack_supports_cc", api.supports_cc);
  find(pack.library, "tvx_pack_selftest", api.selftest);
  find(pack.library, "tvx_perf_read", api.perf_read);
  find(pack.library, "tvx_perf_reset", api.perf_reset);
  find(pack.library, "tc_profile_read", api.profile_read);
  find(pack.library, "tc_profile_reset", api.profile_reset);
  find(pack.library, "tvx_test_session_set_matrices", api.set_matrices);
  find(pack.library, "tvx_test_session_set_seeds", api.set_seeds);
  find(pack.library, "tvx_test_session_set_b", api.set_b);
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
