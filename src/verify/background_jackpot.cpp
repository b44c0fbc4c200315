#include "verify/background_jackpot.h"

#include "core/pool_threads.h"
#include "verify/work_statement.h"

namespace tvx {
namespace {

// Strip bytes of a tile from which the jackpot's work (some 200 microseconds on one core)
// outweighs handing it to a worker.
constexpr uint64_t kBackgroundBytes = uint64_t(1) << 19;

}  // namespace

BackgroundJackpot::BackgroundJackpot(const TileProgram& program,
                                     std::span<const Strip> a_strips,
                                     std::span<const Strip> bt_strips, bool admissible,
                                     std::pmr::memory_resource* memory)
    : program_(program), a_strips_(a_strips), bt_strips_(bt_strips), memory_(memory) {
  if (!admissible) return;
  room();  // made here, on the calling thread, before any work on the pool
  if (pool_threads() < 2) return;
  // Admissible: at most 4 MiB of strips.
  if (program.dot_product_length * (program.tile_rows + program.tile_cols) < kBackgroundBytes) {
    return;
  }
  started_ = true;
  group_.run([this] {
    try {
      value_ = work_out();
    } catch (...) {
      fault_ = std::current_exception();
    }
  });
}

BackgroundJackpot::~BackgroundJackpot() {
  if (!started_) return;
  group_.cancel();
  group_.wait();
}

PairRoom BackgroundJackpot::room() {
  const std::size_t k = uint32_t(program_.k);
  if (!pairs_) pairs_.emplace(2 * k, memory_);
  return {pairs_->span().first(k), pairs_->span().subspan(k)};
}

b3::Bytes32 BackgroundJackpot::get() {
  if (!started_) return work_out();
  group_.wait();
  started_ = false;
  if (fault_) std::rethrow_exception(fault_);
  // Work that a cancelled caller's context dropped is done here.
  return value_ ? *value_ : work_out();
}

}  // namespace tvx
