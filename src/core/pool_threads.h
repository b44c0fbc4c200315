#pragma once
// How many threads the worker pool may run at once from here: the lower of a global_control
// limit and the current arena's concurrency.

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>

namespace tvx {

inline std::size_t pool_threads() {
  return std::min<std::size_t>(
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism),
      std::size_t(tbb::this_task_arena::max_concurrency()));
}

}  // namespace tvx
