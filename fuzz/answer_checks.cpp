/*
 * Runs the export twice on one input and aborts unless both answers are well formed and equal.
 * Each call gets its own heap buffer, prefilled with a marker byte; the status and the text before
 * the first NUL become an Answer, which must then be valid UTF-8 and fit its status. The checks
 * build on each other, and a failed one does not return, so later code relies on what earlier
 * checks established.
 */
#include "answer_checks.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tvx::fuzz {

namespace {

// Must not be 0: a buffer the callee left alone then has no terminator and is reported.
constexpr uint8_t kUnwritten = 0xAA;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Texts of C++ library exceptions. A panic that carries one answers with what the library
// happened to do (an allocation that failed, a container limit), not with a fault of the
// verifier's own arithmetic, so the answer could differ between machines.
constexpr std::string_view kLibraryFaults[] = {
    "panic: std::",        "panic: vector::", "panic: basic_string", "panic: cannot create std::",
    "panic: bad optional", "panic: bad variant", "panic: unordered_map::", "panic: map::",
};

void check_message_form(const Answer& a) {
  switch (a.status) {
    case VERIFY_ACCEPTED:
      if (!a.message.empty()) property_failed("accepted with a message", a.message);
      return;
    case VERIFY_REJECTED:
      if (!starts_with(a.message, "rejected: ")) property_failed("rejection form", a.message);
      return;
    case VERIFY_ERROR:
      // The library texts also begin with "panic: ", so they pass this list first and are refused
      // inside it: "panic: std::bad_alloc" matches the last prefix, then fails as a library fault.
      for (std::string_view p : {"null or empty input", "proof too large: ", "deserialize: ",
                                 "cert version: ", "panic: "}) {
        if (starts_with(a.message, p)) {
          for (std::string_view library : kLibraryFaults) {
            if (starts_with(a.message, library)) property_failed("library fault", a.message);
          }
          return;
        }
      }
      // No break is needed, since property_failed does not return.
      property_failed("error form", a.message);
    default:
      property_failed("status", std::to_string(a.status));
  }
}

Answer call_once(const BlockHeaderParams& header, std::span<const uint8_t> proof,
                 uint32_t cert_version, uint32_t bits_override) {
  // Exactly the buffer the caller promises, on the heap, so a write past it is caught.
  auto buffer = std::make_unique<char[]>(TVX_VERIFY_MESSAGE_LEN);
  std::memset(buffer.get(), kUnwritten, TVX_VERIFY_MESSAGE_LEN);
  const uint32_t status = verify_plain_proof_ffi(&header, proof.data(), proof.size(),
                                                 cert_version, bits_override, buffer.get());
  const std::size_t len = strnlen(buffer.get(), TVX_VERIFY_MESSAGE_LEN);
  // Must precede the scan and the copy, which take len as the NUL's index.
  if (len == TVX_VERIFY_MESSAGE_LEN) property_failed("no NUL within the message buffer");
  for (std::size_t i = len + 1; i < TVX_VERIFY_MESSAGE_LEN; ++i) {
    if (uint8_t(buffer[i]) != kUnwritten) property_failed("written past the NUL");
  }
  Answer a{status, std::string(buffer.get(), len)};
  if (!valid_utf8(a.message)) property_failed("message is not UTF-8", a.message);
  check_message_form(a);
  return a;
}

}  // namespace

void property_failed(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nproperty failed: %.*s\n  %.*s\n", int(what.size()), what.data(),
               int(detail.size()), detail.data());
  std::abort();
}

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const uint8_t b = s[i];
    std::size_t len;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused without reading past it.
    if (i + len > n) return false;
    for (std::size_t j = 1; j < len; ++j) {
      if ((s[i + j] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + j] & 0x3F);
    }
    // Refuses overlong forms, indexed by sequence length: C0 80 decodes to 0, below the two-byte
    // minimum 0x80, while E2 82 AC gives 0x20AC, above 0x800, and passes.
    static constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

Answer verify_checked(const BlockHeaderParams& header, std::span<const uint8_t> proof,
                      uint32_t cert_version, uint32_t bits_override) {
  const Answer first = call_once(header, proof, cert_version, bits_override);
  const Answer again = call_once(header, proof, cert_version, bits_override);
  if (!(first == again)) {
    property_failed("same input, different answers", first.message + " / " + again.message);
  }
  return first;
}

}  // namespace tvx::fuzz
