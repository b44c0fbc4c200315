#pragma once
// The mining host: on a checked pack, one session per device on its own thread, and every hit
// turned into a PlainProof the loaded verifier judges.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  BlockHeaderParams header{};  // header number 0; bits is the compact target
  uint32_t m = 0, n = 0, k = 0;
  uint16_t noise_rank = 0;
  std::vector<uint32_t> row_offsets, col_offsets;  // the tile's shape, canonical by construction
  MatrixMode mode = MatrixMode::kGenerated;
  uint32_t config_id = 0;
  uint32_t cert_version = 3;
  // The work range. With caller matrices work index g is tile g mod T of header number
  // g div T (see work_plan.h); with generated ones it is pair g, below 2^32.
  uint64_t first = 0;
  uint64_t count = 0;         // work indices to mine; 0 until stopped
  uint32_t batch = 0;         // work indices a job takes; 0: 1 generated pair or 256 tiles
  // With caller matrices: false keeps header 0 and lets the range wrap over its tiles, each
  // mined again; only for measuring with a target nothing meets (tvx bench).
  bool fresh_headers = true;
  std::chrono::milliseconds restart_pause{500};  // before a device's first restart
};

// A hit as proved: the verifier's verdict on the proof the host assembled.
struct ProvedHit {
  uint32_t device = 0;
  uint64_t header_number = 0;  // header_variant(work.header, header_number)
  uint32_t work_index = 0;     // the pair, or the tile's index under its header
  Tile tile;
  BlockHeaderParams header{};
  std::vector<uint8_t> proof;
  Verdict verdict;
  bool recovered = false;  // found when a job with more hits than records was mined again
};

// Counters one device's thread updates and anyone may read.
struct DeviceProgress {
  uint32_t device = 0;
  std::atomic<uint64_t> work_submitted{0};  // in jobs queued, done or not
  std::atomic<uint64_t> work_done{0};
  std::atomic<uint64_t> tiles_done{0};
  std::atomic<uint64_t> hits{0};       // distinct proofs
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> recovered{0};  // hits proved from a job mined again in parts
  std::atomic<int> restarts{0};        // sessions made again after a transient failure
  std::atomic<bool> finished{false};

  // The last failure. Once finished, an error means the device ended with it; a device that
  // recovered from a failure keeps its text here but ended well (see failed).
  std::string error() const;
  void set_error(std::string text);
  bool failed() const { return finished.load() && failed_.load(); }
  void finish(bool failed);

 private:
  mutable std::mutex mutex_;
  std::string error_;
  std::atomic<bool> failed_{false};
};

// The work's mining configuration: its patterns must be the canonical form of its offsets.
Result<MiningConfig> mining_config(const MiningWork& work);

// The pack's configuration of the work under header number `header` (header_variant): its
// dimensions and tile, the target scaled by the tile's work, and the job header.
tvx_session_config session_config(const MiningWork& work, const MiningConfig& config,
                                  uint64_t header);

// Called from the device threads, one hit at a time per device.
using HitSink = std::function<void(const ProvedHit&)>;

// Mines `work` on each of `devices`, each on its own thread. The devices take batches of the
// work range in turn (work_plan.h), so no work index, and with caller matrices no tile of one
// header, is mined twice. Each thread keeps both buffer sets busy when its batches allow: it
// submits two jobs of one configuration, polls, and proves the hits of both. A job whose
// buffer set held its 8 records full is mined again in parts until every hit of it is proved.
// A proof the verifier does not accept ends that device with an error naming the tile. A
// transient failure gets the device a new session a few times (device_failure.h), after which
// its unfinished batches go to the others; a fault that poisons the runtime stops every device.
class MiningRun {
 public:
  // Checks the work (canonical patterns, matrices large enough for a tile) before any thread.
  static Result<std::unique_ptr<MiningRun>> start(const MiningPack& pack,
                                                  const LoadedVerifier& verifier,
                                                  MiningWork work, std::vector<uint32_t> devices,
                                                  HitSink on_hit);
  ~MiningRun();

  // Asks every thread to stop after its current jobs.
  void stop();
  // Waits for every thread.
  void wait();
  bool finished() const;
  const std::vector<std::unique_ptr<DeviceProgress>>& progress() const { return progress_; }
  // Tiles in one work index.
  uint64_t tiles_per_index() const;
  // Tiles under one header with caller matrices (the ones the pack numbers), 0 otherwise.
  uint64_t tiles_per_header() const;
  // The failure that stopped the whole run: a fault the device's runtime keeps.
  std::optional<std::string> sticky_fault() const;

  struct Shared;

 private:
  MiningRun() = default;
  void mine(uint32_t slot);

  std::unique_ptr<Shared> shared_;
  std::vector<std::unique_ptr<DeviceProgress>> progress_;
  std::vector<std::thread> threads_;
};

}  // namespace tvx::host
