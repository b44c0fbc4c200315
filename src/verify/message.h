#pragma once
// Delivery of the verifier's message into the caller's 128-byte buffer.

#include <cstddef>
#include <string_view>

namespace tvx {

inline constexpr std::size_t kMaxMessageBytes = 127;

// Writes prefix followed by text into out: at most kMaxMessageBytes bytes, shortened so that
// no UTF-8 character is cut, then a NUL. Nothing is written when out is null.
void deliver_message(std::string_view prefix, std::string_view text, char* out) noexcept;

inline void deliver_message(std::string_view text, char* out) noexcept {
  deliver_message({}, text, out);
}

}  // namespace tvx
