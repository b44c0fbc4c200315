// Test kernel for the device BLAKE3 compression.

#include "blake3_kernels.h"

#include "pack/kernels/device/blake3_compress.h"
#include "pack/kernels/device/kernel_spellings.h"
#include "pack/kernels/device/launch.h"

namespace tvx::device_tests {
namespace {

__global__ void blake3_compress_kernel(const std::uint32_t* cvs, const std::uint32_t* blocks,
                                       const std::uint64_t* counters,
                                       const std::uint32_t* lengths, const std::uint32_t* flags,
                                       std::uint32_t* out, unsigned count) {
  const unsigned i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  dev::Words8 cv;
  for (int w = 0; w < 8; ++w) cv.words[w] = cvs[8 * i + w];
  std::uint32_t block[16];
  for (int w = 0; w < 16; ++w) block[w] = blocks[16 * i + w];
  std::uint32_t words[16];
  dev::blake3_compress(cv, block, counters[i], lengths[i], flags[i], words);
  for (int w = 0; w < 16; ++w) out[16 * i + w] = words[w];
}

}  // namespace

int launch_blake3_compress(const std::uint32_t* cvs, const std::uint32_t* blocks,
                           const std::uint64_t* counters, const std::uint32_t* lengths,
                           const std::uint32_t* flags, std::uint32_t* out, unsigned count,
                           void* stream) {
  return dev::launch(blake3_compress_kernel, {(count + 63) / 64}, {64}, 0, stream, cvs, blocks,
                     counters, lengths, flags, out, count);
}

}  // namespace tvx::device_tests
