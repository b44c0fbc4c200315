// The last-error text: the boundary's catch-alls and the few failures that write it, and the
// many that leave an earlier text in place.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/matrices.h"
#include "support/mining_session.h"
#include "support/pack_device_test.h"
#include "support/tc_mode.h"
#include "verify/allocation_watch.h"
// After the support headers, whose loader spells the export list with a macro of this name.
#include "pack/entry/entry_rules.h"

namespace tvx::pack_test {
namespace {

const tvx_pack_vtable& slots() { return linked_pack().table; }

TEST(LastError, TheBoundaryAnswersEveryExceptionWithAStatusAndItsText) {
  struct Case {
    const char* name;
    std::function<tvx_status()> body;
    tvx_status status;
    std::string text;
  };
  const Case cases[] = {
      {"allocation", []() -> tvx_status { throw std::bad_alloc(); }, TVX_E_NOMEM,
       "poll: host allocation failed"},
      {"array length", []() -> tvx_status { throw std::bad_array_new_length(); }, TVX_E_NOMEM,
       "poll: host allocation failed"},
      {"exception", []() -> tvx_status { throw std::length_error("vector too long"); },
       TVX_E_INTERNAL, "poll: vector too long"},
      {"anything else", []() -> tvx_status { throw 7; }, TVX_E_INTERNAL, "poll: unknown fault"},
      {"a status", [] { return TVX_E_STATE; }, TVX_E_STATE, "before"},
  };
  for (const Case& c : cases) {
    pack::set_last_error("before");
    EXPECT_EQ(pack::guarded("poll", c.body), c.status) << c.name;
    EXPECT_EQ(linked_pack().last_error(), c.text) << c.name;
  }
}

class LastErrorWriters : public PackDeviceTest {};

// The n-th host allocation of a slot fails, for n = 1, 2, ... until the slot gets through:
// each failure is TVX_E_NOMEM with the slot's text, and leaves nothing half made.
TEST_F(LastErrorWriters, AHostAllocationFailureInASlotIsNomemWithItsText) {
  unsigned n = 1;
  for (;; ++n) {
    std::uint64_t handle = 7;
    tvx_status status;
    {
      const test::AllocationWatch watch(n);
      status = linked_pack().table.session_create(0, nullptr, &handle);
    }
    if (status == TVX_OK) {
      EXPECT_EQ(linked_pack().table.session_destroy(handle), TVX_OK);
      break;
    }
    EXPECT_EQ(status, TVX_E_NOMEM) << n;
    EXPECT_EQ(handle, 0u) << n;
    EXPECT_EQ(linked_pack().last_error(), "create: host allocation failed") << n;
  }
  EXPECT_GT(n, 1u) << "session_create allocates";

  TestSession session(linked_pack());
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  for (n = 1;; ++n) {
    tvx_job_ticket ticket;
    tvx_status status;
    {
      const test::AllocationWatch watch(n);
      status = session.create_job(make_job(1), ticket);
    }
    if (status == TVX_OK) {
      // No job id went to the failed attempts.
      EXPECT_EQ(ticket.job_id, 1u);
      break;
    }
    EXPECT_EQ(status, TVX_E_NOMEM) << n;
    EXPECT_EQ(ticket.job_id, 0u) << n;
    EXPECT_EQ(linked_pack().last_error(), "create_job: host allocation failed") << n;
  }
  EXPECT_GT(n, 1u) << "session_create_job allocates";
}

// 32 x 64 matrices: A and B can be generated, the slab needs (32 + 32) * 64 bytes.
const ConfigSpec spec{.k = 64, .m = 32, .n = 32, .target = every_tile_hits};

// A configured session with caller matrices, a built slab and one job.
struct Prepared {
  Prepared() {
    EXPECT_EQ(session.configure(spec), TVX_OK);
    EXPECT_EQ(linked_pack().set_matrices(handle(), x.a.data(), x.bt.data(), spec.m, spec.n, spec.k,
                                         x.a_key.data(), x.bt_key.data()),
              TVX_OK);
    EXPECT_EQ(session.create_job(make_job(1, 0, 4), ticket), TVX_OK);
  }
  std::uint64_t handle() const { return session.handle(); }

  TestSession session{linked_pack()};
  MinedMatrices x = caller_matrices(spec, 9);
  tvx_job_ticket ticket{};
};

struct Case {
  const char* name;
  std::function<void(Prepared&)> arm;  // the fault, made just before the call
  std::function<tvx_status(Prepared&)> call;
  tvx_status status;
  // What the text starts with afterwards; "before" when the call left it alone.
  std::string text;
};

void fail(tvx_sim_op op, unsigned n = 1) {
  ASSERT_EQ(tvx_sim_fail_nth(op, n, gpu::error_launch_failure), 0);
}

tvx_status configure(Prepared& p, const ConfigSpec& s) { return p.session.configure(s); }

tvx_status export_rows(Prepared& p) {
  tvx_export_req req = record<tvx_export_req>();
  req.flags = TVX_EXPORT_A_ROWS;
  std::vector<std::uint8_t> out(1 << 16);
  std::uint64_t length = 0;
  return slots().session_export(p.handle(), &req, out.data(), out.size(), &length);
}

tvx_status rotate_a(Prepared& p) {
  const b3::Bytes32 seed = test_key(1);
  b3::Bytes32 root;
  return linked_pack().rotate_a(p.handle(), seed.data(), seed.data(), root.data());
}

tvx_status generate_b(Prepared& p) {
  const b3::Bytes32 seed = test_key(2);
  b3::Bytes32 root;
  return linked_pack().generate_b(p.handle(), seed.data(), seed.data(), root.data());
}

tvx_status set_matrices(Prepared& p) {
  return linked_pack().set_matrices(p.handle(), p.x.a.data(), p.x.bt.data(), spec.m, spec.n, spec.k,
                                    p.x.a_key.data(), p.x.bt_key.data());
}

tvx_status set_seeds(Prepared& p) {
  return linked_pack().set_seeds(p.handle(), p.x.a_key.data(), p.x.bt_key.data());
}

TEST_F(LastErrorWriters, OnlyTheSlabBuildTheGeneratorsAndTheCatchAllsWriteIt) {
  const auto nothing = [](Prepared&) {};
  // A new configuration without a slab, and too little memory to allocate one.
  const auto slab_short = [](Prepared& p) {
    ASSERT_EQ(configure(p, spec), TVX_OK);
    ASSERT_EQ(tvx_sim_set_free_memory(0, 64 * 64 - 1), 0);
  };
  // Matrices installed that way, the text set back.
  const auto installed_slab_short = [&](Prepared& p) {
    slab_short(p);
    ASSERT_EQ(set_matrices(p), TVX_OK);
    pack::set_last_error("before");
  };
  const Case cases[] = {
      {"create: capability", [](Prepared&) { tvx_sim_set_compute_capability(0, 11, 0); },
       [](Prepared&) {
         std::uint64_t h = 0;
         return slots().session_create(0, nullptr, &h);
       },
       TVX_E_UNSUPPORTED, "before"},
      {"create: selection", [](Prepared&) { fail(TVX_SIM_OP_SET_DEVICE); },
       [](Prepared&) {
         std::uint64_t h = 0;
         return slots().session_create(0, nullptr, &h);
       },
       TVX_E_GPU, "before"},
      {"configure: invalid", nothing, [](Prepared& p) { return configure(p, ConfigSpec{.m = 0}); },
       TVX_E_INVALID, "before"},
      {"configure: device allocation", [](Prepared&) { fail(TVX_SIM_OP_MALLOC, 3); },
       [](Prepared& p) { return configure(p, spec); }, TVX_E_NOMEM, "before"},
      {"create_job: space", [](Prepared&) { ASSERT_EQ(tvx_sim_set_free_memory(0, 0), 0); },
       [](Prepared& p) {
         tvx_job_ticket t;
         return p.session.create_job(make_job(1), t);
       },
       TVX_E_SPACE, "before"},
      {"submit: count reset", [](Prepared&) { fail(TVX_SIM_OP_MEMSET); },
       [](Prepared& p) { return slots().session_submit(p.handle(), &p.ticket); }, TVX_E_GPU,
       "before"},
      {"submit: launch", [](Prepared&) { fail(TVX_SIM_OP_LAUNCH); },
       [](Prepared& p) {
         const ScopedTcMode mode("dp4a");
         return slots().session_submit(p.handle(), &p.ticket);
       },
       TVX_E_GPU, "before"},
      {"poll: wait", [](Prepared&) { fail(TVX_SIM_OP_STREAM_SYNC); },
       [](Prepared& p) {
         tvx_poll_status s;
         return slots().session_poll(p.handle(), nullptr, &s);
       },
       TVX_E_GPU, "before"},
      {"pop_trigger: empty", nothing,
       [](Prepared& p) {
         tvx_trigger t;
         return slots().session_pop_trigger(p.handle(), &t, sizeof t);
       },
       TVX_E_EMPTY, "before"},
      {"device_info: properties", [](Prepared&) { fail(TVX_SIM_OP_PROPERTIES); },
       [](Prepared& p) {
         tvx_device_info info;
         return slots().session_device_info(p.handle(), &info);
       },
       TVX_E_GPU, "before"},
      {"rebuild_a: rows outside A", nothing,
       [](Prepared& p) {
         tvx_rebuild_req req = record<tvx_rebuild_req>();
         req.first_row = spec.m;
         tvx_rebuild_info info;
         return slots().session_rebuild_a(p.handle(), &req, &info);
       },
       TVX_E_INVALID, "before"},
      {"export: device allocation", [](Prepared&) { fail(TVX_SIM_OP_MALLOC); }, export_rows,
       TVX_E_NOMEM, "before"},
      {"export: launch", [](Prepared&) { fail(TVX_SIM_OP_LAUNCH); }, export_rows, TVX_E_GPU,
       "before"},
      {"destroy: unknown handle", nothing, [](Prepared&) { return slots().session_destroy(0); },
       TVX_E_INVALID, "before"},
      {"set_matrices: upload", [](Prepared&) { fail(TVX_SIM_OP_COPY); }, set_matrices, TVX_E_GPU,
       "before"},
      {"rotate_a: scratch", [](Prepared&) { fail(TVX_SIM_OP_MALLOC); }, rotate_a, TVX_E_NOMEM,
       "before"},
      // The writers.
      {"set_matrices: slab too large", slab_short, set_matrices, TVX_OK,
       "precompute needs 4096 bytes; falling back"},
      {"set_seeds: slab too large", installed_slab_short, set_seeds, TVX_E_GPU,
       "precompute needs 4096 bytes; falling back"},
      {"rotate_a: launch", [](Prepared&) { fail(TVX_SIM_OP_LAUNCH); }, rotate_a, TVX_E_GPU,
       "rotate_a: "},
      {"generate_b: launch", [](Prepared&) { fail(TVX_SIM_OP_LAUNCH); }, generate_b, TVX_E_GPU,
       "generate_b: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Prepared prepared;
      pack::set_last_error("before");
      // The slab's fallback lines.
      ::testing::internal::CaptureStderr();
      c.arm(prepared);
      const tvx_status status = c.call(prepared);
      ::testing::internal::GetCapturedStderr();
      tvx_sim_reset();
      EXPECT_EQ(status, c.status);
      const std::string text = linked_pack().last_error();
      if (c.text == "before") {
        EXPECT_EQ(text, "before");
      } else {
        EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
      }
    }
    EXPECT_EQ(tvx_sim_live_allocations(), 0);
  }
}

}  // namespace
}  // namespace tvx::pack_test
