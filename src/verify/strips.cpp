/*
 * Tests whether matrix bytes, read as signed values, lie in [-64, 64], with an optional copy in
 * the same pass. One template does the scan at either vector width, and in_range picks the variant
 * by what the processor supports. check_strip_values uses the fast scan to accept strips and a
 * byte loop to name the offending value.
 */
#include "verify/strips.h"

#include <cstring>

#include "core/cpu_kernels/simd_level.h"

namespace tvx {

namespace {

using Bytes32 = uint8_t __attribute__((vector_size(32)));
using Bytes64 = uint8_t __attribute__((vector_size(64)));

// A byte b is in range when b + 64 (mod 256) is at most 128; two vectors a step, copied to
// dst on the way with kCopy.
template <bool kCopy, class Vec>
inline bool scan_in_range(uint8_t* dst, const uint8_t* bytes, std::size_t n) {
  constexpr std::size_t kWidth = sizeof(Vec);
  Vec outside0{}, outside1{};
  std::size_t i = 0;
  // No early exit on a bad byte: the copying variant must fill dst completely whatever the answer
  // is.
  for (; i + 2 * kWidth <= n; i += 2 * kWidth) {
    Vec v0, v1;
    std::memcpy(&v0, bytes + i, kWidth);
    std::memcpy(&v1, bytes + i + kWidth, kWidth);
    if constexpr (kCopy) {
      std::memcpy(dst + i, &v0, kWidth);
      std::memcpy(dst + i + kWidth, &v1, kWidth);
    }
    // Adding 64 wraps modulo 256, so one unsigned comparison covers both bounds: -64 becomes 0 and
    // 64 becomes 128, which pass, while 65 becomes 129 and -65 becomes 255, which fail. A failing
    // lane turns to all ones and stays set through the OR.
    outside0 |= (Vec)(uint8_t(64) + v0 > uint8_t(128));
    outside1 |= (Vec)(uint8_t(64) + v1 > uint8_t(128));
  }
  outside0 |= outside1;
  uint8_t tail = 0;
  // Handles the bytes left when fewer than two vectors remain; for n = 0 neither loop runs and the
  // result is true.
  for (; i < n; ++i) {
    if constexpr (kCopy) dst[i] = bytes[i];
    tail |= uint8_t(bytes[i] + 64) > 128;
  }
  for (std::size_t j = 0; j < kWidth; ++j) tail |= outside0[j];
  return tail == 0;
}

#if TVX_HAVE_X86
template <bool kCopy>
TVX_AVX2 bool scan_in_range_avx2(uint8_t* dst, const uint8_t* bytes, std::size_t n) {
  return scan_in_range<kCopy, Bytes32>(dst, bytes, n);
}

template <bool kCopy>
TVX_AVX512 bool scan_in_range_avx512(uint8_t* dst, const uint8_t* bytes, std::size_t n) {
  return scan_in_range<kCopy, Bytes64>(dst, bytes, n);
}
#endif

template <bool kCopy>
bool in_range(uint8_t* dst, const uint8_t* bytes, std::size_t n) {
#if TVX_HAVE_X86
  // The widest level is tried first, and wide instructions run only after the processor reports
  // them.
  if (cpu_supports(SimdLevel::kAvx512)) return scan_in_range_avx512<kCopy>(dst, bytes, n);
  if (cpu_supports(SimdLevel::kAvx2)) return scan_in_range_avx2<kCopy>(dst, bytes, n);
#endif
  return scan_in_range<kCopy, Bytes32>(dst, bytes, n);
}

Status check_values(std::span<const Strip> strips) {
  for (const Strip& strip : strips) {
    if (all_in_range(strip.data(), strip.size())) continue;
    // Reached when the scan has found a bad byte, so this slower loop serves to report the first
    // such value in strip order.
    for (uint8_t byte : strip) {
      const int value = int8_t(byte);
      if (value < -64 || value > 64) {
        return Error(fmt::format("Matrix value {} out of range [-64, 64]", value));
      }
    }
  }
  return {};
}

}  // namespace

bool copy_in_range(uint8_t* dst, const uint8_t* src, std::size_t n) {
  return in_range<true>(dst, src, n);
}

bool all_in_range(const uint8_t* bytes, std::size_t n) {
  return in_range<false>(nullptr, bytes, n);
}

Status check_strip_values(std::span<const Strip> a_strips, std::span<const Strip> bt_strips,
                          LeavesInRange known) {
  if (!known.a) TVX_TRY(check_values(a_strips));
  return known.bt ? Status{} : check_values(bt_strips);
}

}  // namespace tvx
