#pragma once
// The pack's job derivation: from its 128-byte job header and the two matrices, the job key
// and the two noise keys its kernels need.

#include <cstdint>
#include <span>

#include "core/blake3.h"
#include "core/error.h"

namespace tvx {

struct DerivedJob {
  b3::Bytes32 job_key{};
  b3::Bytes32 a_noise_key{};
  b3::Bytes32 bt_noise_key{};

  bool operator==(const DerivedJob&) const = default;
};

// `a` holds the m rows of A and `bt` the n rows of B^T, k bytes each. Certificate version 3
// binds m and n into the noise seeds. Buffers of another size are an error.
Result<DerivedJob> derive_job(std::span<const uint8_t, 128> job_header, std::span<const uint8_t> a,
                              std::span<const uint8_t> bt, uint32_t m, uint32_t n, uint32_t k,
                              uint32_t cert_version);

}  // namespace tvx
