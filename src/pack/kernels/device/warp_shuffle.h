#pragma once
// __shfl_xor_sync(mask, value, lane_mask, width = 32): each lane of `mask` receives `value`
// from lane (lane ^ lane_mask), or keeps its own when that lane lies past the end of its
// width-sized group. Under nvcc it is CUDA's own. On the CPU device it is a warp collective
// with the same rule (only bits 4:0 of lane_mask count); reading a lane outside `mask`, a width
// that is not a power of two up to 32, or lanes of `mask` that never arrive is a DeviceFault.

#if defined(TVX_SIM)
#include <cstring>
#include <string>
#include <type_traits>

#include "sim/executor/block.h"
#include "sim/executor/warp.h"
#include "sim/runtime/errors.h"

namespace tvx::dev::sim_forms {

template <class T>
struct ShuffleIn {
  T value;
  int lane_mask;
  int width;
};

template <class T>
void shuffle_xor(const ::tvx::sim::CollectiveLanes& lanes) {
  for (unsigned lane = 0; lane < 32; ++lane) {
    if ((lanes.mask >> lane & 1) == 0) continue;
    const auto& in = *static_cast<const ShuffleIn<T>*>(lanes.in[lane]);
    const unsigned width = static_cast<unsigned>(in.width);
    if (width == 0 || width > 32 || (width & (width - 1)) != 0) {
      ::tvx::sim::Block::current().fault(::tvx::sim::error_launch_failure,
                                         "shfl.sync.bfly with width " + std::to_string(in.width));
    }
    const unsigned source = lane ^ (static_cast<unsigned>(in.lane_mask) & 31);
    const unsigned last_of_group = (lane & ~(width - 1)) | (width - 1);
    T value = in.value;
    if (source <= last_of_group) {
      if ((lanes.mask >> source & 1) == 0) {
        ::tvx::sim::Block::current().fault(
            ::tvx::sim::error_launch_failure,
            "shfl.sync.bfly: lane " + std::to_string(lane) + " reads lane " +
                std::to_string(source) + ", which is not in the mask");
      }
      value = static_cast<const ShuffleIn<T>*>(lanes.in[source])->value;
    }
    *static_cast<T*>(lanes.out[lane]) = value;
  }
}

template <class T>
inline constexpr ::tvx::sim::CollectiveOp shuffle_xor_op{"shfl.sync.bfly", &shuffle_xor<T>};

}  // namespace tvx::dev::sim_forms

template <class T>
  requires((std::is_arithmetic_v<T>) && (sizeof(T) == 4 || sizeof(T) == 8))
T __shfl_xor_sync(unsigned mask, T value, int lane_mask, int width = 32) {
  const ::tvx::dev::sim_forms::ShuffleIn<T> in{value, lane_mask, width};
  T out;
  ::tvx::sim::warp_collective(::tvx::dev::sim_forms::shuffle_xor_op<T>, mask, &in, &out);
  return out;
}
#endif
