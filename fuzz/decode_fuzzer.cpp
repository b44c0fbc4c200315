// The proof decoder on raw bytes. Beyond surviving: decoding is deterministic, a decoded proof
// re-encodes to exactly the input (or the input and the 0x00 the legacy retry appends), a
// failure names one of the decoder's causes, and the heap it takes stays within a fixed multiple
// of the input plus the 1 MiB per-list reservations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_meter.h"
#include "answer_checks.h"
#include "proof_writer.h"
#include "verify/proof_decoding.h"

namespace {

using tvx::fuzz::property_failed;

constexpr std::size_t kMiB = std::size_t(1) << 20;
// Thirteen lists may each reserve 1 MiB; what actually arrives is at most the input, which a
// growing vector holds at most three times over while it moves (old and doubled buffer); the
// legacy retry adds one copy of the input.
constexpr std::size_t kListReservations = 13;

std::size_t peak_bound(std::size_t input) { return 4 * input + (kListReservations + 1) * kMiB; }
std::size_t request_bound(std::size_t input) { return 2 * input + kMiB + 64; }

void check_failure(const tvx::Error& error) {
  if (error.message() != "not a valid PlainProof (tried current and legacy V1 formats)") {
    property_failed("decoding error text", error.message());
  }
  if (error.chain().size() != 2) property_failed("decoding error cause missing", error.message());
  const std::string_view cause = error.chain()[1];
  for (std::string_view known : {"unexpected end of input", "invalid tag",
                                 "leaf data must be CHUNK_LEN bytes",
                                 "Slice had bytes remaining after deserialization"}) {
    if (cause.substr(0, known.size()) == known) return;
  }
  property_failed("unknown decoding cause", cause);
}

void check_round_trip(const tvx::PlainProof& proof, std::span<const uint8_t> input) {
  const std::vector<uint8_t> encoded = tvx::test::encode_proof(proof);
  const bool same = std::equal(encoded.begin(), encoded.end(), input.begin(), input.end());
  const bool with_tag = encoded.size() == input.size() + 1 && encoded.back() == 0 &&
                        std::equal(input.begin(), input.end(), encoded.begin());
  if (!same && !with_tag) property_failed("decoded proof does not re-encode to its input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);
  std::size_t peak = 0, largest = 0;
  tvx::Result<tvx::PlainProof> decoded = [&] {
    tvx::fuzz::AllocationMeter meter;
    tvx::Result<tvx::PlainProof> result = tvx::decode_plain_proof(input);
    peak = meter.peak_bytes();
    largest = meter.largest_request();
    return result;
  }();
  if (peak > peak_bound(size)) {
    property_failed("decoding heap peak", std::to_string(peak) + " bytes for " +
                                              std::to_string(size) + " input bytes");
  }
  if (largest > request_bound(size)) {
    property_failed("decoding allocation", std::to_string(largest) + " bytes for " +
                                               std::to_string(size) + " input bytes");
  }

  const tvx::Result<tvx::PlainProof> again = tvx::decode_plain_proof(input);
  if (decoded.has_value() != again.has_value()) property_failed("decoding is not deterministic");
  if (decoded) {
    if (!(*decoded == *again)) property_failed("decoding is not deterministic");
    check_round_trip(*decoded, input);
  } else {
    if (decoded.error().chain() != again.error().chain()) {
      property_failed("decoding is not deterministic", decoded.error().message());
    }
    check_failure(decoded.error());
  }
  return 0;
}
