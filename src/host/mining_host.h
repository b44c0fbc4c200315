#pragma once
// The mining host: on a checked pack, one session per device on its own thread, and every hit
// turned into a PlainProof the loaded verifier judges.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "host/job.h"
#include "host/loaded_verifier.h"
#include "host/mining_pack.h"
#include "tvx/pack.h"

namespace tvx::host {

enum class MatrixMode {
  kGenerated,  // each work index is a pair the pack generates from config_id and the index
  kCaller,     // the host installs one pair; each work index stands for one of its tiles
};

struct MiningWork {
  BlockHeaderParams header{};  // bits is the compact target
  uint32_t m = 0, n = 0, k = 0;
  uint16_t noise_rank = 0;
  std::vector<uint32_t> row_offsets, col_offsets;  // the tile's shape, canonical by construction
  MatrixMode mode = MatrixMode::kGenerated;
  uint32_t config_id = 0;
  uint32_t cert_version = 3;
  uint64_t first = 0;
  uint64_t count = 0;         // work indices to mine; 0 until stopped
  uint32_t batch = 0;         // work indices a job takes; 0: 1 generated pair or 256 tiles
};

// A hit as proved: the verifier's verdict on the proof the host assembled.
struct ProvedHit {
  uint32_t device = 0;
  uint32_t work_index = 0;
  Tile tile;
  BlockHeaderParams header{};
  std::vector<uint8_t> proof;
  Verdict verdict;
};

// Counters one device's thread updates and anyone may read.
struct DeviceProgress {
  uint32_t device = 0;
  std::atomic<uint64_t> work_submitted{0};  // in jobs queued, done or not
  std::atomic<uint64_t> work_done{0};
  std::atomic<uint64_t> tiles_done{0};
  std::atomic<uint64_t> hits{0};
  std::atomic<uint64_t> accepted{0};
  std::atomic<bool> finished{false};
  std::string error;  // written before finished is set; empty when the device ended well
};

// Called from the device threads, one hit at a time per device.
using HitSink = std::function<void(const ProvedHit&)>;

// Mines `work` on each of `devices`, each on its own thread: device number s of D takes the
// batches s, s + D, s + 2D, ... of the work range, so no work index is mined twice. Each
// thread keeps both buffer sets busy: it submits two jobs, polls, and proves the hits of both.
// A proof the verifier does not accept ends that device with an error naming the tile.
class MiningRun {
 public:
  // Checks the work (canonical patterns, matrices large enough for a tile) before any thread.
  static Result<std::unique_ptr<MiningRun>> start(const MiningPack& pack,
                                                  const LoadedVerifier& verifier,
                                                  MiningWork work, std::vector<uint32_t> devices,
                                                  HitSink on_hit);
  ~MiningRun();

  // Asks every thread to stop after its current jobs.
  void stop() { stop_.store(true); }
  // Waits for every thread.
  void wait();
  bool finished() const;
  const std::vector<std::unique_ptr<DeviceProgress>>& progress() const { return progress_; }
  // Tiles in one work index.
  uint64_t tiles_per_index() const { return tiles_per_index_; }

 private:
  struct Shared;
  MiningRun() = default;
  void mine(uint32_t slot);

  std::unique_ptr<Shared> shared_;
  uint64_t tiles_per_index_ = 0;
  std::vector<std::unique_ptr<DeviceProgress>> progress_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

}  // namespace tvx::host
