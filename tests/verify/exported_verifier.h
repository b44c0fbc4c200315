#pragma once
// Calls verify_plain_proof_ffi in the built shared library, loaded as a host loads it.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "tvx/proof_verify.h"

namespace tvx::test {

struct Answer {
  uint32_t status;
  std::string message;
  bool operator==(const Answer&) const = default;
};

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << "{status " << a.status << ", \"" << a.message << "\"}";
}

// A message as the 128-byte buffer receives it (ASCII texts: their first 127 bytes).
inline std::string delivered(const std::string& ascii) { return ascii.substr(0, 127); }

// A header with distinct bytes in every field.
BlockHeaderParams sample_header();

// Calls the export with a 128-byte message buffer and checks that the message is NUL-terminated
// and that nothing past the NUL was written.
Answer call_export(const BlockHeaderParams* header, const uint8_t* proof, std::size_t proof_len,
                   uint32_t cert_version, uint32_t bits_override = 0);
Answer call_export(std::span<const uint8_t> proof, uint32_t cert_version,
                   uint32_t bits_override = 0);

// The status alone, with a null message buffer.
uint32_t call_export_without_message(std::span<const uint8_t> proof, uint32_t cert_version);

}  // namespace tvx::test
