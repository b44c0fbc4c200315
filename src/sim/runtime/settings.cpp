/*
 * Builds the device settings from environment variables and parses schedule names. A reader leaves
 * the default in place when its variable is unset and clears `valid` when the text is bad, and the
 * remaining variables are still read. The first settings() call fixes the values for the process,
 * so later changes to the environment have no effect.
 */
#include "sim/runtime/settings.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace tvx::sim {
namespace {

// Parses all of `text` as a decimal number in [low, high].
bool parse_number(std::string_view text, std::uint64_t low, std::uint64_t high,
                  std::uint64_t& out) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text, so "8x" fails like "", "-1" and an overflowing number.
  // `out` is written only on success, which keeps a caller's default intact.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

// The cast to T does not check anything itself, so `high` must fit the field's type.
template <typename T>
void read_number(const char* name, std::uint64_t low, std::uint64_t high, T& field, bool& valid) {
  const char* text = std::getenv(name);
  if (text == nullptr) return;
  std::uint64_t value = 0;
  if (parse_number(text, low, high, value)) {
    field = static_cast<T>(value);
  } else {
    valid = false;
  }
}

void read_cc(Settings& s) {
  const char* text = std::getenv("TVX_SIM_CC");
  if (text == nullptr) return;
  std::string_view cc(text);
  std::size_t dot = cc.find('.');
  std::uint64_t major = 0, minor = 0;
  // "12.0" splits into 12 and 0. "12" fails for want of a dot, and "12.10" because the minor part
  // stops at 9.
  if (dot == std::string_view::npos || !parse_number(cc.substr(0, dot), 1, 99, major) ||
      !parse_number(cc.substr(dot + 1), 0, 9, minor)) {
    s.valid = false;
    return;
  }
  s.cc_major = static_cast<int>(major);
  s.cc_minor = static_cast<int>(minor);
}

void read_schedule(Settings& s) {
  const char* text = std::getenv("TVX_SIM_SCHEDULE");
  if (text != nullptr && !parse_schedule(text, s.schedule)) s.valid = false;
}

Settings read_settings() {
  Settings s;
  read_number("TVX_SIM_DEVICE_COUNT", 0, max_devices, s.device_count, s.valid);
  read_cc(s);
  read_number("TVX_SIM_SM_COUNT", 1, 1024, s.multiprocessor_count, s.valid);
  read_number("TVX_SIM_TOTAL_MEMORY", std::uint64_t{1} << 20, std::uint64_t{1} << 40,
              s.total_memory, s.valid);
  read_schedule(s);
  read_number("TVX_SIM_RACE_CHECK", 0, 1, s.race_check, s.valid);
  read_number("TVX_SIM_INIT_CHECK", 0, 1, s.init_check, s.valid);
  read_number("TVX_SIM_ORDER_CHECK", 0, 1, s.order_check, s.valid);
  return s;
}

}  // namespace

bool parse_schedule(const char* text, Schedule& out) {
  const std::string_view order(text);
  constexpr std::string_view random_prefix = "random:";
  if (order == "forward") {
    out = Schedule{Schedule::forward, 0};
  } else if (order == "reverse") {
    out = Schedule{Schedule::reverse, 0};
  } else if (order.starts_with(random_prefix) && order.size() > random_prefix.size()) {
    std::uint64_t seed = 0;
    // "random:7" gives seed 7; a bare "random:" has already gone to the last branch.
    if (!parse_number(order.substr(random_prefix.size()), 0, UINT64_MAX, seed)) return false;
    out = Schedule{Schedule::random, seed};
  } else {
    return false;
  }
  return true;
}

const Settings& settings() {
  static const Settings s = read_settings();
  return s;
}

}  // namespace tvx::sim
