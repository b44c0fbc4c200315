#include "pack/entry/last_error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tvx::pack {
namespace {

// Sessions on different threads may fail at once; the lock keeps each text whole.
std::mutex text_mutex;
char text[last_error_capacity] = "init";

}  // namespace

void set_last_error(const char* format, ...) noexcept {
  char message[last_error_capacity];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const std::lock_guard lock(text_mutex);
  std::memcpy(text, message, sizeof text);
}

void copy_last_error(char* buffer, std::size_t capacity) noexcept {
  if (buffer == nullptr || capacity == 0) return;
  const std::lock_guard lock(text_mutex);
  const std::size_t length = std::min(std::strlen(text), capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

}  // namespace tvx::pack
