#include "pack/dispatch/tile_launch.h"

#include "pack/dispatch/tile_launch_chain.h"

namespace tvx::pack {

tvx_status launch_tile_items(const Session& session, const BufferSet& set,
                             const tvx_tile_item* items, std::uint32_t count,
                             std::uint32_t job_tag) {
  const tvx_session_config& c = session.config;
  TileLaunch l;
  l.device = int(session.device);
  l.stream = set.stream;
  l.a = set.a.as<const std::int8_t>();
  l.bt = set.b.as<const std::int8_t>();
  l.a_keys = set.a_noise_key.as<const std::uint8_t>();
  l.bt_keys = set.bt_noise_key.as<const std::uint8_t>();
  l.a_pairs = set.pairs_a.as<const std::uint32_t>();
  l.bt_pairs = set.pairs_bt.as<const std::uint32_t>();
  l.row_offsets = set.row_offsets[0].as<const std::uint32_t>();
  l.col_offsets = set.column_offsets[0].as<const std::uint32_t>();
  l.items = items;
  l.item_count = count;
  l.target = c.target;
  l.tile_rows = c.tile_rows;
  l.tile_cols = c.tile_cols;
  l.k = c.k;
  l.r = c.noise_rank;
  l.job_tag = job_tag;
  l.config_id = c.config_id;
  l.triggers = static_cast<tvx_trigger*>(set.triggers.device());
  l.counter = set.trigger_count.as<std::uint32_t>();
  l.capacity = trigger_capacity;
  if (session.slab.valid) {
    l.slab_a = session.slab.a.as<const std::int8_t>();
    l.slab_bt = session.slab.bt.as<const std::int8_t>();
  }
  return launch_tile_chain(l);
}

}  // namespace tvx::pack
