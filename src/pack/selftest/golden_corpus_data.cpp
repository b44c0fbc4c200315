// The embedded golden corpus: golden_corpus.bin as written by tools/goldens, taken in whole
// by the assembler.
#include "pack/selftest/golden_corpus.h"

asm(R"(
  .section .rodata.tvx_golden_corpus, "a"
  .balign 16
  .globl tvx_golden_corpus_begin
  .hidden tvx_golden_corpus_begin
tvx_golden_corpus_begin:
  .incbin ")" TVX_GOLDEN_CORPUS_FILE R"("
  .globl tvx_golden_corpus_end
  .hidden tvx_golden_corpus_end
tvx_golden_corpus_end:
  .previous
)");

extern "C" [[gnu::visibility("hidden")]] const std::uint8_t tvx_golden_corpus_begin[];
extern "C" [[gnu::visibility("hidden")]] const std::uint8_t tvx_golden_corpus_end[];

namespace tvx::pack {

std::span<const std::uint8_t> embedded_golden_corpus() {
  return {tvx_golden_corpus_begin, tvx_golden_corpus_end};
}

}  // namespace tvx::pack
