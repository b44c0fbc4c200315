#pragma once
// Launcher of the device BLAKE3 compression test kernel.

#include <cstdint>

namespace tvx::device_tests {

// One compression per case i < count: chaining value cvs[8i..], block blocks[16i..], counter
// counters[i], block length lengths[i], flags flags[i]; the 16 output words to out[16i..].
int launch_blake3_compress(const std::uint32_t* cvs, const std::uint32_t* blocks,
                           const std::uint64_t* counters, const std::uint32_t* lengths,
                           const std::uint32_t* flags, std::uint32_t* out, unsigned count,
                           void* stream);

}  // namespace tvx::device_tests
