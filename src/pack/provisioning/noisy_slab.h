#pragma once
// The noisy slab: the complete noisy A and noisy B^T of the installed matrices, held on the
// device once per session and read by the work of both buffer sets. When device memory does
// not allow it the session applies the noise on the fly instead.

#include <cstdint>

#include "core/blake3.h"
#include "pack/provisioning/buffer_set.h"
#include "pack/provisioning/noise_operations.h"
#include "pack/runtime/device_buffer.h"
#include "tvx/pack.h"

namespace tvx::pack {

struct NoisySlab {
  DeviceBuffer a, bt;  // m * k and n * k noisy bytes
  bool allocated = false;
  bool valid = false;
  std::uint64_t need = 0;  // (m + n) * k of the last build

  void release() noexcept;
};

// What a slab is built from: the installed matrices and pair lists of `set` (which must hold
// the pairs of `a_key` and `bt_key`), queued on its stream; `reader` is the other set's stream,
// whose kernels may still read the slab being replaced.
struct SlabSources {
  const tvx_session_config& config;
  const BufferSet& set;
  gpu::Stream reader;
  const b3::Bytes32& a_key;
  const b3::Bytes32& bt_key;
};

// Builds the slab from `from`, allocating it first if needed. True when the slab is valid; on
// false the reason went to the standard error stream (and the last-error text when memory was
// short) and the session goes on without the slab.
bool build_noisy_slab(NoisySlab& slab, NoiseScratch& scratch, const SlabSources& from);

}  // namespace tvx::pack
