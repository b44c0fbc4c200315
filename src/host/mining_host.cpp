/*
 * Turns a work description into running device threads and decides what follows when one fails.
 * MiningRun::start derives the configuration, checks the range and the tile counts, prepares the
 * miner and the plan, and spawns threads last, so a refused run has none to clean up. Each thread
 * runs mine(), which calls mine_on_session until it ends well or its failure allows no further
 * session. The threads meet only in Shared, through its plan and stop flag, while each reports
 * through its own DeviceProgress.
 */
#include "host/mining_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/job_key.h"
#include "core/pattern.h"
#include "core/target.h"
#include "host/device_miner.h"
#include "host/mining_shared.h"

namespace tvx::host {

namespace {

// The GEMM path mines whole blocks of 256 work indices.
constexpr uint32_t kCallerBatch = 256;
// The pack numbers the tiles of one header by a u32 work index.
constexpr uint64_t kPackIndices = uint64_t(UINT32_MAX) + 1;
// The pack mines at most this many tiles of a generated pair.
constexpr uint64_t kGeneratedPairTiles = uint64_t(1) << 20;

}  // namespace

std::string DeviceProgress::error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

void DeviceProgress::set_error(std::string text) {
  const std::lock_guard lock(mutex_);
  error_ = std::move(text);
}

// failed_ is stored before finished, so a reader that sees finished set also sees the final
// outcome. In the other order failed() could briefly report a failed device as one that ended
// well.
void DeviceProgress::finish(bool failed) {
  failed_.store(failed);
  finished.store(true);
}

Result<MiningConfig> mining_config(const MiningWork& work) {
  return MiningConfig{.rows_pattern = TVX_TRY(decompose(work.row_offsets)),
                      .cols_pattern = TVX_TRY(decompose(work.col_offsets)),
                      .k = work.k, .noise_rank = work.noise_rank, .moe = std::nullopt};
}

// The header number enters only through the job header; every other field is the same for all
// headers of one work.
tvx_session_config session_config(const MiningWork& work, const MiningConfig& config,
                                  uint64_t header) {
  tvx_session_config c = pack_record<tvx_session_config>();
  c.config_id = work.config_id;
  c.cert_version = work.cert_version;
  c.k = work.k;
  c.noise_rank = work.noise_rank;
  c.m = work.m;
  c.n = work.n;
  c.tile_rows = uint32_t(work.row_offsets.size());
  c.tile_cols = uint32_t(work.col_offsets.size());
  // The pack compares jackpot values with the raw target; the verifier scales the compact
  // bits by the tile's work, so the pack must be given the scaled one.
  const uint64_t tile_work = uint64_t(c.tile_rows) * c.tile_cols * dot_product_length(config);
  const U256 target = work_target(work.header.bits, tile_work);
  // Least significant word first: target[0] takes bits 0 to 31 and target[7] bits 224 to 255.
  for (int i = 0; i < 8; ++i) c.target[i] = uint32_t(target >> (32 * i));
  const JobHeader key_input = job_header(header_variant(work.header, header), config);
  std::memcpy(c.job_header, key_input.data(), key_input.size());
  return c;
}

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
  shared->config = TVX_TRY(mining_config(work));
  const bool caller = work.mode == MatrixMode::kCaller;
  const bool one_header = !caller || !work.fresh_headers;
  // `end` is exclusive: first 10 with count 5 gives 15, so indices 10 to 14 are mined. An open
  // range under one header ends at 2^32, because its indices must fit the pack's u32; with fresh
  // headers the index is split into header and tile, so it may run on in 64 bits.
  const uint64_t end = work.count == 0 ? (one_header ? kPackIndices : UINT64_MAX)
                                       : work.first + work.count;
  if (one_header && end > kPackIndices) {
    return Error(fmt::format("work indices {} to {} pass the last work index, {}",
                             work.first, end - 1, UINT32_MAX));
  }
  const uint64_t tiles = uint64_t(tile_origins(shared->config.rows_pattern, work.m).size()) *
                        tile_origins(shared->config.cols_pattern, work.n).size();
  if (!caller && tiles > kGeneratedPairTiles) {
    return Error(fmt::format("a generated pair of m={} n={} holds {} tiles; the pack mines at "
                             "most {} of a pair",
                             work.m, work.n, tiles, kGeneratedPairTiles));
  }
  const uint32_t first_pair = caller ? 0 : uint32_t(work.first);
  shared->matrices = generated_matrices(work.config_id, first_pair, work.m, work.n, work.k);
  // The parameter is moved from here, so the rest reads `w`, which lives in the heap-allocated
  // Shared.
  shared->work = std::move(work);
  const MiningWork& w = shared->work;
  const Job first_job{.header = w.header, .config = shared->config, .m = w.m, .n = w.n,
                      .a = shared->matrices.a, .bt = shared->matrices.bt, .moe = std::nullopt};
  shared->miner.emplace(TVX_TRY(CpuMiner::prepare(first_job, w.cert_version)));
  shared->tiles_per_index = caller ? 1 : tiles;
  // Zero tells the plan to keep everything under header 0. The cap at 2^32 keeps a tile index
  // within the u32 that Batch::first holds.
  shared->tiles_per_header = caller && w.fresh_headers ? std::min(tiles, kPackIndices) : 0;
  const uint32_t batch = w.batch != 0 ? w.batch : (caller ? kCallerBatch : 1);
  shared->plan.emplace(w.first, end, shared->tiles_per_header, batch, uint32_t(devices.size()));

  run->shared_ = std::move(shared);
  // All progress entries exist before the first thread starts, because mine() indexes this vector
  // and a later push_back could move its storage under a running thread.
  for (const uint32_t device : devices) {
    run->progress_.push_back(std::make_unique<DeviceProgress>());
    run->progress_.back()->device = device;
  }
  for (uint32_t slot = 0; slot < devices.size(); ++slot) {
    // The raw pointer stays valid after the return: moving the unique_ptr does not move the run,
    // and its destructor joins the threads before any member is destroyed.
    run->threads_.emplace_back([raw = run.get(), slot] { raw->mine(slot); });
  }
  return run;
}

MiningRun::~MiningRun() {
  stop();
  wait();
}

void MiningRun::stop() {
  // shared_ is still null when start() returns an error early and the half-built run is destroyed.
  if (shared_) shared_->stop.store(true);
}

void MiningRun::wait() {
  for (std::thread& t : threads_) {
    // The joinable check lets the destructor wait again after an explicit wait().
    if (t.joinable()) t.join();
  }
}

bool MiningRun::finished() const {
  return std::all_of(progress_.begin(), progress_.end(),
                     [](const auto& p) { return p->finished.load(); });
}

uint64_t MiningRun::tiles_per_index() const { return shared_->tiles_per_index; }

uint64_t MiningRun::tiles_per_header() const { return shared_->tiles_per_header; }

std::optional<std::string> MiningRun::sticky_fault() const { return shared_->sticky(); }

namespace {

// Sleeps for `pause`, or until the run is asked to stop.
void pause_unless_stopped(const std::atomic<bool>& stop, std::chrono::milliseconds pause) {
  // Sleeping in slices of 20 ms lets a stop cut a long pause short.
  const auto until = std::chrono::steady_clock::now() + pause;
  while (!stop.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// One device: sessions made again after transient failures, a few times, then given up. The
// batches a failed session did not finish go back to the plan, for whichever device is next.
void MiningRun::mine(uint32_t slot) {
  DeviceProgress& progress = *progress_[slot];
  Shared& shared = *shared_;
  // Declared outside the try block, so batches recorded before an exception can still be given
  // back.
  std::vector<Batch> unfinished;
  for (;;) {
    std::optional<DeviceFailure> failure;
    try {
      failure = mine_on_session(shared, progress, unfinished);
    } catch (const std::exception& e) {
      failure = DeviceFailure{FailureKind::kPermanent, e.what()};
    }
    if (!failure) {
      shared.plan->leave();
      progress.finish(false);
      return;
    }
    // This must come before leave(): once this taker is no longer counted, the waiting ones may
    // declare the range finished, and batches returned after that could find nobody to mine them.
    shared.plan->give_back(unfinished);
    const int restarts = progress.restarts.load();
    if (failure->kind == FailureKind::kSticky) {
      progress.set_error(failure->message);
      shared.report_sticky(fmt::format("device {}: {}", progress.device, failure->message));
    } else if (failure->kind == FailureKind::kTransient && restarts < kMaxRestarts &&
               !shared.stop.load()) {
      progress.set_error(failure->message);
      progress.restarts.fetch_add(1);
      // `restarts` was read before the increment, so the first pause is asked for as number 1.
      // Meanwhile this device still counts as a taker that is not waiting, which keeps idle
      // devices from ending the run.
      pause_unless_stopped(shared.stop, restart_pause(shared.work.restart_pause, restarts + 1));
      continue;
    } else {
      // The "given up" text is only for a device that used up its restarts; a transient failure
      // during a stop keeps its plain message.
      progress.set_error(failure->kind == FailureKind::kTransient && restarts == kMaxRestarts
                             ? fmt::format("given up after {} restarts: {}", restarts,
                                           failure->message)
                             : failure->message);
    }
    shared.plan->leave();
    progress.finish(true);
    return;
  }
}

}  // namespace tvx::host
