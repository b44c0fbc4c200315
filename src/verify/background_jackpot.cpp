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
                                     std::span<const Strip> bt_strips, bool admissible)
    : program_(program), a_strips_(a_strips), bt_strips_(bt_strips) {
  if (!admissible || pool_threads() < 2) return;
  // Admissible: at most 4 MiB of strips.
  if (program.dot_product_length * (program.tile_rows + program.tile_cols) < kBackgroundBytes) {
    return;
  }
  started_ = true;
  group_.run([this] {
    try {
      value_ = tile_jackpot(program_, a_strips_, bt_strips_);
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

b3::Bytes32 BackgroundJackpot::get() {
  if (!started_) return tile_jackpot(program_, a_strips_, bt_strips_);
  group_.wait();
  started_ = false;
  if (fault_) std::rethrow_exception(fault_);
  // Work that a cancelled caller's context dropped is done here.
  return value_ ? *value_ : tile_jackpot(program_, a_strips_, bt_strips_);
}

}  // namespace tvx
