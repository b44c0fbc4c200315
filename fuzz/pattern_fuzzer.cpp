// Index patterns on raw inputs: the compact form, the decomposition of an index list and the
// placed pattern of a proof's list. Properties: a parsed compact form re-encodes to itself and
// its expansion decomposes back to the same pattern, at every aligned offset; whatever
// decompose or pattern_from_indices accept expands back to exactly their input; every refusal
// is one of the documented texts.
//
// Input: [6 compact bytes] [u16 offset] then one byte per index: the gap to the previous one
// (0 repeats it).
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "answer_checks.h"
#include "core/fault.h"
#include "core/pattern.h"

namespace {

using tvx::PeriodicPattern;
using tvx::fuzz::property_failed;

// Expansions this large are checked on the compact form alone.
constexpr uint32_t kMaxExpanded = 1 << 14;

std::string describe(const PeriodicPattern& p) {
  return fmt::format("({}, {}, {}, {}, {}, {})", p.stride0, p.count0, p.stride1, p.count1,
                     p.stride2, p.count2);
}

bool known_text(std::string_view text, std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (text == t) return true;
  }
  return false;
}

std::vector<uint32_t> placed(const PeriodicPattern& p, uint32_t offset) {
  std::vector<uint32_t> v = tvx::expand(p);
  for (uint32_t& i : v) i += offset;
  return v;
}

void check_compact_form(std::span<const uint8_t, 6> bytes, uint32_t offset) {
  const tvx::Result<PeriodicPattern> parsed = tvx::pattern_from_bytes(bytes);
  if (!parsed) {
    const std::string& m = parsed.error().message();
    if (!known_text(m, {"Using non-canonical representation", "A single stride must not be broken",
                        "Pattern must have period <= 2^24",
                        "PeriodicPattern round-trip mismatch: deserialized form does not "
                        "re-serialize to the original bytes"})) {
      property_failed("compact form refusal", m);
    }
    return;
  }
  const PeriodicPattern& p = *parsed;
  const tvx::PatternBytes again = tvx::to_bytes(p);
  if (!std::equal(again.begin(), again.end(), bytes.begin())) {
    property_failed("compact form does not re-encode", describe(p));
  }
  if (p.max_index() >= (uint64_t(1) << 24)) property_failed("pattern beyond 2^24", describe(p));
  if (p.size() > kMaxExpanded) return;

  const std::vector<uint32_t> indices = tvx::expand(p);
  if (indices.size() != p.size() || indices.back() != p.max_index()) {
    property_failed("expansion size or largest index", describe(p));
  }
  const tvx::Result<PeriodicPattern> decomposed = tvx::decompose(indices);
  if (!decomposed || !(*decomposed == p)) property_failed("expansion does not decompose back", describe(p));

  // Placed at an offset, the list gives back the pattern exactly when the offset is aligned.
  const uint64_t span0 = uint64_t(p.stride0) * p.count0, span1 = uint64_t(p.stride1) * p.count1,
                 span2 = uint64_t(p.stride2) * p.count2;
  const uint64_t x = offset % span2, y = x % span1;
  const bool aligned = x < p.stride2 && y < p.stride1 && y % span0 < p.stride0;
  const tvx::Result<tvx::PlacedPattern> from = tvx::pattern_from_indices(placed(p, offset));
  if (aligned != from.has_value()) {
    property_failed("alignment of offset " + std::to_string(offset), describe(p));
  }
  if (from && !(from->pattern == p && from->offset == offset)) {
    property_failed("placed pattern differs", describe(p));
  }
}

// The one fault decomposition may raise: a list of more than three levels.
template <class Body>
void allowing_level_fault(Body&& body) {
  try {
    body();
  } catch (const tvx::InternalFault& fault) {
    if (std::string_view(fault.what()) != "pattern decomposition has more than three levels") {
      property_failed("decomposition fault", fault.what());
    }
  }
}

void check_list(const std::vector<uint32_t>& list) {
  allowing_level_fault([&] {
    const tvx::Result<tvx::PlacedPattern> from = tvx::pattern_from_indices(list);
    if (from) {
      if (placed(from->pattern, from->offset) != list) {
        property_failed("pattern_from_indices does not expand to its input",
                        describe(from->pattern));
      }
      return;
    }
    const std::string& m = from.error().message();
    if (!known_text(m, {"pattern parsing error: Empty indices",
                        "pattern parsing error: Indices not strictly increasing",
                        "pattern parsing error"}) &&
        m.rfind("pattern parsing error: offset ", 0) != 0) {
      property_failed("pattern_from_indices refusal", m);
    }
  });

  if (list.empty()) return;
  std::vector<uint32_t> relative(list);
  for (uint32_t& v : relative) v -= list.front();
  allowing_level_fault([&] {
    const tvx::Result<PeriodicPattern> p = tvx::decompose(relative);
    if (p && tvx::expand(*p) != relative) {
      property_failed("decompose does not expand to its input", describe(*p));
    }
    if (!p && !known_text(p.error().message(),
                          {"Pattern must be sorted and have no duplicates",
                           "Pattern is not periodic", "Constructed pattern is not valid"})) {
      property_failed("decompose refusal", p.error().message());
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const uint32_t offset = data[6] | uint32_t(data[7]) << 8;
  check_compact_form(std::span<const uint8_t, 6>(data, 6), offset);

  std::vector<uint32_t> list;
  uint32_t value = offset;
  for (std::size_t i = 8; i < size; ++i) {
    if (!list.empty()) value += data[i];
    list.push_back(value);
  }
  check_list(list);
  return 0;
}
