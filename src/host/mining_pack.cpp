/*
 * Loads a mining pack in steps of growing trust in its layout: first the version export, then the
 * function table, then the remaining exports, each refused with an error before the next is tried.
 * The resulting object keeps the table and the export pointers, and later calls go through them.
 * The device queries share one probe call, which yields a count and a text; the compute capability
 * is read out of that text.
 */
#include "host/mining_pack.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "host/shared_library.h"

namespace tvx::host {

Result<MiningPack> MiningPack::open(const std::string& path) {
  // SharedLibrary does not close its handle on destruction, so the function pointers taken from
  // this local stay valid after open returns.
  const SharedLibrary library = TVX_TRY(SharedLibrary::open(path));
  const auto abi_version =
      TVX_TRY(library.function<decltype(&tvx_pack_abi_version)>("tvx_pack_abi_version"));
  if (const int32_t abi = abi_version(); abi != TVX_PACK_ABI_VERSION) {
    return Error(fmt::format("{}: tvx_pack_abi_version is {}, this host speaks {}", path, abi,
                             TVX_PACK_ABI_VERSION));
  }
  const auto get_vtable =
      TVX_TRY(library.function<decltype(&tvx_pack_get_vtable)>("tvx_pack_get_vtable"));
  // Zeroed first, so a pack that returns TVX_OK without filling the table is refused by the size
  // check below.
  tvx_pack_vtable table{};
  if (const tvx_status s = get_vtable(&table, sizeof table); s != TVX_OK) {
    return Error(fmt::format("{}: tvx_pack_get_vtable returned {} ({})", path,
                             pack_status_name(s), s));
  }
  if (table.size != TVX_VTABLE_SIZE || table.abi_version != TVX_PACK_ABI_VERSION) {
    return Error(fmt::format("{}: the function table has size {} and ABI {}, expected {} and {}",
                             path, table.size, table.abi_version, TVX_VTABLE_SIZE,
                             TVX_PACK_ABI_VERSION));
  }
  return MiningPack(TVX_TRY(pack_exports(library)), table);
}

std::string MiningPack::last_error() const {
  // Zero-filled, so an export that writes nothing gives an empty string.
  char text[256] = {};
  exports_.debug(text, sizeof text);
  return text;
}

const char* pack_status_name(tvx_status status) {
  switch (status) {
    case TVX_OK: return "TVX_OK";
    case TVX_E_INVALID: return "TVX_E_INVALID";
    case TVX_E_UNSUPPORTED: return "TVX_E_UNSUPPORTED";
    case TVX_E_RECORD: return "TVX_E_RECORD";
    case TVX_E_NOMEM: return "TVX_E_NOMEM";
    case TVX_E_STATE: return "TVX_E_STATE";
    case TVX_E_GPU: return "TVX_E_GPU";
    case TVX_E_SPACE: return "TVX_E_SPACE";
    case TVX_E_INTERNAL: return "TVX_E_INTERNAL";
    case TVX_E_EMPTY: return "TVX_E_EMPTY";
  }
  // A status outside the listed ones ends up here; the messages print the number beside the name,
  // so it is not lost.
  return "an unknown status";
}

Error MiningPack::failure(const std::string& call, tvx_status status) const {
  return Error(fmt::format("{} returned {} ({}); the pack's last error: \"{}\"", call,
                           pack_status_name(status), status, last_error()));
}

Result<std::string> MiningPack::probe(int32_t& count) const {
  char text[256] = {};
  // The same buffer carries the description on success and the reason on failure.
  if (const tvx_status s = exports_.cuda_probe(&count, text, sizeof text); s != TVX_OK) {
    return Error(fmt::format("tvx_test_cuda_probe returned {} ({})", s, text));
  }
  return std::string(text);
}

Result<uint32_t> MiningPack::device_count() const {
  int32_t count = 0;
  TVX_TRY(probe(count));
  // Clamped before the cast, since a count of -1 would otherwise become 4294967295 devices.
  return uint32_t(std::max(count, 0));
}

Status MiningPack::check_device_zero() const {
  int32_t count = 0;
  const std::string text = TVX_TRY(probe(count));
  int major = 0, minor = 0;
  // The %*d field is skipped and not counted by sscanf, so 2 means that both major and minor were
  // read: "count=1 cc=8.6" gives 8 and 6. A text without that part is not compared, and the status
  // is success.
  if (std::sscanf(text.c_str(), "count=%*d cc=%d.%d", &major, &minor) == 2 &&
      table_.pack_supports_cc(major, minor) != 1) {
    return Error(fmt::format("device 0 has compute capability {}.{}, which the pack does not "
                             "support",
                             major, minor));
  }
  return {};
}

}  // namespace tvx::host
