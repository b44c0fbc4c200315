#pragma once
// The noisy slab: the complete noisy A and noisy B^T of the installed matrices, held on the
// device once per session and read by the work of both buffer sets. When device memory does
// not allow it the session applies the noise on the fly instead.

#include <cstdint>

#include "pack/host/device_buffer.h"

namespace tvx::pack {

struct Session;

struct NoisySlab {
  DeviceBuffer a, bt;  // m * k and n * k noisy bytes
  bool allocated = false;
  bool valid = false;
  std::uint64_t need = 0;  // (m + n) * k of the last build

  void release() noexcept;
};

// Builds the slab of the session's installed matrices from set 0's matrices and pair lists
// (which must hold the current keys' pairs), allocating it first if needed. True when the slab
// is valid; on false the reason went to the standard error stream (and the last-error text when
// memory was short) and the session goes on without the slab.
bool build_noisy_slab(Session& session);

}  // namespace tvx::pack
