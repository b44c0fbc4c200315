#pragma once
// The pack's process-wide last-error text: 256 bytes, "init" until the first failure, then
// the newest failure message ("context: detail").

#include <cstddef>

namespace tvx::pack {

inline constexpr std::size_t last_error_capacity = 256;

// Replaces the text with the printf-style message, cut to 255 bytes.
[[gnu::format(printf, 1, 2)]] void set_last_error(const char* format, ...) noexcept;

// When the runtime carries a fault that stays (one that poisons the process), replaces the text
// with "<context>: runtime error <number>: <runtime text>", so a host can tell that only a new
// process helps from a failure that a new session mends.
void name_sticky_fault(const char* context) noexcept;

// Copies the text into `buffer`, truncated and NUL-terminated; nothing for capacity 0.
void copy_last_error(char* buffer, std::size_t capacity) noexcept;

}  // namespace tvx::pack
