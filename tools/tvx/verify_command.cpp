/*
 * Checks one proof against one header and makes the verdict the exit status. Both files are read
 * and the header's size is checked before the library is loaded, so a bad file is reported without
 * it. The verifier then judges the proof under the given certificate version and difficulty, and
 * its status and message are printed.
 */
#include "verify_command.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "command_line.h"
#include "host/loaded_verifier.h"
#include "tool_support.h"

namespace tvx::tool {
namespace {

struct Options {
  std::string header;
  std::string proof;
  std::string verifier;
  uint32_t cert = 1;
  uint32_t bits = 0;
};

// Returns 2, the same as the verifier's error status, so that a failed step is not taken for a
// rejected proof, which is 1.
int fail(const Error& error) {
  fmt::print(stderr, "tvx verify: {}\n", error.message());
  return 2;
}

}  // namespace

int run_verify(int argc, char** argv) {
  Options o;
  CLI::App app(
      "Verifies a proof file against a 76-byte header record through libtvx_proof_verify.so; "
      "prints the status and message and exits with the status (0 accepted, 1 rejected, 2 "
      "error).",
      "tvx verify");
  app.add_option("--header", o.header, "the 76-byte header record")
      ->type_name("FILE")
      ->required();
  app.add_option("--proof", o.proof, "the serialized PlainProof")->type_name("FILE")->required();
  add_u32_option(app, "--cert", o.cert, 10, "certificate version the block requires")
      ->default_str("1");
  add_u32_option(app, "--bits", o.bits, 16, "replacement difficulty; 0 keeps the header's own")
      ->default_str("0");
  app.add_option("--verifier", o.verifier, "the verifier library")
      ->type_name("PATH")
      ->default_str("the build tree's, or the installed one, next to this program");
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  const Result<std::vector<uint8_t>> header_bytes = read_file(o.header);
  if (!header_bytes) return fail(header_bytes.error());
  const Result<BlockHeaderParams> header = header_from_file_bytes(*header_bytes);
  if (!header) return fail(header.error());
  const Result<std::vector<uint8_t>> proof = read_file(o.proof);
  if (!proof) return fail(proof.error());

  // An empty --verifier counts as not given.
  const std::string library = o.verifier.empty() ? default_verifier_path() : o.verifier;
  const Result<host::LoadedVerifier> verifier = host::LoadedVerifier::open(library);
  if (!verifier) {
    return fail(Error(fmt::format("cannot load the verifier ({}); pass --verifier PATH",
                                  verifier.error().message())));
  }
  const host::Verdict verdict = verifier->verify(*header, *proof, o.cert, o.bits);
  fmt::print("status    {} ({})\nmessage   \"{}\"\n", verdict.status, status_name(verdict.status),
             verdict.message);
  // The status doubles as the exit code, so a script can tell accepted, rejected and error apart
  // without reading the output.
  return int(verdict.status);
}

}  // namespace tvx::tool
