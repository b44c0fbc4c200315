/*
 * Queues the device work that turns a base matrix into its noisy form: factor rows go into a
 * scratch buffer, then a second launch combines them with the base and the pair list. The pair
 * lists must be filled, or queued earlier on the same stream, before a matrix is queued.
 * Successive matrices overwrite the same factors, so they rely on the order of one stream.
 */
#include "pack/provisioning/noise_operations.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/noise.h"
#include "pack/kernels/noise_kernels.h"

namespace tvx::pack {

void NoiseScratch::release() noexcept {
  identity_rows.release();
  factors.release();
  capacity = 0;
}

gpu::Error reserve_noise_scratch(NoiseScratch& scratch, std::uint32_t rows, std::uint32_t r,
                                 gpu::Stream stream) {
  // Only the row count is compared, so a scratch must keep to one rank: its factor buffer was
  // sized with the r of the call that allocated it.
  if (scratch.capacity >= rows) return gpu::success;
  scratch.release();
  std::vector<std::uint32_t> identity(rows);
  std::iota(identity.begin(), identity.end(), 0u);
  gpu::Error error = scratch.identity_rows.allocate(std::size_t(4) * rows);
  if (!error) error = scratch.factors.allocate(std::size_t(r) * rows);
  if (!error) {
    error = gpu::memcpy_async(scratch.identity_rows.get(), identity.data(), 4 * identity.size(),
                              gpu::memcpy_host_to_device, stream);
  }
  // The wait also keeps `identity` alive until the copy has read it.
  if (const gpu::Error waited = gpu::stream_synchronize(stream); !error) error = waited;
  if (error) {
    scratch.release();
    return error;
  }
  // Set last, so a nonzero capacity means both buffers exist and the identity rows have been
  // written.
  scratch.capacity = rows;
  return gpu::success;
}

bool fill_pair_lists(gpu::Stream stream, const b3::Bytes32& a_noise_key,
                     const b3::Bytes32& bt_noise_key, std::uint32_t r, std::uint32_t k,
                     std::uint32_t* pairs_a, std::uint32_t* pairs_bt) {
  return noise_kernels::launch_pairs(stream, a_noise_key.data(), kANoiseLabel.data(), r, k,
                                     pairs_a) == noise_kernels::launch_ok &&
         noise_kernels::launch_pairs(stream, bt_noise_key.data(), kBtNoiseLabel.data(), r, k,
                                     pairs_bt) == noise_kernels::launch_ok;
}

bool queue_noisy_matrix(NoiseScratch& scratch, std::uint32_t scratch_rows, gpu::Stream stream,
                        const NoisyMatrix& matrix, std::uint32_t k, std::uint32_t r) {
  if (matrix.rows == 0) return true;
  // Taking the larger count up front avoids regrowing between matrices: with m = 100 and n = 300
  // the first call reserves 300 rows, so the second does not free factors that queued work still
  // uses.
  if (reserve_noise_scratch(scratch, std::max(scratch_rows, matrix.rows), r, stream) !=
      gpu::success) {
    return false;
  }
  const auto* identity = scratch.identity_rows.as<const std::uint32_t>();
  auto* factors = scratch.factors.as<std::int8_t>();
  if (noise_kernels::launch_factor_rows(stream, matrix.noise_key->data(), matrix.label->data(), r,
                                        identity, matrix.rows,
                                        factors) != noise_kernels::launch_ok) {
    return false;
  }
  // k = 4096 takes the full-matrix launch; k = 100 leaves a remainder of 4 and goes value by
  // value.
  if (k % 16 == 0) {
    return noise_kernels::launch_noisy_full(stream, matrix.base, factors, matrix.pairs, matrix.rows,
                                            k, r, matrix.out) == noise_kernels::full_ok;
  }
  return noise_kernels::launch_noisy_rows(stream, matrix.base, factors, matrix.pairs, identity,
                                          matrix.rows, r, k,
                                          matrix.out) == noise_kernels::launch_ok;
}

}  // namespace tvx::pack
