#pragma once
// The tile's jackpot value worked out on the worker pool while the pipeline checks the rest of
// the proof: it depends only on the tile program and the strips.

#include <tbb/task_group.h>

#include <exception>
#include <memory_resource>
#include <optional>
#include <span>

#include "core/blake3.h"
#include "verify/arena_array.h"
#include "verify/strips.h"
#include "verify/tile_program.h"
#include "verify/work_statement.h"

namespace tvx {

class BackgroundJackpot {
 public:
  // Begins tile_jackpot(program, a_strips, bt_strips) on the pool when `admissible`, the pool
  // has more than one thread and the tile is large enough to be worth a worker. The arguments
  // must outlive this object. The column pairs' room comes from `memory`, the calling thread's,
  // here when admissible (the rules then bound k), else in get().
  BackgroundJackpot(const TileProgram& program, std::span<const Strip> a_strips,
                    std::span<const Strip> bt_strips, bool admissible,
                    std::pmr::memory_resource* memory);
  BackgroundJackpot(const BackgroundJackpot&) = delete;
  BackgroundJackpot& operator=(const BackgroundJackpot&) = delete;
  // Drops work not yet begun and waits for the rest.
  ~BackgroundJackpot();

  // What tile_jackpot gives, faults included: from the background work, or worked out here.
  b3::Bytes32 get();

 private:
  PairRoom room();
  b3::Bytes32 work_out() { return tile_jackpot(program_, a_strips_, bt_strips_, room()); }

  const TileProgram& program_;
  std::span<const Strip> a_strips_, bt_strips_;
  std::pmr::memory_resource* memory_;
  std::optional<ArenaArray<ColumnPair>> pairs_;  // k for A, then k for B^T
  bool started_ = false;
  tbb::task_group group_;
  std::optional<b3::Bytes32> value_;
  std::exception_ptr fault_;
};

}  // namespace tvx
