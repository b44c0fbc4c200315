/*
 * Reads a whole file into memory, decodes it as a PlainProof and prints its fields to one stream,
 * or the decoder's chain of errors to another. The printers are layered: print_proof calls
 * print_matrix_proof, both reach print_merkle_proof, and arrays go through list, which cuts long
 * ones short. run_inspect reads the command line and calls inspect with stdout and stderr. Nothing
 * reaches the output stream until decoding has succeeded, so a failed run leaves it empty.
 */
#include "inspect.h"

#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "command_line.h"
#include "tool_support.h"
#include "verify/proof_decoding.h"

namespace tvx::tool {

namespace {

constexpr std::size_t kShownEntries = 8;
// span::first needs a chunk of at least this many bytes, so keep it within the size of Chunk.
constexpr std::size_t kShownLeafBytes = 16;
// Compared with the file size only after decoding has failed, to word the error; the content is
// not looked at.
constexpr std::size_t kHeaderRecordSize = 76;

// "N [first, entries, ...]"
template <class T, class Show>
std::string list(const std::vector<T>& items, Show show) {
  // The count in front is the full size, not the number shown: 10 items print as "10 [", the first
  // 8, then "...]", while exactly 8 print without the dots.
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < items.size() && i < kShownEntries; ++i) shown.push_back(show(items[i]));
  if (items.size() > kShownEntries) shown.push_back("...");
  return fmt::format("{} [{}]", items.size(), fmt::join(shown, ", "));
}

template <class T>
std::string numbers(const std::vector<T>& items) {
  return list(items, [](T v) { return fmt::to_string(v); });
}

void print_merkle_proof(std::FILE* out, const char* indent, const MerkleProof& p) {
  fmt::print(out, "{}leaves: {}\n", indent, list(p.leaves, [](const Chunk& c) {
               return hex(std::span(c).first(kShownLeafBytes)) + "..";
             }));
  fmt::print(out, "{}leaf_indices: {}\n", indent, numbers(p.leaf_indices));
  fmt::print(out, "{}num_leaves: {}\n", indent, p.num_leaves);
  fmt::print(out, "{}root: {}\n", indent, hex(p.root));
  fmt::print(out, "{}siblings: {}\n", indent,
             list(p.siblings, [](const b3::Bytes32& s) { return hex(s); }));
}

void print_matrix_proof(std::FILE* out, const char* name, const MatrixMerkleProof& p) {
  fmt::print(out, "{}:\n", name);
  print_merkle_proof(out, "  ", p.merkle_proof);
  fmt::print(out, "  row_indices: {}\n", numbers(p.row_indices));
}

void print_proof(std::FILE* out, const PlainProof& proof) {
  fmt::print(out, "m: {}\nn: {}\nk: {}\nnoise_rank: {}\n", proof.m, proof.n, proof.k,
             proof.noise_rank);
  print_matrix_proof(out, "a_proof", proof.a_proof);
  print_matrix_proof(out, "bt_proof", proof.bt_proof);
  // moe is optional and may be dereferenced only past this return.
  if (!proof.moe) {
    fmt::print(out, "moe: none\n");
    return;
  }
  const MoEProofParams& moe = *proof.moe;
  fmt::print(out, "moe:\n  e: {}\n  top_k: {}\n  expert_idx: {}\n", moe.e, moe.top_k,
             moe.expert_idx);
  fmt::print(out, "  routing_end_offsets: {}\n", numbers(moe.routing_end_offsets));
  fmt::print(out, "  a_inner_indices: {}\n", numbers(moe.a_inner_indices));
  fmt::print(out, "  routing_proof:\n");
  print_merkle_proof(out, "    ", moe.routing_proof);
}

}  // namespace

int inspect(const std::string& path, std::FILE* out, std::FILE* err) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    fmt::print(err, "tvx inspect: cannot open {}\n", path);
    return 1;
  }
  // The iterator pair reads to the end of the file without skipping whitespace. An empty file
  // gives an empty vector, which goes on to the decoder like other input.
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
  if (file.bad()) {
    fmt::print(err, "tvx inspect: cannot read {}\n", path);
    return 1;
  }
  Result<PlainProof> proof = decode_plain_proof(bytes);
  if (!proof) {
    // The decoder's own messages are the verifier's; what the file is comes first.
    fmt::print(err, "tvx inspect: {}: {} bytes{}, not a proof the decoder reads\n", path,
               bytes.size(),
               bytes.size() == kHeaderRecordSize ? ", which looks like a header record" : "");
    // The chain prints its first message on its own line and each further one after "caused by:".
    fmt::print(err, "  {}\n", fmt::join(proof.error().chain(), "\n  caused by: "));
    return 1;
  }
  fmt::print(out, "{}: {} bytes\n", path, bytes.size());
  print_proof(out, *proof);
  return 0;
}

int run_inspect(int argc, char** argv) {
  std::string path;
  CLI::App app("Decodes a proof file with the verifier's decoder and prints what it holds, or the "
               "decoding error.",
               "tvx inspect");
  app.add_option("FILE", path, "the serialized PlainProof")->required();
  // A value here means the command ends now with that status; path is used only when there is
  // none.
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  return inspect(path, stdout, stderr);
}

}  // namespace tvx::tool
