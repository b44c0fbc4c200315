#pragma once
// The shared library, loaded once per process as a host loads it (and never unloaded), its
// exports found by name and its function table fetched.

#include <array>
#include <cstddef>
#include <string>

#include "support/pack_api.h"

namespace tvx::pack_test {

struct LoadedPack {
  PackApi api;
  // The last-error text right after loading, before any other call.
  std::string text_at_load;
  // Copies of it made then through buffers of capacity_at_load[i] bytes, each six 'x' before.
  static constexpr std::array<std::size_t, 4> capacity_at_load = {0, 1, 3, 5};
  std::array<std::array<char, 6>, 4> copies_at_load{};
};

const LoadedPack& loaded_pack();

inline const PackApi& pack() { return loaded_pack().api; }

}  // namespace tvx::pack_test
