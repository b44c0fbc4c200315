// What every slot refuses before it touches a session: null pointers, short or foreign
// records, handles that are not registered.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "library/loaded_pack.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

// One refusal case. The name labels a failed expectation, and the handle is a parameter so that
// the same list can run against live, zero and destroyed handles.
struct Call {
  std::string name;
  std::function<tvx_status(std::uint64_t handle)> run;
};

const tvx_pack_vtable& slots() { return pack().table; }

// Supplies a configured session plus well-formed arguments and output slots for the calls. Google
// Test builds a new fixture for each test, so each starts with its own session and no jobs.
class SessionRefusals : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no refusal is judged on a session
  // that was never configured.
  void SetUp() override { ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK); }

  // The session still holds its configuration and no job was registered: the next job gets
  // id 1 and runs.
  void expect_unchanged() {
    // Hides the fixture's ticket on purpose of scope: create_job fills this one, whatever earlier
    // calls did with the member.
    tvx_job_ticket ticket;
    ASSERT_EQ(session.create_job(make_job(1), ticket), TVX_OK);
    // Id 1 shows that none of the refused calls used up a job id. Since this function registers a
    // job itself, it belongs after the last refusal and runs once per test.
    EXPECT_EQ(ticket.job_id, 1u);
    EXPECT_EQ(slots().session_submit(session.handle(), &ticket), TVX_OK);
  }

  TestSession session{pack()};
  tvx_job_ticket ticket{};
  tvx_poll_status poll{};
  tvx_rebuild_info rebuild{};
  tvx_device_info info{};
  unsigned char trigger[TVX_TRIGGER_SIZE] = {};
  std::uint64_t length = 0;
  // 16 rows of 64 zero bytes, 1024 in all, matching the 16, 16, 64 shape that the set_matrices
  // calls pass. Changing that shape means resizing both vectors.
  std::vector<std::int8_t> a = std::vector<std::int8_t>(16 * 64);
  std::vector<std::int8_t> b = std::vector<std::int8_t>(16 * 64);
  std::uint8_t key[32] = {};
  std::uint8_t root[32] = {};
  std::int8_t rows[256] = {};
};

TEST_F(SessionRefusals, NullPointersAreInvalid) {
  // These records are well formed, so a refusal in the list below comes from the pointer that is
  // null and not from a bad header.
  const tvx_job_desc desc = make_job(1);
  const tvx_rebuild_req rebuild_req = record<tvx_rebuild_req>();
  const tvx_export_req export_req = record<tvx_export_req>();
  // The lambdas capture by reference, so the records and the fixture must outlive the list. Apart
  // from the create entry, which ignores its handle, the calls go to the live session. The 159
  // entry has a valid pointer but a buffer one byte below the 160 used elsewhere.
  const std::vector<Call> calls = {
      {"create", [&](auto) { return slots().session_create(0, nullptr, nullptr); }},
      {"configure", [&](auto h) { return slots().session_configure(h, nullptr); }},
      {"create_job desc", [&](auto h) { return slots().session_create_job(h, nullptr, &ticket); }},
      {"create_job ticket", [&](auto h) { return slots().session_create_job(h, &desc, nullptr); }},
      {"submit", [&](auto h) { return slots().session_submit(h, nullptr); }},
      {"poll", [&](auto h) { return slots().session_poll(h, nullptr, nullptr); }},
      {"pop_trigger", [&](auto h) { return slots().session_pop_trigger(h, nullptr, 160); }},
      {"pop_trigger 159", [&](auto h) { return slots().session_pop_trigger(h, trigger, 159); }},
      {"rebuild_a req", [&](auto h) { return slots().session_rebuild_a(h, nullptr, &rebuild); }},
      {"rebuild_a info",
       [&](auto h) { return slots().session_rebuild_a(h, &rebuild_req, nullptr); }},
      {"export req",
       [&](auto h) { return slots().session_export(h, nullptr, nullptr, 0, &length); }},
      {"export length",
       [&](auto h) { return slots().session_export(h, &export_req, nullptr, 0, nullptr); }},
      {"device_info", [&](auto h) { return slots().session_device_info(h, nullptr); }},
      {"set_matrices a",
       [&](auto h) { return pack().set_matrices(h, nullptr, b.data(), 16, 16, 64, key, key); }},
      {"set_matrices b",
       [&](auto h) { return pack().set_matrices(h, a.data(), nullptr, 16, 16, 64, key, key); }},
      {"set_matrices a key",
       [&](auto h) {
         // Both matrices and the shape are good here, leaving the missing A key as the only reason
         // to refuse; the next entry does the same for the B^T key.
         return pack().set_matrices(h, a.data(), b.data(), 16, 16, 64, nullptr, key);
       }},
      {"set_matrices bt key",
       [&](auto h) {
         return pack().set_matrices(h, a.data(), b.data(), 16, 16, 64, key, nullptr);
       }},
      {"set_seeds a key", [&](auto h) { return pack().set_seeds(h, nullptr, key); }},
      {"set_seeds bt key", [&](auto h) { return pack().set_seeds(h, key, nullptr); }},
      {"set_b", [&](auto h) { return pack().set_b(h, nullptr, 16, 64); }},
      {"rotate_a seed", [&](auto h) { return pack().rotate_a(h, nullptr, key, root); }},
      {"rotate_a key", [&](auto h) { return pack().rotate_a(h, key, nullptr, root); }},
      {"rotate_a root", [&](auto h) { return pack().rotate_a(h, key, key, nullptr); }},
      {"generate_b seed", [&](auto h) { return pack().generate_b(h, nullptr, key, root); }},
      {"generate_b key", [&](auto h) { return pack().generate_b(h, key, nullptr, root); }},
      {"generate_b root", [&](auto h) { return pack().generate_b(h, key, key, nullptr); }},
      {"rebuilt_a length", [&](auto h) { return pack().rebuilt_a(h, rows, sizeof rows, nullptr); }},
  };
  for (const Call& call : calls) {
    // The handle has to be the live one: an unknown handle also gives TVX_E_INVALID and would hide
    // a missing pointer check.
    EXPECT_EQ(call.run(session.handle()), TVX_E_INVALID) << call.name;
  }
  // Among the refused calls was a configure with a null pointer; creating and submitting a job now
  // shows that it did not drop the configuration.
  expect_unchanged();
}

// A record with size one below its minimum, or of version 0 or 2, is refused before the
// handle is looked up.
TEST_F(SessionRefusals, ShortOrForeignRecordsAreRefusedBeforeTheHandle) {
  // The size is given as a shortfall because the five record types differ in length. Each pair
  // breaks one rule only: {1, 1} is a byte short with the right version, {0, 2} and {0, 0} are
  // full length with a wrong version.
  struct Header {
    std::uint32_t size_below_minimum;  // subtracted from the minimum
    std::uint32_t version;
  };
  for (const Header header : {Header{1, 1}, Header{0, 2}, Header{0, 0}}) {
    // Built anew in each round, so the header written for one case cannot carry over into the
    // next.
    tvx_session_config config = make_config(ConfigSpec{});
    tvx_job_desc desc = make_job(1);
    tvx_job_ticket in_ticket{};
    tvx_rebuild_req rebuild_req{};
    tvx_export_req export_req{};
    config.size = sizeof config - header.size_below_minimum;
    desc.size = sizeof desc - header.size_below_minimum;
    in_ticket.size = sizeof in_ticket - header.size_below_minimum;
    rebuild_req.size = sizeof rebuild_req - header.size_below_minimum;
    export_req.size = sizeof export_req - header.size_below_minimum;
    config.version = desc.version = in_ticket.version = rebuild_req.version = export_req.version =
        header.version;
    // No job has been registered yet, so this id is unknown too; the record error must still be
    // the one reported.
    in_ticket.job_id = 1;
    // Rebuilt in each round because the lambdas refer to that round's records.
    const std::vector<Call> calls = {
        {"configure", [&](auto h) { return slots().session_configure(h, &config); }},
        {"create_job", [&](auto h) { return slots().session_create_job(h, &desc, &ticket); }},
        {"submit", [&](auto h) { return slots().session_submit(h, &in_ticket); }},
        {"rebuild_a", [&](auto h) { return slots().session_rebuild_a(h, &rebuild_req, &rebuild); }},
        {"export",
         [&](auto h) { return slots().session_export(h, &export_req, nullptr, 0, &length); }},
    };
    for (const Call& call : calls) {
      // Handle 0 is never issued and gives TVX_E_INVALID when the record is good. Getting
      // TVX_E_RECORD for it proves that the header is checked first; the live handle shows the
      // same answer when the lookup would succeed.
      for (const std::uint64_t handle : {session.handle(), std::uint64_t(0)}) {
        EXPECT_EQ(call.run(handle), TVX_E_RECORD)
            << call.name << " size -" << header.size_below_minimum << " version " << header.version
            << " handle " << handle;
      }
    }
  }
  expect_unchanged();
}

TEST_F(SessionRefusals, LongerRecordsAreAccepted) {
  // The config comes first, so its address is also the start of the longer record, and the 40
  // extra bytes are real, zeroed memory behind it.
  struct LongConfig {
    tvx_session_config config;
    unsigned char extra[40];
  } long_config{make_config(ConfigSpec{}), {}};
  // Announces the whole struct, extra bytes included. A check for an exact size would fail here,
  // while a check for a minimum passes.
  long_config.config.size = sizeof long_config;
  EXPECT_EQ(slots().session_configure(session.handle(), &long_config.config), TVX_OK);
}

TEST_F(SessionRefusals, HandlesNeverIssuedOrDestroyedAreInvalid) {
  TestSession destroyed{pack()};
  ASSERT_EQ(destroyed.configure(ConfigSpec{}), TVX_OK);
  // Kept from before the destroy, as a number that was once a valid handle.
  const std::uint64_t destroyed_handle = destroyed.handle();
  ASSERT_EQ(destroyed.destroy(), TVX_OK);

  // All arguments in this test are usable ones, the reverse of the null pointer test, so the
  // handle is the only thing left to refuse.
  const tvx_session_config config = make_config(ConfigSpec{});
  const tvx_job_desc desc = make_job(1);
  tvx_job_ticket in_ticket = record<tvx_job_ticket>();
  in_ticket.job_id = 1;
  const tvx_rebuild_req rebuild_req = record<tvx_rebuild_req>();
  tvx_export_req export_req = record<tvx_export_req>();
  // An export without a mode is answered with TVX_E_UNSUPPORTED, so a mode is set to leave the
  // handle as the sole fault.
  export_req.flags = TVX_EXPORT_TRIGGER_WITNESS;
  const std::vector<Call> calls = {
      {"destroy", [&](auto h) { return slots().session_destroy(h); }},
      {"configure", [&](auto h) { return slots().session_configure(h, &config); }},
      {"create_job", [&](auto h) { return slots().session_create_job(h, &desc, &ticket); }},
      {"submit", [&](auto h) { return slots().session_submit(h, &in_ticket); }},
      {"poll", [&](auto h) { return slots().session_poll(h, nullptr, &poll); }},
      {"pop_trigger", [&](auto h) { return slots().session_pop_trigger(h, trigger, 160); }},
      {"rebuild_a", [&](auto h) { return slots().session_rebuild_a(h, &rebuild_req, &rebuild); }},
      {"export",
       [&](auto h) { return slots().session_export(h, &export_req, trigger, 160, &length); }},
      {"device_info", [&](auto h) { return slots().session_device_info(h, &info); }},
      {"set_matrices",
       [&](auto h) { return pack().set_matrices(h, a.data(), b.data(), 16, 16, 64, key, key); }},
      {"set_seeds", [&](auto h) { return pack().set_seeds(h, key, key); }},
      {"set_b", [&](auto h) { return pack().set_b(h, b.data(), 16, 64); }},
      {"rotate_a", [&](auto h) { return pack().rotate_a(h, key, key, root); }},
      {"generate_b", [&](auto h) { return pack().generate_b(h, key, key, root); }},
      {"rebuilt_a", [&](auto h) { return pack().rebuilt_a(h, rows, sizeof rows, &length); }},
  };
  for (const Call& call : calls) {
    // Zero is below the first handle, destroyed_handle was valid once, and all ones is a number no
    // session here was given. The casts give the list a single element type.
    for (const std::uint64_t handle : {std::uint64_t(0), destroyed_handle, ~std::uint64_t(0)}) {
      EXPECT_EQ(call.run(handle), TVX_E_INVALID) << call.name << " handle " << handle;
    }
  }
  // The fixture's own session stayed alive throughout, so this also shows that calls with other
  // handles did not reach it.
  expect_unchanged();
}

TEST(SessionHandles, StartAboveZeroAndAreNeverReused) {
  std::uint64_t first = 0, second = 0;
  ASSERT_EQ(slots().session_create(0, nullptr, &first), TVX_OK);
  EXPECT_GE(first, 1u);
  ASSERT_EQ(slots().session_destroy(first), TVX_OK);
  ASSERT_EQ(slots().session_create(0, nullptr, &second), TVX_OK);
  // The first session is already gone, so a table that reused freed numbers would return the same
  // handle again. Greater, not just different, also rules out a step back to a lower number.
  EXPECT_GT(second, first);
  EXPECT_EQ(slots().session_destroy(second), TVX_OK);
  // Destroying twice is reported as an error, not accepted as a repeat.
  EXPECT_EQ(slots().session_destroy(second), TVX_E_INVALID);
}

TEST(SessionHandles, AnAbsentDeviceIsAGpuFailureAndWritesHandleZero) {
  // Starts nonzero so that the zero written on failure can be told from an untouched variable.
  std::uint64_t handle = 77;
  // Device 5 plays the absent one, so the test presumes a machine that does not have it.
  EXPECT_EQ(slots().session_create(5, nullptr, &handle), TVX_E_GPU);
  EXPECT_EQ(handle, 0u);
}

TEST(ExportFlags, AnExportWithoutEitherModeIsUnsupportedAndWritesNothing) {
  TestSession session{pack()};
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  // None of these values sets bit 0x1 or 0x8. The others, alone or as the pair 0x6, do not make an
  // export supported.
  for (const std::uint32_t flags : {0x0u, 0x2u, 0x4u, 0x6u, 0x10u}) {
    tvx_export_req export_req = record<tvx_export_req>();
    export_req.flags = flags;
    // Starts at 9 so that the expected 0 must have been written by the call.
    std::uint64_t length = 9;
    std::uint8_t out[64] = {};
    EXPECT_EQ(slots().session_export(session.handle(), &export_req, out, sizeof out, &length),
              TVX_E_UNSUPPORTED)
        << "flags " << flags;
    EXPECT_EQ(length, 0u);
    // The buffer was zeroed in this round, so a nonzero byte left by the refused export would
    // show.
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out), [](std::uint8_t b) { return b == 0; }));
  }
}

}  // namespace
}  // namespace tvx::pack_test
