#include <span>
#include <vector>

#include "core/derive_job.h"
#include "core/generated_matrices.h"
#include "pack/dispatch/matrix_modes.h"
#include "pack/dispatch/tile_items.h"
#include "pack/dispatch/tile_runner.h"
#include "pack/provisioning/noise_operations.h"

namespace tvx::pack {
namespace {

bool upload(const DeviceBuffer& device, std::span<const std::int8_t> host, gpu::Stream stream) {
  return gpu::memcpy_async(device.get(), host.data(), host.size(), gpu::memcpy_host_to_device,
                           stream) == gpu::success;
}

std::span<const std::uint8_t> bytes(std::span<const std::int8_t> matrix) {
  return {reinterpret_cast<const std::uint8_t*>(matrix.data()), matrix.size()};
}

}  // namespace

tvx_status run_generated_matrices(Session& session, const tvx_job_desc& job, BufferSet& set) {
  const tvx_session_config& c = session.config;
  const std::uint64_t tiles =
      tiles_per_index(job.batch_tiles, std::uint64_t(session.rows.origins.size()) *
                                           session.columns.origins.size());
  for (std::uint32_t j = 0; j < job.count; ++j) {
    const std::uint32_t work_index = job.first + j;
    std::vector<std::int8_t> a(std::size_t(c.m) * c.k), bt(std::size_t(c.n) * c.k);
    generate_matrices(c.config_id, work_index, a, bt);

    // The previous index's work still reads the set's matrices, keys, pairs and items.
    if (set.wait() != gpu::success) return TVX_E_GPU;
    const std::span<const std::int8_t> queued_a = set.uploads.keep(std::move(a));
    const std::span<const std::int8_t> queued_bt = set.uploads.keep(std::move(bt));
    if (!upload(set.a, queued_a, set.stream) || !upload(set.b, queued_bt, set.stream)) {
      return TVX_E_GPU;
    }

    const Result<DerivedJob> derived = derive_job(std::span<const std::uint8_t, 128>(c.job_header),
                                                  bytes(queued_a), bytes(queued_bt), c.m, c.n,
                                                  c.k, c.cert_version);
    if (!derived) return TVX_E_INTERNAL;
    const TileKeys keys{derived->a_noise_key, derived->bt_noise_key};
    if (!fill_pair_lists(set.stream, keys.a, keys.bt, c.noise_rank, c.k,
                         set.pairs_a.as<std::uint32_t>(), set.pairs_bt.as<std::uint32_t>())) {
      return TVX_E_GPU;
    }
    if (const tvx_status status =
            run_tiles(session, set, generated_items(session.rows, session.columns, work_index,
                                                    tiles),
                      keys, job.job_tag)) {
      return status;
    }
  }
  return TVX_OK;
}

}  // namespace tvx::pack
