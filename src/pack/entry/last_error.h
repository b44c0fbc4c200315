#pragma once
// The pack's process-wide last-error text: 256 bytes, "init" until the first failure, then
// the newest failure message ("context: detail").

#include <cstddef>

namespace tvx::pack {

inline constexpr std::size_t last_error_capacity = 256;

// Replaces the text with the printf-style message, cut to 255 bytes.
[[gnu::format(printf, 1, 2)]] void set_last_error(const char* format, ...) noexcept;

// Copies the text into `buffer`, truncated and NUL-terminated; nothing for capacity 0.
void copy_last_error(char* buffer, std::size_t capacity) noexcept;

}  // namespace tvx::pack
