/*
 * Packs the header fields at fixed offsets, appends the configuration bytes and hashes the
 * 128-byte result. Both job_key overloads end in the same hash, so a packed header and its
 * separate parts give the same key.
 */
#include "core/job_key.h"

#include <algorithm>

#include "core/little_endian.h"

namespace tvx {

HeaderBytes canonical_header_bytes(const BlockHeaderParams& header) {
  HeaderBytes out{};
  store_le<uint32_t>(out.data() + 0, header.version);
  // The fields leave no gaps: 4 + 32 = 36, 36 + 32 = 68, and two 4-byte words end at 76.
  std::reverse_copy(header.prev_block_hash, header.prev_block_hash + 32, out.begin() + 4);
  std::reverse_copy(header.merkle_root, header.merkle_root + 32, out.begin() + 36);
  store_le<uint32_t>(out.data() + 68, header.time);
  store_le<uint32_t>(out.data() + 72, header.bits);
  return out;
}

JobHeader job_header(const BlockHeaderParams& header, const MiningConfig& config) {
  JobHeader out{};
  const HeaderBytes h = canonical_header_bytes(header);
  const ConfigBytes c = config_bytes(config);
  std::copy(h.begin(), h.end(), out.begin());
  std::copy(c.begin(), c.end(), out.begin() + h.size());
  return out;
}

b3::Bytes32 job_key(std::span<const uint8_t, 128> job_header) { return b3::hash(job_header); }

b3::Bytes32 job_key(const BlockHeaderParams& header, const MiningConfig& config) {
  const JobHeader input = job_header(header, config);
  return job_key(std::span<const uint8_t, 128>(input));
}

}  // namespace tvx
