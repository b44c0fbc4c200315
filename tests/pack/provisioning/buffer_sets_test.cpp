// What a configuration leaves on the device: two buffer sets, each with its own stream, the
// configuration's target and an empty trigger area.

#include <gtest/gtest.h>

#include <algorithm>

#include "pack/session/session_registry.h"
#include "support/pack_device_test.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

// Configures one session and inspects its device state directly through the registry. It checks
// that the sizes of both buffer sets follow from the configured dimensions, that their streams
// differ, and that the initial contents are in place before any work is submitted.
class BufferSets : public PackDeviceTest {
 protected:
  TestSession session{linked_pack()};
};

TEST_F(BufferSets, EachHasItsStreamTheTargetAndNoTriggers) {
  const ConfigSpec spec{.k = 96, .m = 20, .n = 12};
  ASSERT_EQ(session.configure(spec), TVX_OK);
  const pack::Session& state = *pack::find_session(session.handle());
  const tvx_session_config config = make_config(spec);
  ASSERT_NE(state.sets[0].stream, nullptr);
  ASSERT_NE(state.sets[1].stream, nullptr);
  EXPECT_NE(state.sets[0].stream, state.sets[1].stream);
  for (const pack::BufferSet& set : state.sets) {
    EXPECT_EQ(set.a.size(), 20u * 96);
    EXPECT_EQ(set.b.size(), 12u * 96);
    EXPECT_EQ(set.pairs_a.size(), 8u * 96);
    EXPECT_EQ(set.tile_items.size(), 65536u * 24);
    // Waits for the set's own stream, so that the reads below see the finished contents.
    ASSERT_EQ(gpu::stream_synchronize(set.stream), gpu::success);
    EXPECT_EQ(read_device<std::uint32_t>(set.target.get(), 8),
              std::vector<std::uint32_t>(config.target, config.target + 8));
    EXPECT_EQ(read_device<std::uint32_t>(set.trigger_count.get(), 1)[0], 0u);
    ASSERT_NE(set.triggers.host(), nullptr);
    // Host and device use the same address for the trigger area, so the host can check its bytes
    // without a copy.
    EXPECT_EQ(set.triggers.device(), static_cast<void*>(set.triggers.host()));
    EXPECT_TRUE(std::all_of(set.triggers.host(), set.triggers.host() + 1280,
                            [](unsigned char b) { return b == 0; }));
  }
  // Configuring alone leaves the slab unallocated.
  EXPECT_FALSE(state.slab.allocated);
  EXPECT_FALSE(state.slab.a);
}

}  // namespace
}  // namespace tvx::pack_test
