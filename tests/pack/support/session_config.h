#pragma once
// Configurations and jobs built in code, and a session that is destroyed with the test.

#include <array>
#include <cstdint>
#include <optional>

#include "support/pack_api.h"
#include "tvx/pack.h"

namespace tvx::pack_test {

using Descriptor = std::array<std::uint8_t, 6>;

// Offsets {0, 8}: two rows eight apart.
inline constexpr Descriptor rows_0_8 = {0, 0, 7, 1, 0, 0};
// Offsets 0 .. count - 1.
constexpr Descriptor consecutive(std::uint8_t count) {
  return {0, std::uint8_t(count - 1), 0, 0, 0, 0};
}

using Target = std::array<std::uint32_t, 8>;
// Every jackpot value is at most this target.
inline constexpr Target every_tile_hits = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

struct ConfigSpec {
  std::uint32_t config_id = 1;
  std::uint32_t cert_version = 3;
  std::uint32_t k = 64;
  std::uint32_t noise_rank = 32;
  std::uint32_t m = 16;
  std::uint32_t n = 16;
  std::uint32_t tile_rows = 2;
  std::uint32_t tile_cols = 4;
  std::uint32_t ext_a = 0;
  std::uint32_t ext_b = 0;
  Descriptor rows = rows_0_8;
  Descriptor cols = consecutive(4);
  // Without one, word i is 0x01010101 * (i + 1).
  std::optional<Target> target = std::nullopt;
};

tvx_session_config make_config(const ConfigSpec& spec);

// A cleared record of size sizeof(Record) and version 1.
template <class Record>
Record record() {
  Record r{};
  r.size = sizeof r;
  r.version = TVX_RECORD_VERSION;
  return r;
}

tvx_job_desc make_job(std::uint64_t config_id, std::uint32_t first = 0, std::uint32_t count = 1,
                      std::uint32_t job_tag = 0);

// A session on `device`, created in the constructor (which expects success) and destroyed
// with the object unless the test destroyed it.
class TestSession {
 public:
  explicit TestSession(const PackApi& api, std::uint32_t device = 0);
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;
  ~TestSession();

  std::uint64_t handle() const { return handle_; }
  tvx_status configure(const ConfigSpec& spec) const;
  tvx_status create_job(const tvx_job_desc& desc, tvx_job_ticket& ticket) const;
  tvx_status destroy();

 private:
  const PackApi& api_;
  std::uint64_t handle_ = 0;
  bool live_ = false;
};

}  // namespace tvx::pack_test
