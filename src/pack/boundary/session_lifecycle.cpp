// session_create, session_destroy and session_configure.

#include <cstddef>
#include <span>

#include "pack/entry/entry_rules.h"
#include "pack/session/session_registry.h"
#include "pack/session/session_slots.h"

namespace tvx::pack {
namespace {

bool dimensions_valid(const tvx_session_config& c) {
  const bool rank_valid = c.noise_rank >= 32 && (c.noise_rank & (c.noise_rank - 1)) == 0;
  return c.m != 0 && c.n != 0 && c.k != 0 && rank_valid && c.tile_rows != 0 && c.tile_cols != 0 &&
         std::uint64_t(c.tile_rows) * c.tile_cols <= 256;
}

// The axis of a descriptor whose cells number `cells` over `dimension`, its origins not yet
// listed; false when the descriptor is invalid, has another cell count or no origin fits
// (origin 0 is the first aligned one, when there is any).
bool build_axis(const std::uint8_t* descriptor, std::uint32_t cells, std::uint32_t dimension,
                TileAxis& axis) {
  const auto pattern = decode_descriptor(std::span<const std::uint8_t, 6>(descriptor, 6));
  if (!pattern || cell_count(*pattern) != cells) return false;
  axis.pattern = *pattern;
  axis.offsets = expand(*pattern);
  return pattern->max_index() < dimension && aligned_offset(*pattern, 0);
}

constexpr std::size_t row_descriptor_at =
    TVX_CONFIG_ROW_PATTERN_OFFSET - offsetof(tvx_session_config, job_header);
constexpr std::size_t column_descriptor_at =
    TVX_CONFIG_COL_PATTERN_OFFSET - offsetof(tvx_session_config, job_header);

}  // namespace

tvx_status session_create(std::uint32_t device, void*, std::uint64_t* handle) noexcept {
  return guarded("create", [&] {
    if (handle == nullptr) return TVX_E_INVALID;
    *handle = 0;
    gpu::DeviceProperties properties{};
    std::size_t free = 0, total = 0;
    if (gpu::set_device(int(device)) != gpu::success ||
        gpu::get_device_properties(&properties, int(device)) != gpu::success ||
        gpu::mem_get_info(&free, &total) != gpu::success) {
      return TVX_E_GPU;
    }
    if (properties.major != 12 || properties.minor != 0) return TVX_E_UNSUPPORTED;
    *handle = register_session(std::make_shared<Session>(device));
    return TVX_OK;
  });
}

tvx_status session_destroy(std::uint64_t handle) noexcept {
  return guarded("destroy", [&] {
    const std::shared_ptr<Session> session = unregister_session(handle);
    if (session == nullptr) return TVX_E_INVALID;
    session->release_device_resources();
    return TVX_OK;
  });
}

tvx_status session_configure(std::uint64_t handle, const tvx_session_config* config) noexcept {
  return guarded("configure", [&] {
    if (config == nullptr) return TVX_E_INVALID;
    if (!record_accepted(config, TVX_SESSION_CONFIG_SIZE)) return TVX_E_RECORD;
    const std::shared_ptr<Session> session = find_session(handle);
    if (session == nullptr) return TVX_E_INVALID;
    const tvx_session_config c = read_record(config);
    if (c.ext_a != 0 || c.ext_b != 0) return TVX_E_UNSUPPORTED;
    if (!dimensions_valid(c)) return TVX_E_INVALID;
    Session& s = *session;
    if (const tvx_status status = s.select_device()) return status;

    // From here on a failure leaves the session unconfigured.
    s.reset(c);

    if (!build_axis(c.job_header + row_descriptor_at, c.tile_rows, c.m, s.rows) ||
        !build_axis(c.job_header + column_descriptor_at, c.tile_cols, c.n, s.columns)) {
      return TVX_E_INVALID;
    }
    for (BufferSet& set : s.sets) {
      if (set.create(s.config) != gpu::success) {
        s.release_device_resources();
        return TVX_E_NOMEM;
      }
    }
    // Listed once the device holds the matrices: a dimension near 2^32 would otherwise cost the
    // host gigabytes before the device memory could refuse it.
    s.rows.origins = tile_origins(s.rows.pattern, c.m);
    s.columns.origins = tile_origins(s.columns.pattern, c.n);
    s.configured = true;
    return TVX_OK;
  });
}

}  // namespace tvx::pack
