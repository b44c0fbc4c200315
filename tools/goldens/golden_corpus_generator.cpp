/*
 * Serialises a fixed list of shapes into one byte buffer: four magic bytes, the word 1, the number
 * of vectors, then one record per shape. Each record's matrices are generated from its index,
 * noise is added, and the tile message and its jackpot value are computed and appended after their
 * inputs. The only sizes written in a record are m, n, k and r, so the order of the appends is
 * itself part of the format.
 */
#include "golden_corpus_generator.h"

#include <numeric>
#include <span>
#include <string_view>

#include "core/blake3.h"
#include "core/fault.h"
#include "core/generated_matrices.h"
#include "core/jackpot.h"
#include "core/little_endian.h"
#include "core/noise.h"
#include "core/noisy_tile_message.h"

namespace tvx::goldens {
namespace {

// The generated-matrix stream the vectors' A and B come from; vector v takes work index v.
constexpr uint32_t kMatrixConfigId = 0x474f4c44;

b3::Bytes32 key_from(std::string_view text) {
  return b3::hash({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

template <class T>
void append_le(std::vector<uint8_t>& out, T value) {
  uint8_t bytes[sizeof(T)];
  store_le(bytes, value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

void append_bytes(std::vector<uint8_t>& out, std::span<const int8_t> bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  out.insert(out.end(), p, p + bytes.size());
}

// One side of the tile: its rows 0 .. rows - 1 (the tile at origin 0 with offsets 0, 1, ...),
// their factor rows and the side's column pairs.
struct Side {
  // Row after row, rows * k bytes; noisy has the same layout and length.
  std::vector<int8_t> base;
  FactorRows factors;
  std::vector<ColumnPair> pairs;
  std::vector<int8_t> noisy;

  Side(std::vector<int8_t> rows_bytes, uint32_t rows, uint32_t k, uint32_t r,
       const b3::Bytes32& key, const b3::Bytes32& label)
      : base(std::move(rows_bytes)) {
    std::vector<uint64_t> row_numbers(rows);
    std::iota(row_numbers.begin(), row_numbers.end(), uint64_t{0});
    factors = factor_rows(key, label, uint16_t(r), row_numbers);
    pairs = column_pairs(key, label, uint16_t(r), k);
    const std::vector<int8_t> noise = noise_strips(factors, pairs);
    noisy.resize(base.size());
    for (std::size_t t = 0; t < base.size(); ++t) {
      // Both bytes are promoted to int, so the sum cannot wrap before the range check below.
      const int sum = base[t] + noise[t];
      // Matrix bytes in [-64, 64] and factors in [-32, 31] keep every sum a signed byte.
      if (sum < -128 || sum > 127) fault("golden corpus: a noisy byte leaves the signed range");
      noisy[t] = int8_t(sum);
    }
  }

  // Cuts the bytes without noise, not the noisy ones, into rows of k. The views point into base,
  // so they must not outlive this Side.
  std::vector<StripView> strips(uint32_t k) const {
    std::vector<StripView> out;
    for (std::size_t at = 0; at < base.size(); at += k) out.emplace_back(base.data() + at, k);
    return out;
  }
};

void append_vector(std::vector<uint8_t>& out, const GoldenShape& shape, uint32_t index,
                   const NoiseKeys& keys) {
  const auto [m, n, k, r] = shape;
  std::vector<int8_t> a(std::size_t(m) * k), b(std::size_t(n) * k);
  generate_matrices(kMatrixConfigId, index, a, b);
  const Side sa(std::move(a), m, k, r, keys.a, kANoiseLabel);
  const Side sb(std::move(b), n, k, r, keys.bt, kBtNoiseLabel);

  // Rounds k down to a multiple of r. The listed shapes divide evenly, so there it equals k; k =
  // 1000 with r = 24 would give 984.
  const uint64_t dot_product_length = k - k % r;
  const TileMessage msg =
      noisy_tile_message(sa.strips(k), sb.strips(k), {sa.factors, sa.pairs},
                         {sb.factors, sb.pairs}, dot_product_length, r);
  const b3::Bytes32 jackpot = jackpot_value(msg, keys.a);

  for (uint32_t field : {m, n, k, r}) append_le(out, field);
  out.insert(out.end(), keys.a.begin(), keys.a.end());
  out.insert(out.end(), keys.bt.begin(), keys.bt.end());
  append_bytes(out, sa.base);
  append_bytes(out, sb.base);
  append_bytes(out, sa.noisy);
  append_bytes(out, sb.noisy);
  for (uint32_t word : msg) append_le(out, word);
  out.insert(out.end(), jackpot.begin(), jackpot.end());
}

}  // namespace

std::vector<uint8_t> generate_golden_corpus() {
  // Designated initialisers must follow the order of declaration, so bt comes before a.
  const NoiseKeys keys{.bt = key_from("tvx golden corpus: B^T noise key"),
                       .a = key_from("tvx golden corpus: A noise key")};
  std::vector<uint8_t> out = {'T', 'V', 'X', 'M'};
  append_le(out, uint32_t{1});
  append_le(out, uint32_t(std::size(kGoldenShapes)));
  uint32_t index = 0;
  // The position in the list selects the matrices, so reordering the shapes changes the contents
  // of the records, not just their order.
  for (const GoldenShape& shape : kGoldenShapes) append_vector(out, shape, index++, keys);
  return out;
}

}  // namespace tvx::goldens
