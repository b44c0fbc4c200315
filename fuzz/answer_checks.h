#pragma once
// What every answer of the export must satisfy, whatever the input: a known status, a message
// form that matches it, a NUL within the 128-byte buffer with valid UTF-8 before it and nothing
// written after it, and the same answer when the same input is verified again. A violation
// aborts, so libFuzzer keeps the input.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tvx/proof_verify.h"

namespace tvx::fuzz {

struct Answer {
  uint32_t status = VERIFY_ERROR;
  std::string message;
  bool operator==(const Answer&) const = default;
};

// Reports a broken property on stderr and aborts.
[[noreturn]] void property_failed(std::string_view what, std::string_view detail = {});

bool valid_utf8(std::string_view text);

// Calls verify_plain_proof_ffi twice on the same arguments and checks both answers.
Answer verify_checked(const BlockHeaderParams& header, std::span<const uint8_t> proof,
                      uint32_t cert_version, uint32_t bits_override);

}  // namespace tvx::fuzz
