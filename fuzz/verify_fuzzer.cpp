// verify_plain_proof_ffi on raw bytes, through the shared library. Every answer is checked
// (answer_checks.h), and it must agree with the entry's fixed order: an undecodable proof
// answers the decoding message whatever the version, a decodable one with an unknown version
// the version message, an MoE proof under version 1 the gate's rejection.
//
// Input: [control] [76 header bytes if bit 2] [4 bytes bits_override if bit 3] [proof bytes]
//   control bits 0-1  certificate version 1, 2, 3, or the next byte as the version
//           bit 2     header from the input, else the seeds' header
//           bit 3     bits_override from the input, else bit 4: the easy target, or 0
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "answer_checks.h"
#include "seed_proofs.h"
#include "verify/proof_decoding.h"

namespace {

using tvx::fuzz::Answer;
using tvx::fuzz::property_failed;

void check_entry_order(std::span<const uint8_t> proof, uint32_t cert_version, const Answer& a) {
  if (proof.empty()) {
    if (!(a == Answer{VERIFY_ERROR, "null or empty input"})) property_failed("empty input", a.message);
    return;
  }
  const tvx::Result<tvx::PlainProof> decoded = tvx::decode_plain_proof(proof);
  if (!decoded) {
    if (!(a == Answer{VERIFY_ERROR,
                      "deserialize: not a valid PlainProof (tried current and legacy V1 formats)"})) {
      property_failed("undecodable proof", a.message);
    }
    return;
  }
  if (cert_version < 1 || cert_version > 3) {
    const Answer expected{VERIFY_ERROR,
                          "cert version: unknown certificate version: " + std::to_string(cert_version)};
    if (!(a == expected)) property_failed("unknown version", a.message);
    return;
  }
  if (decoded->moe && cert_version == 1) {
    const std::string gate =
        "rejected: proof requires certificate version >= 2, but the block requires version 1 "
        "(MoE proofs are only valid at or after the V2 crossover)";
    if (!(a == Answer{VERIFY_REJECTED, gate.substr(0, 127)})) property_failed("MoE gate", a.message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::span<const uint8_t> in(data, size);
  auto take = [&](std::size_t n) {
    n = std::min(n, in.size());
    std::span<const uint8_t> out = in.first(n);
    in = in.subspan(n);
    return out;
  };
  auto u8 = [&] {
    const auto b = take(1);
    return b.empty() ? uint8_t(0) : b[0];
  };

  const uint8_t control = u8();
  uint32_t cert_version = 1 + (control & 3);
  if ((control & 3) == 3) cert_version = u8();
  BlockHeaderParams header = tvx::fuzz::seed_header();
  if (control & 4) {
    const auto bytes = take(sizeof(header));
    std::memcpy(&header, bytes.data(), bytes.size());
  }
  uint32_t bits_override = (control & 16) ? tvx::fuzz::kEasyBits : 0;
  if (control & 8) {
    bits_override = 0;
    const auto bytes = take(4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bits_override |= uint32_t(bytes[i]) << (8 * i);
  }

  const Answer answer = tvx::fuzz::verify_checked(header, in, cert_version, bits_override);
  check_entry_order(in, cert_version, answer);
  return 0;
}
