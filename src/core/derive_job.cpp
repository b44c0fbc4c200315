/*
 * Refuses matrices whose sizes disagree with m, n and k, then hashes the header into the job key,
 * commits to each matrix under it, and derives both noise keys from that key and the two
 * commitments.
 */
#include "core/derive_job.h"

#include <fmt/format.h>

#include "core/chunk_tree.h"
#include "core/job_key.h"
#include "core/noise.h"

namespace tvx {

Result<DerivedJob> derive_job(std::span<const uint8_t, 128> job_header, std::span<const uint8_t> a,
                              std::span<const uint8_t> bt, uint32_t m, uint32_t n, uint32_t k,
                              uint32_t cert_version) {
  // Widened to 64 bits before multiplying: 65536 * 65536 would wrap to 0 in 32 bits and match an
  // empty buffer.
  if (a.size() != uint64_t(m) * k) {
    return Error(fmt::format("A holds {} bytes, not m*k = {}*{}", a.size(), m, k));
  }
  if (bt.size() != uint64_t(n) * k) {
    return Error(fmt::format("B^T holds {} bytes, not n*k = {}*{}", bt.size(), n, k));
  }
  DerivedJob job;
  job.job_key = job_key(job_header);
  const NoiseKeys keys = noise_keys(job.job_key, commit(job.job_key, a), commit(job.job_key, bt), m,
                                    n, cert_version == 3, nullptr);
  job.a_noise_key = keys.a;
  job.bt_noise_key = keys.bt;
  return job;
}

}  // namespace tvx
