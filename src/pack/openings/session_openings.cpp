// session_rebuild_a, tvx_test_rebuilt_a and session_export: what the host needs after a hit
// to build a proof. The noisy A rows are rebuilt on the host with the shared noise; the A-row
// opening carries the proof writer's record of those rows under the job key; the witness is
// the msg and jackpot value of a queued trigger.

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "core/derive_job.h"
#include "core/generated_matrices.h"
#include "core/little_endian.h"
#include "core/noise.h"
#include "pack/entry/entry_rules.h"
#include "pack/openings/proof_writer.h"
#include "pack/provisioning/host_hash.h"
#include "pack/session/session_registry.h"
#include "pack/session/session_slots.h"

namespace tvx::pack {
namespace {

// Flag bits 1 and 2; either one makes an A-row export return TVX_E_UNSUPPORTED before any matrix
// is generated or hashed.
constexpr std::uint32_t unsupported_with_a_rows = 0x6;
// Byte offsets inside a TriggerRecord: the little-endian u32 work index is compared with the
// requested key, and the witness bytes are copied out from offset 48.
constexpr std::size_t trigger_work_index_at = 24;
constexpr std::size_t trigger_witness_at = 48;
// Four magic bytes and five u32 fields, 4 + 5 * 4 = 24; the row numbers follow directly.
constexpr std::uint64_t opening_header = 24;

// c, the rows first_row .. first_row + c - 1 an opening or rebuild covers, when they lie in A.
bool row_range(const Session& s, std::uint32_t first_row, std::uint32_t row_count,
               std::uint32_t& c) {
  // A row count of 0 asks for one tile's worth of rows. `c` is set even when the range is then
  // refused.
  c = row_count != 0 ? row_count : s.config.tile_rows;
  // The sum is taken in 64 bits so it cannot wrap: first_row 4294967295 with c = 2 gives
  // 4294967297 and is refused, where a 32-bit sum would give 1 and pass.
  return std::uint64_t(first_row) + c <= s.config.m;
}

// The A of generated-matrix mode for a work index, with its B when `with_b`.
struct GeneratedPair {
  std::vector<std::int8_t> a, b;
};

// Without `with_b` the B vector stays empty and only the A stream is produced, from its start at
// position 0. Sizes are multiplied as size_t, so m * k is not cut to 32 bits.
GeneratedPair generated(const Session& s, std::uint32_t work_index, bool with_b) {
  const tvx_session_config& c = s.config;
  GeneratedPair pair{std::vector<std::int8_t>(std::size_t(c.m) * c.k),
                     std::vector<std::int8_t>(with_b ? std::size_t(c.n) * c.k : 0)};
  if (with_b) {
    generate_matrices(c.config_id, work_index, pair.a, pair.b);
  } else {
    generate_stream_parallel(generated_matrix_seed(c.config_id, work_index), 0, pair.a);
  }
  return pair;
}

std::span<const std::uint8_t> bytes_of(const std::vector<std::int8_t>& values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size()};
}

// The proof writer's statuses as the export passes them on.
tvx_status writer_status(tvx_status status) {
  // TVX_E_SPACE has to pass through unchanged, because export_a_rows accepts it as a normal answer
  // to its sizing call. A status outside this list becomes TVX_E_INTERNAL.
  switch (status) {
    case TVX_OK:
    case TVX_E_INVALID:
    case TVX_E_UNSUPPORTED:
    case TVX_E_NOMEM:
    case TVX_E_GPU:
    case TVX_E_SPACE:
      return status;
    default:
      return TVX_E_INTERNAL;
  }
}

// Runs the proof writer twice over the same rows, first to learn the record's size and then to
// write it. The opening is laid out as header, c row numbers of 4 bytes, c * k bytes of noise-free
// rows, the record's size as a u64, and the record itself.
tvx_status export_a_rows(const Session& s, const tvx_export_req& req, std::uint8_t* out,
                         std::uint64_t capacity, std::uint64_t& length) {
  if (req.flags & unsupported_with_a_rows) return TVX_E_UNSUPPORTED;
  std::uint32_t c = 0;
  if (!row_range(s, req.first_row, req.row_count, c)) return TVX_E_INVALID;
  const tvx_session_config& config = s.config;
  GeneratedPair pair;
  if (s.matrices_set) {
    // Installed matrices can be opened only from the session's host copy; the request's key plays
    // no part in this mode.
    if (s.host_a.empty()) return TVX_E_STATE;
  } else {
    // Here the request's key is the work index. B is not generated, since the job key below
    // depends on the job header alone.
    pair = generated(s, req.key, false);
  }
  // Binds to whichever matrix applies without copying it, so `pair` must stay in scope as long as
  // `a` is used.
  const std::vector<std::int8_t>& a = s.matrices_set ? s.host_a : pair.a;
  std::vector<std::uint32_t> rows(c);
  std::iota(rows.begin(), rows.end(), req.first_row);
  const b3::Bytes32 job_key = host_hash(HashMode::plain, {}, config.job_header);
  const auto write = [&](std::uint8_t* at, std::uint64_t room, std::uint64_t* size) {
    return writer_status(write_proof(s.device, HashMode::keyed, job_key.data(), bytes_of(a).data(),
                                     a.size(), config.m, config.k, rows.data(), c, at, room,
                                     size));
  };

  std::uint64_t proof_size = 0;
  // With no buffer and no room the call serves only to fill proof_size, so both TVX_OK and
  // TVX_E_SPACE let the export go on.
  if (const tvx_status status = write(nullptr, 0, &proof_size);
      status != TVX_OK && status != TVX_E_SPACE) {
    return status;
  }
  const std::uint64_t row_bytes = std::uint64_t(c) * config.k;
  // With c = 2 and k = 64 this is 24 + 8 + 128 + 8 = 168; the last 8 bytes before it hold the
  // record's size.
  const std::uint64_t proof_at = opening_header + 4 * std::uint64_t(c) + row_bytes + 8;
  const std::uint64_t needed = proof_at + proof_size;
  if (out == nullptr || capacity < needed) {
    // The full size is reported with the refusal, so a caller can ask with a null buffer, allocate
    // and call again.
    length = needed;
    return TVX_E_SPACE;
  }
  // The record goes in first, so a failing writer leaves the opening unwritten.
  std::uint64_t written = 0;
  if (const tvx_status status = write(out + proof_at, proof_size, &written)) return status;

  std::memcpy(out, "TVXX", 4);
  store_le<std::uint32_t>(out + 4, 1);
  store_le<std::uint32_t>(out + 8, config.m);
  store_le<std::uint32_t>(out + 12, config.k);
  store_le<std::uint32_t>(out + 16, c);
  store_le<std::uint32_t>(out + 20, 0);
  for (std::uint32_t i = 0; i < c; ++i) store_le<std::uint32_t>(out + opening_header + 4 * i, rows[i]);
  // The rows are consecutive in A, so a single copy starting at first_row * k takes them all.
  std::memcpy(out + opening_header + 4 * std::uint64_t(c),
              a.data() + std::uint64_t(req.first_row) * config.k, row_bytes);
  store_le<std::uint64_t>(out + proof_at - 8, proof_size);
  length = needed;
  return TVX_OK;
}

// Takes the first queued trigger whose work index equals the key; a later one with the same index
// is not reached. The session is only read, so the trigger stays queued and can be exported again.
tvx_status export_witness(const Session& s, std::uint32_t key, std::uint8_t* out,
                          std::uint64_t capacity, std::uint64_t& length) {
  const auto trigger =
      std::find_if(s.triggers.begin(), s.triggers.end(), [&](const TriggerRecord& record) {
        return load_le<std::uint32_t>(record.data() + trigger_work_index_at) == key;
      });
  if (trigger == s.triggers.end()) return TVX_E_EMPTY;
  // Set before the buffer is checked, so a null or short buffer still learns the size it needs.
  length = TVX_TRIGGER_WITNESS_SIZE;
  if (out == nullptr || capacity < TVX_TRIGGER_WITNESS_SIZE) return TVX_E_SPACE;
  std::memcpy(out, trigger->data() + trigger_witness_at, TVX_TRIGGER_WITNESS_SIZE);
  return TVX_OK;
}

}  // namespace

// Adds the noise to the chosen rows of A on the host and leaves the result in the session, where
// tvx_test_rebuilt_a reads it; `info` receives only its shape and size. The noise key is the
// session's own for installed matrices and is derived afresh for generated ones.
tvx_status session_rebuild_a(std::uint64_t handle, const tvx_rebuild_req* req,
                             tvx_rebuild_info* info) noexcept {
  return guarded("rebuild_a", [&] {
    if (req == nullptr || info == nullptr) return TVX_E_INVALID;
    if (!record_accepted(req, TVX_REBUILD_REQ_SIZE)) return TVX_E_RECORD;
    const tvx_rebuild_req r = read_record(req);
    clear_output(info);
    // Holding the shared pointer keeps the session alive until this call returns.
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    Session& s = *session;
    const tvx_session_config& config = s.config;
    std::uint32_t c = 0;
    // The shared noise takes ranks below 2^16, as proofs carry them.
    if (!row_range(s, r.first_row, r.row_count, c) || config.noise_rank > UINT16_MAX) {
      return TVX_E_INVALID;
    }
    GeneratedPair pair;
    b3::Bytes32 noise_key = s.a_noise_key;
    if (s.matrices_set) {
      if (s.host_a.empty()) return TVX_E_STATE;
    } else {
      // Unlike the A-row export this needs B as well, because the noise key is derived from the
      // job header and both matrices.
      pair = generated(s, r.work_index, true);
      const Result<DerivedJob> job =
          derive_job(std::span<const std::uint8_t, 128>(config.job_header), bytes_of(pair.a),
                     bytes_of(pair.b), config.m, config.n, config.k, config.cert_version);
      if (!job) return TVX_E_INTERNAL;
      noise_key = job->a_noise_key;
    }
    const std::vector<std::int8_t>& a = s.matrices_set ? s.host_a : pair.a;

    std::vector<std::uint64_t> rows(c);
    // These are row numbers within the whole of A, not positions within the request, so the
    // factors belong to the rows actually asked for.
    std::iota(rows.begin(), rows.end(), std::uint64_t(r.first_row));
    const auto rank = std::uint16_t(config.noise_rank);
    const std::vector<std::int8_t> noise =
        noise_strips(factor_rows(noise_key, kANoiseLabel, rank, rows),
                     column_pairs(noise_key, kANoiseLabel, rank, config.k));
    std::vector<std::int8_t> rebuilt(noise.size());
    // Skips the rows before the range: first_row 3 with k = 64 starts at byte 192.
    const std::int8_t* base = a.data() + std::uint64_t(r.first_row) * config.k;
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
      // The sum is formed as int and then saturated, so 120 + 20 gives 127 and -120 - 20 gives
      // -128 instead of wrapping around.
      rebuilt[i] = std::int8_t(std::clamp(int(base[i]) + int(noise[i]), -128, 127));
    }
    // Stored only after every step has succeeded, so a failed rebuild leaves the previous rows in
    // place.
    s.rebuilt_a = std::move(rebuilt);
    info->kind = 1;
    info->row_count = c;
    info->k = config.k;
    info->bytes = s.rebuilt_a.size();
    return TVX_OK;
  });
}

// Copies out the rows that session_rebuild_a stored, and answers TVX_E_EMPTY while there are none.
// The length is set before the buffer is checked, so a null `out` works as a size query.
TVX_PACK_EXPORT tvx_status tvx_test_rebuilt_a(uint64_t handle, int8_t* out, uint64_t capacity,
                                              uint64_t* length) noexcept {
  return guarded("rebuilt_a", [&] {
    if (length == nullptr) return TVX_E_INVALID;
    *length = 0;
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    const std::vector<std::int8_t>& rows = session->rebuilt_a;
    if (rows.empty()) return TVX_E_EMPTY;
    *length = rows.size();
    if (out == nullptr || capacity < rows.size()) return TVX_E_SPACE;
    std::memcpy(out, rows.data(), rows.size());
    return TVX_OK;
  });
}

// Clears the length first, so failures report 0 unless a size is known, then dispatches on the
// flags. The A-row flag is tested first, so a request that also sets the witness flag is handled
// as an A-row export.
tvx_status session_export(std::uint64_t handle, const tvx_export_req* req, void* out,
                          std::uint64_t capacity, std::uint64_t* length) noexcept {
  return guarded("export", [&] {
    if (req == nullptr || length == nullptr) return TVX_E_INVALID;
    *length = 0;
    if (!record_accepted(req, TVX_EXPORT_REQ_SIZE)) return TVX_E_RECORD;
    const tvx_export_req r = read_record(req);
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    auto* bytes = static_cast<std::uint8_t*>(out);
    if (r.flags & TVX_EXPORT_A_ROWS) return export_a_rows(*session, r, bytes, capacity, *length);
    if (r.flags & TVX_EXPORT_TRIGGER_WITNESS) {
      return export_witness(*session, r.key, bytes, capacity, *length);
    }
    return TVX_E_UNSUPPORTED;
  });
}

}  // namespace tvx::pack
