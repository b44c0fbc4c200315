// Jobs, submits, polls and triggers through the function table, and the device-memory
// arithmetic of tickets and device info.

#include <gtest/gtest.h>

#include <cstring>

#include "library/loaded_pack.h"
#include "support/session_config.h"

namespace tvx::pack_test {
namespace {

// Calls made through this use the function pointers that load() fetched with get_vtable, the way a
// host reaches the session functions.
const tvx_pack_vtable& slots() { return pack().table; }

// The default configuration (m = n = 16, k = 64, r = 32, 2 x 4 tiles) counts one buffer set
// as (16 + 48 + 4 + 8) * 64 + 4 * (8 + 8 * (1 + 1 + 1)) + 1292 + (2 + 16) * 32 = 6860 bytes.
constexpr std::uint64_t default_need = 6860;
// The size the device is expected to report as total_bytes; the max_jobs figures below are worked
// out from it.
constexpr std::uint64_t device_total = std::uint64_t(8) << 30;

// The ticket starts as 0xAB bytes, so a field the pack forgot to write would show, the reserved
// ones included. The memory figure is 2 * 6860 = 13720 bytes.
TEST(Jobs, TicketCarriesTheDescriptionAndTwiceTheSetEstimate) {
  TestSession session{pack()};
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  tvx_job_ticket ticket;
  std::memset(&ticket, 0xAB, sizeof ticket);
  ASSERT_EQ(session.create_job(make_job(1, 5, 9, 0xC0FFEE), ticket), TVX_OK);
  EXPECT_EQ(ticket.size, 56u);
  EXPECT_EQ(ticket.version, 1u);
  EXPECT_EQ(ticket.job_tag, 0xC0FFEEu);
  EXPECT_EQ(ticket.reserved0, 0u);
  EXPECT_EQ(ticket.job_id, 1u);
  EXPECT_EQ(ticket.config_id, 1u);
  EXPECT_EQ(ticket.streams, 2u);
  EXPECT_EQ(ticket.device_bytes, 2 * default_need);
  for (unsigned char b : ticket.reserved1) EXPECT_EQ(b, 0);
}

// Both refusals still write the ticket: its size is filled in and job_id is 0, which no accepted
// job has because ids start at 1. Without a configuration the answer is TVX_E_STATE; a zero in the
// third argument of make_job is TVX_E_INVALID once the session is configured.
TEST(Jobs, RefusedJobsLeaveAClearedTicket) {
  TestSession session{pack()};
  tvx_job_ticket ticket;
  std::memset(&ticket, 0xAB, sizeof ticket);
  EXPECT_EQ(session.create_job(make_job(1), ticket), TVX_E_STATE);
  EXPECT_EQ(ticket.job_id, 0u);
  EXPECT_EQ(ticket.size, 56u);
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  EXPECT_EQ(session.create_job(make_job(1, 0, 0), ticket), TVX_E_INVALID);
  EXPECT_EQ(ticket.job_id, 0u);
}

// The id counter belongs to the session and configure does not reset it, so the jobs get 1, 2 and
// then 3. A ticket from before a reconfiguration therefore cannot match a newer job by its id.
TEST(Jobs, IdsContinueAcrossReconfigurations) {
  TestSession session{pack()};
  tvx_job_ticket ticket;
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  for (std::uint64_t expected : {1, 2}) {
    ASSERT_EQ(session.create_job(make_job(1), ticket), TVX_OK);
    EXPECT_EQ(ticket.job_id, expected);
  }
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  ASSERT_EQ(session.create_job(make_job(1), ticket), TVX_OK);
  EXPECT_EQ(ticket.job_id, 3u);
}

// The checks run in this order: is the session configured, is the job registered, does its
// config_id fit. The first and the last both answer TVX_E_STATE, an unknown job TVX_E_INVALID.
TEST(Jobs, SubmitChecksStateJobAndConfiguration) {
  TestSession session{pack()};
  tvx_job_ticket unknown = record<tvx_job_ticket>();
  unknown.job_id = 1;
  EXPECT_EQ(slots().session_submit(session.handle(), &unknown), TVX_E_STATE);

  ConfigSpec spec;
  // All 32 bits are set so that 0x1FFFFFFFF below differs only above them; a comparison cut to 32
  // bits would accept that job.
  spec.config_id = 0xFFFFFFFFu;
  ASSERT_EQ(session.configure(spec), TVX_OK);
  EXPECT_EQ(slots().session_submit(session.handle(), &unknown), TVX_E_INVALID);

  tvx_job_ticket stale, other, wide, same;
  ASSERT_EQ(session.create_job(make_job(spec.config_id), stale), TVX_OK);
  ASSERT_EQ(session.configure(spec), TVX_OK);
  EXPECT_EQ(slots().session_submit(session.handle(), &stale), TVX_E_INVALID)
      << "jobs do not survive a reconfiguration";

  // create_job takes a config_id that is not the configuration's; the mismatch is found only at
  // submit.
  ASSERT_EQ(session.create_job(make_job(7), other), TVX_OK);
  EXPECT_EQ(slots().session_submit(session.handle(), &other), TVX_E_STATE);
  // The job's 64-bit config_id is compared with the zero-extended configuration's.
  ASSERT_EQ(session.create_job(make_job(0x1FFFFFFFFull), wide), TVX_OK);
  EXPECT_EQ(slots().session_submit(session.handle(), &wide), TVX_E_STATE);

  ASSERT_EQ(session.create_job(make_job(spec.config_id), same), TVX_OK);
  EXPECT_EQ(slots().session_submit(session.handle(), &same), TVX_OK);
  // Only the accepted submit is a batch.
  tvx_poll_status status;
  ASSERT_EQ(slots().session_poll(session.handle(), nullptr, &status), TVX_OK);
  // The refused submits of stale, other and wide since the last configure add nothing to the
  // count.
  EXPECT_EQ(status.batches_done, 1u);
}

// Both sessions have the same configuration, so the config_id would fit and only the second
// session's own list of jobs can refuse the ticket.
TEST(Jobs, AJobOfAnotherSessionIsNotRegisteredHere) {
  TestSession first{pack()}, second{pack()};
  ASSERT_EQ(first.configure(ConfigSpec{}), TVX_OK);
  ASSERT_EQ(second.configure(ConfigSpec{}), TVX_OK);
  tvx_job_ticket ticket;
  ASSERT_EQ(first.create_job(make_job(1), ticket), TVX_OK);
  ASSERT_EQ(first.create_job(make_job(1), ticket), TVX_OK);
  EXPECT_EQ(slots().session_submit(second.handle(), &ticket), TVX_E_INVALID);
}

// Polling needs a configuration but no job, and a null second argument is accepted. The 0xAB fill
// proves that the zero counts are written and not left over.
TEST(Polls, RightAfterConfigurationCountNothingAndQueueNothing) {
  TestSession session{pack()};
  tvx_poll_status status;
  EXPECT_EQ(slots().session_poll(session.handle(), nullptr, &status), TVX_E_STATE);
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  std::memset(&status, 0xAB, sizeof status);
  ASSERT_EQ(slots().session_poll(session.handle(), nullptr, &status), TVX_OK);
  EXPECT_EQ(status.size, 48u);
  EXPECT_EQ(status.version, 1u);
  EXPECT_EQ(status.reserved0, 0u);
  EXPECT_EQ(status.batches_done, 0u);
  EXPECT_EQ(status.batches_pending, 0u);
  EXPECT_EQ(status.reserved1, 0u);
  EXPECT_EQ(status.items_done, 0u);
  for (unsigned char b : status.reserved2) EXPECT_EQ(b, 0);
  unsigned char trigger[TVX_TRIGGER_SIZE];
  // The buffer has the full record size, so the empty queue is the only reason left to refuse.
  EXPECT_EQ(slots().session_pop_trigger(session.handle(), trigger, sizeof trigger), TVX_E_EMPTY);
}

// One session to ask: whether it is configured first, and the max_jobs it must then report.
struct DeviceInfoCase {
  const char* name;
  bool configure;
  std::uint32_t max_jobs;
};

TEST(DeviceInfo, CountsJobsAfterTheReserve) {
  // The reserve of an 8 GiB device is 8 GiB / 10 = 858993459 bytes.
  const DeviceInfoCase cases[] = {
      {"unconfigured: 1 GiB per job", false,
       std::uint32_t((device_total - 858993459) / (std::uint64_t(1) << 30))},
      {"configured", true, std::uint32_t((device_total - 858993459) / default_need)},
  };
  // The literals pin the arithmetic above. After the reserve 7730941133 bytes remain: divided by
  // 2^30 that is 7.2, so 7 jobs; divided by 6860 it is 1126959.3, so 1126959. The divisor is one
  // buffer set, not the two that a ticket's device_bytes counts.
  EXPECT_EQ(cases[0].max_jobs, 7u);
  EXPECT_EQ(cases[1].max_jobs, 1126959u);
  for (const DeviceInfoCase& c : cases) {
    TestSession session{pack()};
    if (c.configure) {
      ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
    }
    tvx_device_info info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(slots().session_device_info(session.handle(), &info), TVX_OK) << c.name;
    EXPECT_EQ(info.size, 64u);
    EXPECT_EQ(info.version, 1u);
    EXPECT_EQ(info.fixed_a, 5u);
    EXPECT_EQ(info.max_jobs, c.max_jobs) << c.name;
    EXPECT_EQ(info.fixed_b, 256u);
    EXPECT_EQ(info.fixed_c, 256u);
    EXPECT_EQ(info.suggested_jobs, 4u);
    EXPECT_EQ(info.reserved0, 0u);
    EXPECT_EQ(info.total_bytes, device_total);
    // Free memory depends on what is allocated at the moment, so it is only bounded.
    EXPECT_LE(info.free_bytes, info.total_bytes);
    EXPECT_GT(info.free_bytes, 0u);
    for (unsigned char b : info.reserved1) EXPECT_EQ(b, 0);
  }
}

// Eight rows leave the default row pattern, which spans 8, no origin. That refusal comes late
// enough to drop the former configuration, so the estimate falls back to 1 GiB per job and gives 7
// instead of 1126959.
TEST(DeviceInfo, AFailedConfigurationCountsAsNone) {
  TestSession session{pack()};
  ASSERT_EQ(session.configure(ConfigSpec{}), TVX_OK);
  ConfigSpec bad;
  bad.m = 8;
  ASSERT_EQ(session.configure(bad), TVX_E_INVALID);
  tvx_device_info info;
  ASSERT_EQ(slots().session_device_info(session.handle(), &info), TVX_OK);
  EXPECT_EQ(info.max_jobs, 7u);
}

}  // namespace
}  // namespace tvx::pack_test
