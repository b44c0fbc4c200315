#pragma once
// The mining pack as a host checks it before the first session: loaded by path, its ABI
// version and function table read, every other export found, and every failed call turned
// into a message with the pack's last-error text.

#include <cstdint>
#include <string>

#include "core/error.h"
#include "host/loaded_pack.h"
#include "tvx/pack.h"

namespace tvx::host {

class MiningPack {
 public:
  // A pack of another ABI need not have this one's exports: its version and its table are
  // checked before the rest is looked up.
  static Result<MiningPack> open(const std::string& path);

  const tvx_pack_vtable& table() const { return table_; }
  const PackExports& exports() const { return exports_; }
  // The devices the pack's runtime sees.
  Result<uint32_t> device_count() const;
  // Refuses device 0 when the pack does not support its compute capability. The pack's probe
  // reads device 0 only; session_create refuses any other device of that kind.
  Status check_device_zero() const;
  // The error of a call that did not return TVX_OK: the call, the status and the pack's
  // last-error text.
  Error failure(const std::string& call, tvx_status status) const;
  std::string last_error() const;

 private:
  MiningPack(PackExports exports, tvx_pack_vtable table) : exports_(exports), table_(table) {}
  // The probe's text: "count=C cc=MAJOR.MINOR ...".
  Result<std::string> probe(int32_t& count) const;

  PackExports exports_;
  tvx_pack_vtable table_;
};

// A boundary record, cleared, with its size and version.
template <class Record>
Record pack_record() {
  Record r{};
  r.size = sizeof r;
  r.version = TVX_RECORD_VERSION;
  return r;
}

// "TVX_E_INVALID" and so on.
const char* pack_status_name(tvx_status status);

}  // namespace tvx::host
