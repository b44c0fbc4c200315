#include "core/pattern.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/fault.h"
#include "core/scratch_array.h"

namespace tvx {

namespace {

constexpr uint32_t kMaxPeriod = uint32_t(1) << 24;

// Pattern values are u32 and, as in the reference arithmetic, their products wrap; only a
// division by zero refuses to go on.
uint32_t quotient(uint32_t a, uint32_t b) { return uint32_t(checked_div(a, b)); }

}  // namespace

uint32_t PeriodicPattern::size() const { return count0 * count1 * count2; }

uint64_t cell_count(const PeriodicPattern& p) { return uint64_t(p.count0) * p.count1 * p.count2; }

uint64_t PeriodicPattern::max_index() const {
  // Each product of two u32 fits in 64 bits; only the sum can overflow (never for a valid
  // pattern, whose largest index is below 2^24).
  auto term = [](uint32_t stride, uint32_t count) {
    return count == 0 ? uint64_t(0) : uint64_t(count - 1) * stride;
  };
  return checked_add(checked_add(term(stride0, count0), term(stride1, count1)),
                     term(stride2, count2));
}

std::size_t expanded_size(const PeriodicPattern& p) {
  const uint64_t n = checked_mul(checked_mul(p.count0, p.count1), p.count2);
  if (n > uint64_t(UINT32_MAX)) fault("pattern too large to expand");
  return std::size_t(n);
}

void expand(const PeriodicPattern& p, std::span<uint32_t> out) {
  if (out.size() != expanded_size(p)) fault("pattern expanded into the wrong size");
  std::size_t at = 0;
  for (uint32_t i2 = 0; i2 < p.count2; ++i2) {
    for (uint32_t i1 = 0; i1 < p.count1; ++i1) {
      const uint32_t base = i1 * p.stride1 + i2 * p.stride2;
      for (uint32_t i0 = 0; i0 < p.count0; ++i0) out[at++] = base + i0 * p.stride0;
    }
  }
}

std::vector<uint32_t> expand(const PeriodicPattern& p) {
  std::vector<uint32_t> out(expanded_size(p));
  expand(p, out);
  return out;
}

PatternBytes to_bytes(const PeriodicPattern& p) {
  // (value mod 256) - 1, mod 256; a multiplier quotient of 0 becomes 0xFF.
  auto b = [](uint32_t value) { return uint8_t(value - 1); };
  return {b(p.stride0),
          b(p.count0),
          b(quotient(p.stride1, p.stride0 * p.count0)),
          b(p.count1),
          b(quotient(p.stride2, p.stride1 * p.count1)),
          b(p.count2)};
}

Result<PeriodicPattern> pattern_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 6) return Error(fmt::format("Expected {} bytes, got {}", 6, bytes.size()));
  const uint32_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3], b4 = bytes[4],
                 b5 = bytes[5];

  // Levels 0 and 1.
  if (b1 == 0) {
    // A trivial level 0 admits only a trivial level 1.
    if (b0 != 0 || b2 != 0 || b3 != 0) return Error("Using non-canonical representation");
  } else if (b3 == 0) {
    if (b2 != 0) return Error("Using non-canonical representation");
  } else if (b2 == 0) {
    // A multiplier of 1 would just continue level 0's progression.
    return Error("A single stride must not be broken");
  }
  const uint32_t span0 = (b0 + 1) * (b1 + 1);
  if (span0 > kMaxPeriod / ((b2 + 1) * (b3 + 1))) return Error("Pattern must have period <= 2^24");

  // Level 2.
  if (b5 == 0) {
    if (b4 != 0) return Error("Using non-canonical representation");
  } else {
    if (b3 == 0) return Error("Using non-canonical representation");
    if (b4 == 0) return Error("A single stride must not be broken");
  }
  const uint32_t span1 = span0 * (b2 + 1) * (b3 + 1);
  if (span1 > kMaxPeriod / ((b4 + 1) * (b5 + 1))) return Error("Pattern must have period <= 2^24");

  const PeriodicPattern p{b0 + 1, b1 + 1, span0 * (b2 + 1), b3 + 1, span1 * (b4 + 1), b5 + 1};
  const PatternBytes again = to_bytes(p);
  if (!std::equal(again.begin(), again.end(), bytes.begin())) {
    return Error(fmt::format(
        "{} round-trip mismatch: deserialized form does not re-serialize to the original bytes",
        "PeriodicPattern"));
  }
  return p;
}

namespace {

// The periods of the gap list d[t] = q[t + 1] - q[t], t < a - 1, of every prefix q[0..a).
// q[0..a) is its first i values repeated a / i times with stride q[i] exactly when
// q[i + j] - q[j] = q[i] for all j < a - i, that is when the gaps of q[0..a) repeat with period
// i. The periods of a gap list of length n are n - b for its borders b (its prefixes that are
// also suffixes), found with the prefix function: one linear pass for all prefixes at once,
// where testing each divisor of a against the whole list takes a steps per divisor.
class PrefixPeriods {
 public:
  // q strictly increasing: at most 2^32 values, so every border fits in 32 bits.
  explicit PrefixPeriods(std::span<const uint32_t> q)
      : q_(q), border_(q.size() > 1 ? q.size() - 1 : 0) {
    if (border_.size() > 0) border_[0] = 0;
    for (std::size_t t = 1; t < border_.size(); ++t) {
      uint32_t b = border_[t - 1];
      while (b > 0 && gap(t) != gap(b)) b = border_[b - 1];
      border_[t] = b + (gap(t) == gap(b) ? 1 : 0);
    }
  }

  // The smallest i, 1 <= i < a, that divides a and is a period of the gaps of q[0..a); 0 when
  // there is none. Periods come in increasing order along the chain of borders.
  std::size_t smallest_dividing_period(std::size_t a) const {
    const std::size_t n = a - 1;  // gaps of q[0..a), a >= 2
    uint32_t b = border_[n - 1];
    while (true) {
      const std::size_t period = n - b;
      if (a % period == 0) return period;
      if (b == 0) return 0;
      b = border_[b - 1];
    }
  }

 private:
  uint32_t gap(std::size_t t) const { return q_[t + 1] - q_[t]; }

  std::span<const uint32_t> q_;
  ScratchArray<uint32_t, 256> border_;  // border_[t]: longest proper border of gaps 0..t
};

}  // namespace

Result<PeriodicPattern> decompose(std::span<const uint32_t> q) {
  std::size_t a = q.size();
  if (a == 0) return Error("Pattern cannot be empty");
  for (std::size_t j = 1; j < a; ++j) {
    if (q[j] <= q[j - 1]) return Error("Pattern must be sorted and have no duplicates");
  }
  if (q[0] != 0) return Error("Pattern must start at 0");

  struct Level {
    uint32_t stride, count;
  };
  // Each level at least halves a: at most 64 of them.
  std::array<Level, 64> levels;  // outermost first
  std::size_t depth = 0;
  const PrefixPeriods periods(q);
  while (a > 1) {
    const std::size_t found = periods.smallest_dividing_period(a);
    if (found == 0) return Error("Pattern is not periodic");
    levels[depth++] = {q[found], uint32_t(a / found)};
    a = found;
  }
  if (depth > 3) fault("pattern decomposition has more than three levels");

  std::array<Level, 3> inner_first;
  std::reverse_copy(levels.begin(), levels.begin() + depth, inner_first.begin());
  for (std::size_t l = depth; l < 3; ++l) {
    const uint32_t stride = l == 0 ? 1 : inner_first[l - 1].stride * inner_first[l - 1].count;
    inner_first[l] = {stride, 1};
  }

  const PeriodicPattern p{inner_first[0].stride, inner_first[0].count, inner_first[1].stride,
                          inner_first[1].count,  inner_first[2].stride, inner_first[2].count};
  const PatternBytes bytes = to_bytes(p);
  Result<PeriodicPattern> parsed = pattern_from_bytes(bytes);
  if (!parsed || *parsed != p) return Error("Constructed pattern is not valid");
  return p;
}

Result<PlacedPattern> pattern_from_indices(std::span<const uint32_t> v) {
  if (v.empty()) return Error("pattern parsing error: Empty indices");
  for (std::size_t j = 1; j < v.size(); ++j) {
    if (v[j] <= v[j - 1]) return Error("pattern parsing error: Indices not strictly increasing");
  }
  const uint32_t offset = v[0];
  ScratchArray<uint32_t, 256> relative(v.size());
  for (std::size_t j = 0; j < v.size(); ++j) relative[j] = v[j] - offset;
  Result<PeriodicPattern> decomposed = decompose(relative.span());
  if (!decomposed) return std::move(decomposed).error().context("pattern parsing error");
  const PeriodicPattern& p = *decomposed;

  if (!aligned_offset(p, offset)) {
    return Error(fmt::format("pattern parsing error: offset {} is not valid for pattern", offset));
  }
  return PlacedPattern{p, offset};
}

bool aligned_offset(const PeriodicPattern& p, uint64_t offset) {
  const uint64_t span0 = uint64_t(p.stride0) * p.count0;
  const uint64_t span1 = uint64_t(p.stride1) * p.count1;
  const uint64_t span2 = uint64_t(p.stride2) * p.count2;
  if (span0 == 0 || span1 == 0 || span2 == 0) return false;
  const uint64_t x = offset % span2;
  if (x >= p.stride2) return false;
  const uint64_t y = x % span1;
  if (y >= p.stride1) return false;
  return y % span0 < p.stride0;
}

std::vector<uint32_t> tile_origins(const PeriodicPattern& p, uint32_t dimension) {
  std::vector<uint32_t> out;
  const uint64_t span = p.max_index();
  for (uint64_t t = 0; t + span < dimension; ++t) {
    if (aligned_offset(p, t)) out.push_back(uint32_t(t));
  }
  return out;
}

}  // namespace tvx
