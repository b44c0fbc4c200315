#pragma once
// The pack's noise work on the device, built on the noise module's launchers: the pair lists
// of a buffer set and the noisy rows of a whole matrix.

#include <cstdint>

#include "core/blake3.h"
#include "pack/runtime/device_buffer.h"
#include "pack/runtime/gpu_runtime.h"

namespace tvx::pack {

// The identity rows (0, 1, 2, ...) and the factor buffer (a factor row per row) that
// whole-matrix noise works with. Both hold `capacity` rows and are regrown only when a matrix
// has more rows.
struct NoiseScratch {
  DeviceBuffer identity_rows;
  DeviceBuffer factors;
  std::uint32_t capacity = 0;

  void release() noexcept;
};

// Makes the scratch hold at least `rows` rows of rank r, writing the identity rows on `stream`
// and waiting for them. A failure leaves the capacity at 0.
gpu::Error reserve_noise_scratch(NoiseScratch& scratch, std::uint32_t rows, std::uint32_t r,
                                 gpu::Stream stream);

// Queues the k pairs of the A noise key (label "A_tensor") into `pairs_a` and of the B^T noise
// key ("B_tensor") into `pairs_bt`. False on the first launch that fails.
bool fill_pair_lists(gpu::Stream stream, const b3::Bytes32& a_noise_key,
                     const b3::Bytes32& bt_noise_key, std::uint32_t r, std::uint32_t k,
                     std::uint32_t* pairs_a, std::uint32_t* pairs_bt);

// One matrix with its noise key and label, and where its noisy rows go.
struct NoisyMatrix {
  const std::int8_t* base = nullptr;  // `rows` rows of k bytes
  std::uint32_t rows = 0;
  const b3::Bytes32* noise_key = nullptr;
  const b3::Bytes32* label = nullptr;
  const std::uint32_t* pairs = nullptr;  // the matrix's pair list, already filled
  std::int8_t* out = nullptr;
};

// Queues the noisy rows of the whole matrix on `stream`: its factor rows into the scratch,
// then 16 columns per thread when k is a multiple of 16, else one value per thread through the
// identity rows. The scratch is first made to hold `scratch_rows` rows (at least the matrix's;
// max(m, n) lets A and B^T share one size). Nothing to do for 0 rows. False when a step fails.
bool queue_noisy_matrix(NoiseScratch& scratch, std::uint32_t scratch_rows, gpu::Stream stream,
                        const NoisyMatrix& matrix, std::uint32_t k, std::uint32_t r);

}  // namespace tvx::pack
