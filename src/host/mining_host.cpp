/*
 * Runs the mining loop on a pack, with one thread and one session per device. MiningRun::start
 * checks the work, prepares the state the threads share and then launches them. Each thread
 * submits up to two jobs a round, polls, collects the trigger witnesses, and pops the triggers,
 * which it proves and has verified one by one. The shared state is only read once the threads run;
 * they report through their own DeviceProgress and through the hit sink. An error ends its own
 * device and leaves the others running.
 */
#include "host/mining_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "core/job_key.h"
#include "core/pattern.h"
#include "core/target.h"
#include "host/cpu_miner.h"
#include "host/generated_input.h"
#include "host/hit_proof.h"

namespace tvx::host {

namespace {

// The GEMM path mines whole blocks of 256 work indices.
constexpr uint32_t kCallerBatch = 256;

}  // namespace

// What the device threads read in common, complete before the first of them starts. The pack and
// the verifier are not owned, so they must outlive the run.
struct MiningRun::Shared {
  const MiningPack* pack = nullptr;
  const LoadedVerifier* verifier = nullptr;
  MiningWork work;
  HitSink on_hit;
  MiningConfig config;
  // Caller mode: the installed pair; generated mode: the pair of the first index, whose miner
  // counts the tiles of every index.
  GeneratedMatrices matrices;
  std::optional<CpuMiner> miner;
  tvx_session_config session_config{};
  uint32_t batch = 0;

  // The job's spans point into pair, so pair must stay alive as long as the job is used.
  Job job_of(const GeneratedMatrices& pair) const {
    return {.header = work.header, .config = config, .m = work.m, .n = work.n, .a = pair.a,
            .bt = pair.bt, .moe = std::nullopt};
  }
};

Result<std::unique_ptr<MiningRun>> MiningRun::start(const MiningPack& pack,
                                                    const LoadedVerifier& verifier,
                                                    MiningWork work,
                                                    std::vector<uint32_t> devices,
                                                    HitSink on_hit) {
  std::unique_ptr<MiningRun> run(new MiningRun);
  auto shared = std::make_unique<Shared>();
  shared->pack = &pack;
  shared->verifier = &verifier;
  shared->on_hit = std::move(on_hit);
  // Offsets that do not decompose into a pattern end the start here, before matrices are generated
  // or threads exist.
  const PeriodicPattern rows = TVX_TRY(decompose(work.row_offsets));
  const PeriodicPattern cols = TVX_TRY(decompose(work.col_offsets));
  shared->config = {.rows_pattern = rows, .cols_pattern = cols, .k = work.k,
                    .noise_rank = work.noise_rank, .moe = std::nullopt};
  // Caller mode installs the pair of index 0 whatever work.first is, since there the work indices
  // stand for tiles and not for pairs.
  const uint32_t first_pair = work.mode == MatrixMode::kCaller ? 0 : uint32_t(work.first);
  shared->matrices = generated_matrices(work.config_id, first_pair, work.m, work.n, work.k);
  shared->work = std::move(work);
  // The parameter has been moved from, so the rest reads the work through w.
  const MiningWork& w = shared->work;
  // The job given here views matrices inside Shared, whose heap address does not change when the
  // unique_ptr is handed to the run below.
  shared->miner.emplace(
      TVX_TRY(CpuMiner::prepare(shared->job_of(shared->matrices), w.cert_version)));
  run->tiles_per_index_ = w.mode == MatrixMode::kCaller ? 1 : shared->miner->tile_count();
  shared->batch = w.batch != 0 ? w.batch : (w.mode == MatrixMode::kCaller ? kCallerBatch : 1);

  tvx_session_config& c = shared->session_config;
  // Comes before the other fields because it overwrites the whole record.
  c = pack_record<tvx_session_config>();
  c.config_id = w.config_id;
  c.cert_version = w.cert_version;
  c.k = w.k;
  c.noise_rank = w.noise_rank;
  c.m = w.m;
  c.n = w.n;
  c.tile_rows = uint32_t(w.row_offsets.size());
  c.tile_cols = uint32_t(w.col_offsets.size());
  // The pack compares jackpot values with the raw target; the verifier scales the compact
  // bits by the tile's work, so the pack must be given the scaled one.
  const U256 target = work_target(w.header.bits, shared->miner->work());
  // Word 0 takes the lowest 32 bits of the target and word 7 the highest.
  for (int i = 0; i < 8; ++i) c.target[i] = uint32_t(target >> (32 * i));
  const JobHeader header = job_header(w.header, shared->config);
  std::memcpy(c.job_header, header.data(), header.size());

  run->shared_ = std::move(shared);
  // All progress entries are made before any thread starts: mine() indexes this vector and takes
  // its size as the number of devices, so it must not grow while threads run.
  for (const uint32_t device : devices) {
    run->progress_.push_back(std::make_unique<DeviceProgress>());
    run->progress_.back()->device = device;
  }
  for (uint32_t slot = 0; slot < devices.size(); ++slot) {
    // The raw pointer stays good when the unique_ptr is returned, as the run itself does not move,
    // and the destructor joins the threads before the members go.
    run->threads_.emplace_back([raw = run.get(), slot] { raw->mine(slot); });
  }
  return run;
}

// Stops before waiting, since a run with count 0 would otherwise go on to the end of the 32-bit
// index range. The join is needed because destroying a joinable std::thread terminates the
// process.
MiningRun::~MiningRun() {
  stop();
  wait();
}

void MiningRun::wait() {
  for (std::thread& t : threads_) {
    // The test lets wait() be called again, as the destructor does after a caller has already
    // waited.
    if (t.joinable()) t.join();
  }
}

bool MiningRun::finished() const {
  // True as well for a run without devices. A device that ended with an error counts as finished.
  return std::all_of(progress_.begin(), progress_.end(),
                     [](const auto& p) { return p->finished.load(); });
}

namespace {

// One device's session, destroyed with it.
class DeviceSession {
 public:
  DeviceSession(const MiningPack& pack, uint64_t handle) : pack_(pack), handle_(handle) {}
  // A copy would destroy the same handle a second time.
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;
  ~DeviceSession() { pack_.table().session_destroy(handle_); }
  uint64_t handle() const { return handle_; }

 private:
  const MiningPack& pack_;
  uint64_t handle_;
};

// Returns from the enclosing function when the call fails, and expects a variable named pack
// there. The do-while makes it a single statement.
#define TVX_PACK_CALL(call, ...)                                                        \
  do {                                                                                   \
    if (const tvx_status status_ = pack.table().call(__VA_ARGS__); status_ != TVX_OK) { \
      return pack.failure(#call, status_);                                               \
    }                                                                                    \
  } while (false)

struct Range {
  uint32_t first = 0, count = 0;
};

}  // namespace

// One device: its session, the two buffer sets kept busy, and each hit proved and verified.
static Status mine_device(const MiningRun& run, const MiningPack& pack, const LoadedVerifier& verifier,
                          const MiningWork& work, const HitSink& on_hit, DeviceProgress& progress,
                          uint32_t slot, uint32_t slots, uint32_t batch,
                          const tvx_session_config& config, const CpuMiner& miner,
                          const GeneratedMatrices& caller_pair, const MiningConfig& mining_config,
                          const std::atomic<bool>& stop) {
  const uint32_t device = progress.device;
  uint64_t handle = 0;
  if (const tvx_status s = pack.table().session_create(device, nullptr, &handle); s != TVX_OK) {
    // The pack's probe tells the compute capability of device 0 only; for the others this is
    // where the pack says it does not support them.
    if (s == TVX_E_UNSUPPORTED) {
      return Error("session_create returned TVX_E_UNSUPPORTED (-2): the pack does not support "
                   "the device's compute capability");
    }
    return pack.failure("session_create", s);
  }
  // Takes over the handle right after creation, so each later return, on error or not, destroys
  // the session.
  const DeviceSession session(pack, handle);
  TVX_PACK_CALL(session_configure, handle, &config);
  const bool caller = work.mode == MatrixMode::kCaller;
  if (caller) {
    const DerivedJob& keys = miner.derived();
    if (const tvx_status s = pack.exports().set_matrices(
            handle, caller_pair.a.data(), caller_pair.bt.data(), work.m, work.n, work.k,
            keys.a_noise_key.data(), keys.bt_noise_key.data());
        s != TVX_OK) {
      return pack.failure("tvx_test_session_set_matrices", s);
    }
  }
  // Exclusive end, held in 64 bits because one past UINT32_MAX does not fit in 32.
  const uint64_t end = work.count == 0 ? uint64_t(UINT32_MAX) + 1 : work.first + work.count;
  const uint64_t tiles_per_index = run.tiles_per_index();

  // The next batch of this device, empty once the range is done.
  uint64_t batch_number = slot;
  // Steps by the number of devices, so the slots interleave. With 2 devices, batches of 256 and a
  // range of 0 to 1000, slot 1 takes 256 to 511, then 768 to 999 as a short batch of 232, and then
  // gets nothing as 1280 is past the end.
  auto next_range = [&]() -> std::optional<Range> {
    const uint64_t first = work.first + batch_number * batch;
    if (first >= end) return std::nullopt;
    batch_number += slots;
    return Range{uint32_t(first), uint32_t(std::min<uint64_t>(batch, end - first))};
  };

  // Rebuilds the job behind a trigger, makes its proof and has it verified. The sink sees the hit
  // whatever the verdict is; a verdict other than accepted then becomes the error that ends the
  // device.
  auto prove = [&](const tvx_trigger& t) -> Status {
    const Tile tile{.t_rows = t.row_origin, .t_cols = t.col_origin};
    // Kept in a local of its own because the reference and the job's spans below point into it
    // until the proof is made. Caller mode leaves it empty and uses the installed pair.
    const GeneratedMatrices pair =
        caller ? GeneratedMatrices{}
               : generated_matrices(work.config_id, t.work_index, work.m, work.n, work.k);
    const GeneratedMatrices& matrices = caller ? caller_pair : pair;
    const Job job{.header = work.header, .config = mining_config, .m = work.m, .n = work.n,
                  .a = matrices.a, .bt = matrices.bt, .moe = std::nullopt};
    ProvedHit hit{.device = device, .work_index = t.work_index, .tile = tile,
                  .header = work.header,
                  .proof = TVX_TRY(hit_proof(pack, handle, job, tile, caller ? 0 : t.work_index)),
                  .verdict = {}};
    hit.verdict = verifier.verify(work.header, hit.proof, work.cert_version);
    progress.hits.fetch_add(1);
    if (hit.verdict.accepted()) progress.accepted.fetch_add(1);
    on_hit(hit);
    if (!hit.verdict.accepted()) {
      return Error(fmt::format(
          "the verifier does not accept the proof of work index {} tile ({}, {}): {} — the "
          "pack and the verifier disagree",
          t.work_index, tile.t_rows, tile.t_cols, hit.verdict.message));
    }
    return {};
  };

  // The stop flag is read only between rounds, so jobs already submitted are still polled and
  // their hits proved.
  while (!stop.load()) {
    std::vector<Range> ranges;
    for (int set = 0; set < 2; ++set) {
      const std::optional<Range> range = next_range();
      // A range that runs out after one job leaves a round of one, which is handled like a full
      // one.
      if (!range) break;
      tvx_job_desc desc = pack_record<tvx_job_desc>();
      desc.config_id = work.config_id;
      desc.first = range->first;
      desc.count = range->count;
      // next_range has already advanced batch_number, so the tag is the batch's number plus slots:
      // the first batch of slot 0 of 2 is tagged 2.
      desc.job_tag = uint32_t(batch_number);
      tvx_job_ticket ticket = pack_record<tvx_job_ticket>();
      TVX_PACK_CALL(session_create_job, handle, &desc, &ticket);
      TVX_PACK_CALL(session_submit, handle, &ticket);
      ranges.push_back(*range);
      progress.work_submitted.fetch_add(range->count);
    }
    if (ranges.empty()) break;
    tvx_poll_status status = pack_record<tvx_poll_status>();
    TVX_PACK_CALL(session_poll, handle, nullptr, &status);

    // The witness is looked up among the queued triggers: ask before popping.
    std::map<uint32_t, tvx_trigger_witness> witnesses;
    std::set<uint32_t> witnessed;  // later triggers of an index have no witness of their own
    for (const Range& r : ranges) {
      // A 64-bit counter, because a range that ends at UINT32_MAX would make a 32-bit one wrap to
      // 0 and never finish.
      for (uint64_t g = r.first; g < uint64_t(r.first) + r.count; ++g) {
        tvx_export_req req = pack_record<tvx_export_req>();
        req.flags = TVX_EXPORT_TRIGGER_WITNESS;
        req.key = uint32_t(g);
        tvx_trigger_witness w{};
        uint64_t length = 0;
        const tvx_status s = pack.table().session_export(handle, &req, &w, sizeof w, &length);
        if (s == TVX_OK) {
          witnesses.emplace(uint32_t(g), w);
        } else if (s != TVX_E_EMPTY) {
          return pack.failure("session_export (trigger witness)", s);
        }
      }
    }
    // Pops until the queue reports empty, so the triggers are dealt with before the next round
    // submits more.
    for (;;) {
      tvx_trigger t{};
      const tvx_status s = pack.table().session_pop_trigger(handle, &t, sizeof t);
      if (s == TVX_E_EMPTY) break;
      if (s != TVX_OK) return pack.failure("session_pop_trigger", s);
      // The oldest trigger of each index must be the one its witness described.
      if (const auto w = witnesses.find(t.work_index); w != witnesses.end()) {
        if (std::memcmp(w->second.msg, t.msg, sizeof t.msg) != 0 ||
            std::memcmp(w->second.jackpot, t.jackpot, sizeof t.jackpot) != 0) {
          return Error(fmt::format("the witness of work index {} differs from its trigger",
                                   t.work_index));
        }
        // Erased once matched, so a second trigger of the same index is not compared with a
        // witness that described the first. It passes through the witnessed set instead.
        witnesses.erase(w);
      } else if (!witnessed.contains(t.work_index)) {
        return Error(fmt::format("a trigger of work index {} came without a witness",
                                 t.work_index));
      }
      witnessed.insert(t.work_index);
      TVX_TRY(prove(t));
    }
    // Counted only after the round's hits are proved, so on an error work_done stays behind
    // work_submitted by the jobs of that round.
    for (const Range& r : ranges) {
      progress.work_done.fetch_add(r.count);
      progress.tiles_done.fetch_add(r.count * tiles_per_index);
    }
  }
  return {};
}

// The body of one device thread. It hands the private state to mine_device and turns the returned
// status into progress.
void MiningRun::mine(uint32_t slot) {
  DeviceProgress& progress = *progress_[slot];
  const Status done =
      mine_device(*this, *shared_->pack, *shared_->verifier, shared_->work, shared_->on_hit,
                  progress, slot, uint32_t(progress_.size()), shared_->batch,
                  shared_->session_config, *shared_->miner, shared_->matrices,
                  shared_->config, stop_);
  if (!done) progress.error = done.error().message();
  // Stored last: a reader that sees finished as true can then read error without racing this
  // thread.
  progress.finished.store(true);
}

}  // namespace tvx::host
