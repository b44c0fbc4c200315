/*
 * Joins two pieces directly in the caller's buffer, with no combined string and so no allocation.
 */
#include "verify/message.h"

#include <algorithm>
#include <cstdint>

namespace tvx {

void deliver_message(std::string_view prefix, std::string_view text, char* out) noexcept {
  if (out == nullptr) return;
  const std::size_t len = prefix.size() + text.size();
  auto byte_at = [&](std::size_t i) {
    return uint8_t(i < prefix.size() ? prefix[i] : text[i - prefix.size()]);
  };
  auto is_continuation = [](uint8_t b) { return (b & 0xC0) == 0x80; };

  // When the text is too long, byte n is the first one dropped; if it continues a character, the
  // cut moves back to that character's start. A two-byte character at 126 and 127 lowers n from
  // 127 to 126.
  std::size_t n = std::min(len, kMaxMessageBytes);
  while (n > 0 && n < len && is_continuation(byte_at(n))) --n;
  const std::size_t from_prefix = std::min(n, prefix.size());
  std::copy_n(prefix.data(), from_prefix, out);
  std::copy_n(text.data(), n - from_prefix, out + from_prefix);
  out[n] = '\0';
}

}  // namespace tvx
