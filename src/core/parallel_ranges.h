#pragma once
// tbb::parallel_for over [0, n) in ranges of at least `grain` indices. Work that is one range
// runs on the calling thread without the pool's set-up of a task tree, some 100 ns a call,
// which small proofs would pay several times over.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>

namespace tvx {

template <class Body>
void parallel_ranges(std::size_t n, std::size_t grain, const Body& body) {
  const tbb::blocked_range<std::size_t> all(0, n, grain);
  if (all.is_divisible()) {
    tbb::parallel_for(all, body);
  } else if (!all.empty()) {
    body(all);
  }
}

}  // namespace tvx
