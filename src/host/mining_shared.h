#pragma once
// What the threads of one mining run share: the checked pack and verifier, the work and its
// plan, the matrices and miner the work was checked with, and the tiles already proved.

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "host/cpu_miner.h"
#include "host/generated_input.h"
#include "host/mining_host.h"
#include "host/work_plan.h"

namespace tvx::host {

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
  uint64_t tiles_per_index = 0;
  uint64_t tiles_per_header = 0;
  std::optional<WorkPlan> plan;
  std::atomic<bool> stop{false};

  bool caller() const { return work.mode == MatrixMode::kCaller; }

  // A tile by (header number, pair, row origin, column origin): proved() tells whether its
  // proof was made; claim() records it, true the first time.
  bool proved(uint64_t header, uint32_t pair, const Tile& tile) const {
    const std::lock_guard lock(mutex_);
    return proved_.contains({header, pair, tile.t_rows, tile.t_cols});
  }
  bool claim(uint64_t header, uint32_t pair, const Tile& tile) {
    const std::lock_guard lock(mutex_);
    return proved_.emplace(header, pair, tile.t_rows, tile.t_cols).second;
  }

  // Stops every device for a fault the runtime keeps; the first one reported is kept.
  void report_sticky(const std::string& what) {
    {
      const std::lock_guard lock(mutex_);
      if (!sticky_) sticky_ = what;
    }
    stop.store(true);
  }
  std::optional<std::string> sticky() const {
    const std::lock_guard lock(mutex_);
    return sticky_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::tuple<uint64_t, uint32_t, uint32_t, uint32_t>> proved_;
  std::optional<std::string> sticky_;
};

}  // namespace tvx::host
