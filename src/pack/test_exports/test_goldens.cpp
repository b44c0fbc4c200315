// tvx_test_goldens_data and tvx_test_goldens_len: the embedded golden corpus, which callers
// hand back to tvx_pack_selftest.

#include "pack/entry/entry_rules.h"
#include "pack/selftest/golden_corpus.h"

namespace tvx::pack {

TVX_PACK_EXPORT const std::uint8_t* tvx_test_goldens_data(void) noexcept {
  return embedded_golden_corpus().data();
}

TVX_PACK_EXPORT std::uint64_t tvx_test_goldens_len(void) noexcept {
  return embedded_golden_corpus().size();
}

}  // namespace tvx::pack
