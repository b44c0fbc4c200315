// session_create_job, session_submit, session_poll and session_pop_trigger.

#include <algorithm>
#include <cstring>

#include "pack/dispatch/job_dispatch.h"
#include "pack/entry/entry_rules.h"
#include "pack/session/device_estimate.h"
#include "pack/session/session_registry.h"
#include "pack/session/session_slots.h"

namespace tvx::pack {
namespace {

// Moves the set's collected trigger records, at most its capacity, to the trigger queue.
gpu::Error collect_triggers(Session& session, BufferSet& set) {
  if (const gpu::Error error = set.wait()) return error;
  std::uint32_t count = 0;
  if (const gpu::Error error =
          gpu::memcpy(&count, set.trigger_count.get(), sizeof count, gpu::memcpy_device_to_host)) {
    return error;
  }
  for (std::uint32_t i = 0; i < std::min(count, trigger_capacity); ++i) {
    TriggerRecord record;
    std::memcpy(record.data(), set.triggers.host() + std::size_t(i) * TVX_TRIGGER_SIZE,
                record.size());
    session.triggers.push_back(record);
  }
  gpu::memset_async(set.trigger_count.get(), 0, sizeof count, set.stream);
  return gpu::success;
}

}  // namespace

tvx_status session_create_job(std::uint64_t handle, const tvx_job_desc* desc,
                              tvx_job_ticket* ticket) noexcept {
  return guarded("create_job", [&] {
    if (desc == nullptr || ticket == nullptr) return TVX_E_INVALID;
    if (!record_accepted(desc, TVX_JOB_DESC_SIZE)) return TVX_E_RECORD;
    const tvx_job_desc job = read_record(desc);
    clear_output(ticket);
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    Session& s = *session;
    if (job.count == 0) return TVX_E_INVALID;
    std::size_t free = 0, total = 0;
    if (s.select_device() != TVX_OK || gpu::mem_get_info(&free, &total) != gpu::success) {
      return TVX_E_GPU;
    }
    const std::uint64_t bytes = 2 * buffer_set_need(s.config);
    ticket->job_tag = job.job_tag;
    ticket->config_id = job.config_id;
    ticket->streams = 2;
    ticket->device_bytes = std::uint32_t(std::min<std::uint64_t>(bytes, UINT32_MAX));
    if (bytes > free) return TVX_E_SPACE;
    const std::uint64_t job_id = s.next_job_id;
    s.jobs.emplace(job_id, job);
    ++s.next_job_id;
    ticket->job_id = job_id;
    return TVX_OK;
  });
}

tvx_status session_submit(std::uint64_t handle, const tvx_job_ticket* ticket) noexcept {
  return guarded("submit", [&] {
    if (ticket == nullptr) return TVX_E_INVALID;
    if (!record_accepted(ticket, TVX_JOB_TICKET_SIZE)) return TVX_E_RECORD;
    const std::uint64_t job_id = read_record(ticket).job_id;
    std::shared_ptr<Session> session;
    if (const tvx_status status = find_configured_session(handle, session)) return status;
    Session& s = *session;
    const auto job = s.jobs.find(job_id);
    if (job == s.jobs.end()) return TVX_E_INVALID;
    if (job->second.config_id != std::uint64_t(s.config.config_id)) return TVX_E_STATE;

    const std::uint32_t set_index = std::uint32_t(job_id % 2);
    BufferSet& set = s.sets[set_index];
    // Hits of an earlier batch on this set that no poll collected are dropped here.
    if (s.select_device() != TVX_OK ||
        gpu::memset_async(set.trigger_count.get(), 0, 4, set.stream) != gpu::success) {
      return TVX_E_GPU;
    }
    if (const tvx_status status = dispatch_job(s, job->second, set_index); status != TVX_OK) {
      return status;
    }
    s.pending.push_back({job->second.job_tag, job->second.count, set_index});
    return TVX_OK;
  });
}

tvx_status session_poll(std::uint64_t handle, void*, tvx_poll_status* status) noexcept {
  return guarded("poll", [&] {
    if (status == nullptr) return TVX_E_INVALID;
    clear_output(status);
    std::shared_ptr<Session> session;
    if (const tvx_status refused = find_configured_session(handle, session)) return refused;
    Session& s = *session;
    if (const tvx_status selected = s.select_device()) return selected;
    for (BufferSet& set : s.sets) {
      if (collect_triggers(s, set) != gpu::success) return TVX_E_GPU;
    }
    for (const PendingBatch& batch : s.pending) {
      ++s.batches_done;
      s.items_done += batch.count;
    }
    s.pending.clear();
    status->batches_done = s.batches_done;
    status->batches_pending = 0;
    status->items_done = s.items_done;
    return TVX_OK;
  });
}

tvx_status session_pop_trigger(std::uint64_t handle, void* out, std::uint64_t capacity) noexcept {
  return guarded("pop_trigger", [&] {
    if (out == nullptr || capacity < TVX_TRIGGER_SIZE) return TVX_E_INVALID;
    std::memset(out, 0, TVX_TRIGGER_SIZE);
    const std::shared_ptr<Session> session = find_session(handle);
    if (session == nullptr) return TVX_E_INVALID;
    if (session->triggers.empty()) return TVX_E_EMPTY;
    std::memcpy(out, session->triggers.front().data(), TVX_TRIGGER_SIZE);
    session->triggers.pop_front();
    return TVX_OK;
  });
}

}  // namespace tvx::pack
