// tvx_goldens FILE: writes the pack's golden corpus to FILE.
#include <cstdio>
#include <vector>

#include "golden_corpus_generator.h"

// Exits with 2 for a wrong argument count, 1 when the file cannot be written, 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const std::vector<uint8_t> corpus = tvx::goldens::generate_golden_corpus();
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(corpus.data(), 1, corpus.size(), file) == corpus.size();
  // fclose comes first in the condition so that it runs even after a short write; buffered bytes
  // may fail only there.
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes\n", argv[1], corpus.size());
  return 0;
}
