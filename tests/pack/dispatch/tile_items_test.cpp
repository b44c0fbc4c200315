// The dispatcher's item rules on their own: tiles per work index, 2-row groups and where a
// launch ends.

#include <gtest/gtest.h>

#include <vector>

#include "pack/dispatch/tile_items.h"

namespace tvx::pack_test {
namespace {

TEST(TileItems, TilesPerIndexAreBatchTilesOrAllTilesAndNeverAboveTheCap) {
  struct Case {
    std::uint32_t batch_tiles;
    std::uint64_t tile_count, tiles;
  };
  for (const Case c : {Case{0, 3, 3}, Case{5, 3, 5}, Case{2, 3, 2}, Case{0, 1u << 21, 1u << 20},
                       Case{0, 1u << 20, 1u << 20}, Case{1u << 21, 1u << 22, 1u << 20}}) {
    EXPECT_EQ(pack::tiles_per_index(c.batch_tiles, c.tile_count), c.tiles)
        << c.batch_tiles << " of " << c.tile_count;
  }
}

// Items with the given B^T row bases and key slots; the result is each item's group flag.
std::vector<bool> flags_after_grouping(const std::vector<std::uint32_t>& bases,
                                       const std::vector<std::uint32_t>& slots) {
  std::vector<tvx_tile_item> items;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    // A stale flag on the way in must not survive.
    items.push_back({0, 0, 0, bases[i], 0, slots[i] | (i == 0 ? tile::continues_group : 0)});
  }
  pack::group_items(items);
  std::vector<bool> flags;
  for (const tvx_tile_item& item : items) {
    flags.push_back(tile::continues_previous(item));
    EXPECT_EQ(tile::key_index(item), slots[&item - items.data()]);
  }
  return flags;
}

TEST(TileItems, GroupsAreRunsOfAtMostEightSharingBaseAndKeySlot) {
  // Nine items on one base: a group of 8, then a new group.
  EXPECT_EQ(flags_after_grouping({3, 3, 3, 3, 3, 3, 3, 3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}),
            (std::vector<bool>{false, true, true, true, true, true, true, true, false}));
  // A base that changes every item forms no group.
  EXPECT_EQ(flags_after_grouping({0, 1, 2, 3}, {0, 0, 0, 0}),
            (std::vector<bool>{false, false, false, false}));
  // Another key slot starts a group; returning to the former base does not rejoin it.
  EXPECT_EQ(flags_after_grouping({5, 5, 5, 6, 5}, {0, 0, 1, 1, 1}),
            (std::vector<bool>{false, true, false, false, false}));
}

TEST(TileItems, ALaunchEndsBeforeAnItemThatContinuesAGroup) {
  std::vector<tvx_tile_item> items(pack::max_launch_items + 6);
  // Groups of 8 from item 4: item 65,536 is the fifth of its group.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 4 && (i - 4) % 8 != 0) items[i].key_slot = tile::continues_group;
  }
  EXPECT_EQ(pack::launch_end(items, 0), pack::max_launch_items - 4);
  EXPECT_EQ(pack::launch_end(items, pack::max_launch_items - 4), items.size());
  EXPECT_EQ(pack::launch_end(std::span(items).first(10), 0), 10u);
}

}  // namespace
}  // namespace tvx::pack_test
