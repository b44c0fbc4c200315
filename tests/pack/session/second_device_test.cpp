// A session on device 1 of two. Device 0 stays current on the calling thread and has no free
// memory, so a slot that forgets to select the session's device fails or answers for the
// wrong device.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pack/session/device_estimate.h"
#include "pack/session/session_registry.h"
#include "support/matrices.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"

namespace tvx::pack_test {
namespace {

const tvx_pack_vtable& slots() { return linked_pack().table; }

// Device memory in use on `device`; device 0 is current again afterwards.
std::uint64_t used(int device) {
  std::size_t free = 0, total = 0;
  EXPECT_EQ(gpu::set_device(device), gpu::success);
  EXPECT_EQ(gpu::mem_get_info(&free, &total), gpu::success);
  EXPECT_EQ(gpu::set_device(0), gpu::success);
  return total - free;
}

class SecondDevice : public PackDeviceTest {
 protected:
  void SetUp() override {
    PackDeviceTest::SetUp();
    ASSERT_EQ(tvx_sim_set_device_count(2), 0);
    ASSERT_EQ(tvx_sim_set_free_memory(0, 0), 0);
    ASSERT_EQ(used(1), 0u);
  }
  // Device 0 current again before each slot.
  template <class Call>
  tvx_status on_device_0(Call&& call) {
    EXPECT_EQ(gpu::set_device(0), gpu::success);
    return call();
  }
};

TEST_F(SecondDevice, EverySlotWorksOnTheSessionsDevice) {
  // 32 x 64 matrices: A and B are large enough to be generated; every tile hits.
  const ConfigSpec spec{.k = 64, .m = 32, .n = 32, .target = every_tile_hits};
  const tvx_session_config config = make_config(spec);
  const MinedMatrices x = caller_matrices(spec, 3);
  const b3::Bytes32 seed = test_key(40);
  {
    TestSession session(linked_pack(), 1);
    const std::uint64_t h = session.handle();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(on_device_0([&] { return slots().session_configure(h, &config); }), TVX_OK);
    const std::uint64_t configured = used(1);
    EXPECT_GT(configured, 2 * pack::tile_item_capacity * pack::tile_item_bytes);

    b3::Bytes32 root;
    EXPECT_EQ(on_device_0(
                  [&] { return linked_pack().rotate_a(h, seed.data(), seed.data(), root.data()); }),
              TVX_OK);
    EXPECT_EQ(on_device_0([&] {
                return linked_pack().generate_b(h, seed.data(), seed.data(), root.data());
              }),
              TVX_OK);
    EXPECT_EQ(on_device_0([&] {
                return linked_pack().set_matrices(h, x.a.data(), x.bt.data(), spec.m, spec.n,
                                                  spec.k, x.a_key.data(), x.bt_key.data());
              }),
              TVX_OK);
    EXPECT_TRUE(pack::find_session(h)->slab.valid);
    EXPECT_GT(used(1), configured);

    // Memory queries read device 1.
    const std::uint64_t job_bytes = 2 * pack::buffer_set_need(config);
    ASSERT_EQ(tvx_sim_set_free_memory(1, job_bytes - 1), 0);
    tvx_device_info info;
    EXPECT_EQ(on_device_0([&] { return slots().session_device_info(h, &info); }), TVX_OK);
    EXPECT_EQ(info.free_bytes, job_bytes - 1);
    tvx_job_ticket ticket;
    EXPECT_EQ(on_device_0([&] { return session.create_job(make_job(1), ticket); }), TVX_E_SPACE);
    ASSERT_EQ(tvx_sim_set_free_memory(1, UINT64_MAX), 0);

    // An odd and an even job, so both streams run.
    for (const std::uint32_t first : {0u, 8u}) {
      EXPECT_EQ(on_device_0([&] {
                  if (const tvx_status s = session.create_job(make_job(1, first, 2), ticket)) {
                    return s;
                  }
                  return slots().session_submit(h, &ticket);
                }),
                TVX_OK)
          << first;
    }
    tvx_poll_status status;
    EXPECT_EQ(on_device_0([&] { return slots().session_poll(h, nullptr, &status); }), TVX_OK);
    EXPECT_EQ(status.items_done, 4u);
    tvx_trigger trigger;
    int popped = 0;
    while (slots().session_pop_trigger(h, &trigger, sizeof trigger) == TVX_OK) ++popped;
    EXPECT_EQ(popped, 4);

    tvx_export_req req = record<tvx_export_req>();
    req.flags = TVX_EXPORT_A_ROWS;
    std::vector<std::uint8_t> opening(1 << 16);
    std::uint64_t length = 0;
    EXPECT_EQ(on_device_0([&] {
                return slots().session_export(h, &req, opening.data(), opening.size(), &length);
              }),
              TVX_OK);
    EXPECT_GT(length, 0u);

    // Reconfiguring frees the former sets and the slab before it allocates new sets.
    EXPECT_EQ(on_device_0([&] { return slots().session_configure(h, &config); }), TVX_OK);
    EXPECT_EQ(used(1), configured);
  }
  // Destroying frees everything on device 1; device 0 never held anything.
  EXPECT_EQ(used(1), 0u);
  ASSERT_EQ(tvx_sim_set_free_memory(0, UINT64_MAX), 0);
  EXPECT_EQ(used(0), 0u);
  EXPECT_EQ(tvx_sim_live_allocations(), 0);
}

}  // namespace
}  // namespace tvx::pack_test
