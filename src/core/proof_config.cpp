/*
 * Sizes the proof circuit for one tile, and builds and checks the proof-system configuration that
 * goes with it. Dimensions become a row count and then a power-of-two exponent, which the caller
 * passes on to form a configuration. Checks return an Error for a configuration outside the
 * limits, while arithmetic that cannot be carried out faults instead.
 */
#include "core/proof_config.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/fault.h"

namespace tvx {

CircuitSize circuit_size(const TileSize& size) {
  const uint64_t r = size.noise_rank;
  const uint64_t steps = checked_div(size.k, r);  // E; 0 when r > k
  const uint64_t f = std::max<uint64_t>(5, r / 16);

  // g: per message word i, the steps c_i that feed it.
  uint64_t g = 0;
  // The first steps % 16 words get one extra step. With steps = 40 and f = 5, eight words have c =
  // 3 and term 6, the others c = 2 and term 5, so g = 8.
  for (uint64_t i = 0; i < std::min<uint64_t>(steps, 16); ++i) {
    const uint64_t c = steps / 16 + (i < steps % 16 ? 1 : 0);
    const uint64_t term = (c % 32) / 3 + 5;
    if (term > f) g += term - f;
  }

  const uint64_t u = (size.tile_rows / 2) * (size.tile_cols / 2);
  // The subtraction is evaluated only when g is nonzero, so u = 0 faults only then.
  const uint64_t tile_rows = checked_add(checked_mul(checked_mul(steps, f), u),
                                         g == 0 ? 0 : checked_mul(g, checked_sub(u, 1)));
  const uint64_t blake_rows = checked_add(checked_mul(8, size.blake_nodes), 8);
  CircuitSize out;
  out.rows = std::max(tile_rows, blake_rows);

  uint64_t bits = 13;  // at least 8192
  while ((uint64_t(1) << bits) < out.rows) {
    // Stops before a shift by 64, which would be undefined.
    if (bits == 63) fault("attempt to multiply with overflow");
    ++bits;
  }
  out.degree_bits = bits;
  return out;
}

ProofConfig verifier_proof_config(uint64_t degree_bits) {
  ProofConfig c;
  c.degree_bits = degree_bits;
  c.pow_bits = {18, 18, 22};
  c.rate_bits = {degree_bits < 15 ? uint64_t(2) : uint64_t(1), 3, 7};
  return c;
}

namespace {

using Pair = std::pair<uint64_t, uint64_t>;  // (rate_bits, pow_bits)

// "[(1, 18), (2, 18)]"
std::string pair_list(std::span<const Pair> pairs) {
  std::string out = "[";
  for (const Pair& p : pairs) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("({}, {})", p.first, p.second);
  }
  return out + "]";
}

}  // namespace

Status check_proof_config(const ProofConfig& config, uint64_t rows) {
  static constexpr Pair first[] = {{1, 18}, {2, 18}}, second[] = {{3, 18}}, third[] = {{7, 22}};
  const std::span<const Pair> allowed[3] = {first, second, third};
  for (std::size_t stage = 0; stage < 3; ++stage) {
    const Pair given{config.rate_bits[stage], config.pow_bits[stage]};
    if (std::find(allowed[stage].begin(), allowed[stage].end(), given) == allowed[stage].end()) {
      return Error(fmt::format("Stage {}: (rate_bits, pow_bits) must be one of {}, got ({}, {})",
                               stage, pair_list(allowed[stage]), given.first, given.second));
    }
  }
  if (rows > 67108863) return Error("Too many rows for RAM lookup");
  if (config.degree_bits > 19) {
    return Error(fmt::format("Verifier supports stark degree bits <= 19, got {}",
                             config.degree_bits));
  }
  // The stage loop has already limited this rate to 1 or 2, so the sum fails only for 19 degree
  // bits with rate 2, giving 21.
  const uint64_t expanded = checked_add(config.degree_bits, config.rate_bits[0]);
  if (expanded > 20) {
    return Error(fmt::format("Verifier supports rate-expanded stark degree bits <= 20, got {}",
                             expanded));
  }
  return {};
}

Status check_proof_config(const ProofConfig& config, const TileSize& size) {
  return check_proof_config(config, circuit_size(size).rows);
}

}  // namespace tvx
