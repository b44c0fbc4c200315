#include "verify_command.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "command_line.h"
#include "host/loaded_verifier.h"
#include "libraries.h"
#include "saved_proof.h"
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
  app.add_option("--proof", o.proof, "the serialized PlainProof")->type_name("FILE")->required();
  app.add_option("--header", o.header, "the 76-byte header record")
      ->type_name("FILE")
      ->default_str("the proof's FILE.header");
  CLI::Option* cert =
      add_u32_option(app, "--cert", o.cert, 10, "certificate version the block requires")
          ->default_str("the one in the proof's FILE.cert, else 1");
  add_u32_option(app, "--bits", o.bits, 16, "replacement difficulty; 0 keeps the header's own")
      ->default_str("0");
  app.add_option("--verifier", o.verifier, "the verifier library")
      ->type_name("PATH")
      ->default_str("$TVX_VERIFIER, or the one installed or built beside this program");
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  if (o.header.empty()) o.header = o.proof + ".header";
  if (cert->count() == 0) {
    const Result<std::optional<uint32_t>> saved = saved_cert_version(o.proof);
    if (!saved) return fail(saved.error());
    if (*saved) o.cert = **saved;
  }
  const Result<std::vector<uint8_t>> header_bytes = read_file(o.header);
  if (!header_bytes) return fail(header_bytes.error());
  const Result<BlockHeaderParams> header = header_from_file_bytes(*header_bytes);
  if (!header) return fail(header.error());
  const Result<std::vector<uint8_t>> proof = read_file(o.proof);
  if (!proof) return fail(proof.error());

  std::string library;
  const Result<host::LoadedVerifier> verifier = load_verifier(o.verifier, library);
  if (!verifier) return fail(verifier.error());
  const host::Verdict verdict = verifier->verify(*header, *proof, o.cert, o.bits);
  fmt::print("status    {} ({})\nmessage   \"{}\"\n", verdict.status, status_name(verdict.status),
             verdict.message);
  return int(verdict.status);
}

}  // namespace tvx::tool
