#pragma once
// The tile's jackpot value worked out on the worker pool while the pipeline checks the rest of
// the proof: it depends only on the tile program and the strips.

#include <tbb/task_group.h>

#include <exception>
#include <optional>
#include <span>

#include "core/blake3.h"
#include "verify/strips.h"
#include "verify/tile_program.h"

namespace tvx {

class BackgroundJackpot {
 public:
  // Begins tile_jackpot(program, a_strips, bt_strips) on the pool when `admissible`, the pool
  // has more than one thread and the tile is large enough to be worth a worker. The arguments
  // must outlive this object.
  BackgroundJackpot(const TileProgram& program, std::span<const Strip> a_strips,
                    std::span<const Strip> bt_strips, bool admissible);
  BackgroundJackpot(const BackgroundJackpot&) = delete;
  BackgroundJackpot& operator=(const BackgroundJackpot&) = delete;
  // Drops work not yet begun and waits for the rest.
  ~BackgroundJackpot();

  // What tile_jackpot gives, faults included: from the background work, or worked out here.
  b3::Bytes32 get();

 private:
  const TileProgram& program_;
  std::span<const Strip> a_strips_, bt_strips_;
  bool started_ = false;
  tbb::task_group group_;
  std::optional<b3::Bytes32> value_;
  std::exception_ptr fault_;
};

}  // namespace tvx
