#include "verify_command.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "host/loaded_verifier.h"
#include "tool_support.h"

namespace tvx::tool {
namespace {

constexpr const char* kUsage =
    "usage: tvx verify --header FILE --proof FILE [--cert N] [--bits HEX] [--verifier PATH]\n";

struct Options {
  std::string header;
  std::string proof;
  std::string verifier;
  uint32_t cert = 1;
  uint32_t bits = 0;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i], value = argv[i + 1];
    std::optional<uint32_t> number;
    if (arg == "--header") {
      o.header = value;
    } else if (arg == "--proof") {
      o.proof = value;
    } else if (arg == "--verifier") {
      o.verifier = value;
    } else if (arg == "--cert" && (number = parse_u32(value, 10))) {
      o.cert = *number;
    } else if (arg == "--bits" && (number = parse_u32(value, 16))) {
      o.bits = *number;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && !o.header.empty() && !o.proof.empty();
}

int fail(const Error& error) {
  fmt::print(stderr, "tvx verify: {}\n", error.message());
  return 2;
}

}  // namespace

int run_verify(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const Result<std::vector<uint8_t>> header_bytes = read_file(o.header);
  if (!header_bytes) return fail(header_bytes.error());
  const Result<BlockHeaderParams> header = header_from_file_bytes(*header_bytes);
  if (!header) return fail(header.error());
  const Result<std::vector<uint8_t>> proof = read_file(o.proof);
  if (!proof) return fail(proof.error());

  const std::string library = o.verifier.empty() ? default_verifier_path() : o.verifier;
  const Result<host::LoadedVerifier> verifier = host::LoadedVerifier::open(library);
  if (!verifier) {
    return fail(Error(fmt::format("cannot load the verifier ({}); pass --verifier PATH",
                                  verifier.error().message())));
  }
  const host::Verdict verdict = verifier->verify(*header, *proof, o.cert, o.bits);
  fmt::print("status    {} ({})\nmessage   \"{}\"\n", verdict.status, status_name(verdict.status),
             verdict.message);
  return int(verdict.status);
}

}  // namespace tvx::tool
