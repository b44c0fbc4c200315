/*
 * Turns the corpus bytes into vectors without copying the fields: the head is checked first, then
 * a cursor and a count of bytes left move on through a helper that refuses to pass the end. A
 * single failure discards the whole result. The returned pointers refer to the caller's data,
 * which must outlive them.
 */
#include "pack/selftest/golden_corpus.h"

#include <cstring>

#include "core/little_endian.h"

namespace tvx::pack {
namespace {

constexpr std::size_t head_bytes = 12;
// Four u32 fields, 16 bytes, and two keys of 32 bytes: 16 + 64 = 80.
constexpr std::size_t vector_head_bytes = 80;

}  // namespace

std::optional<std::vector<GoldenVector>> parse_golden_corpus(const std::uint8_t* data,
                                                             std::size_t size) {
  if (data == nullptr || size < head_bytes) return std::nullopt;
  if (std::memcmp(data, "TVXM", 4) != 0 || load_le<std::uint32_t>(data + 4) != 1)
    return std::nullopt;
  const std::uint32_t count = load_le<std::uint32_t>(data + 8);
  if (count > max_golden_vectors) return std::nullopt;

  std::vector<GoldenVector> vectors;
  const std::uint8_t* at = data + head_bytes;
  std::uint64_t left = size - head_bytes;
  // Takes the next `bytes` of the data, or fails when they run past its end. Each field is
  // below 2^64 bytes (a product of two u32), so no sum is ever formed that could wrap.
  auto take = [&](std::uint64_t bytes) -> const std::uint8_t* {
    if (left < bytes) return nullptr;
    const std::uint8_t* field = at;
    at += bytes;
    left -= bytes;
    return field;
  };
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* head = take(vector_head_bytes);
    if (head == nullptr) return std::nullopt;
    GoldenVector g{};
    g.m = load_le<std::uint32_t>(head);
    g.n = load_le<std::uint32_t>(head + 4);
    g.k = load_le<std::uint32_t>(head + 8);
    g.r = load_le<std::uint32_t>(head + 12);
    g.a_noise_key = head + 16;
    g.bt_noise_key = head + 48;
    // Widened before multiplying: 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits.
    const std::uint64_t a_bytes = std::uint64_t(g.m) * g.k;
    const std::uint64_t b_bytes = std::uint64_t(g.n) * g.k;
    // A braced list is evaluated left to right, so the calls consume the fields in file order.
    // After one fails, a later and shorter one may still succeed, so all six are tested.
    const std::uint8_t* fields[] = {take(a_bytes), take(b_bytes), take(a_bytes), take(b_bytes),
                                    take(64), take(32)};
    for (const std::uint8_t* field : fields)
      if (field == nullptr) return std::nullopt;
    g.a = reinterpret_cast<const std::int8_t*>(fields[0]);
    g.b = reinterpret_cast<const std::int8_t*>(fields[1]);
    g.noisy_a = reinterpret_cast<const std::int8_t*>(fields[2]);
    g.noisy_b = reinterpret_cast<const std::int8_t*>(fields[3]);
    g.msg = fields[4];
    g.jackpot = fields[5];
    vectors.push_back(g);
  }
  if (left != 0) return std::nullopt;
  return vectors;
}

}  // namespace tvx::pack
