// tvx: the command-line face of the verifier and the mining pack.
#include <cstdio>
#include <string_view>

#include "demo.h"
#include "inspect.h"
#include "verify_command.h"

namespace {

constexpr const char* kUsage =
    "usage: tvx <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  demo [...]     mine generated matrices, build the proof and verify it (see tvx demo -h)\n"
    "  verify [...]   verify a proof file against a header file (see tvx verify -h)\n"
    "  inspect FILE   decode a serialized PlainProof and print its contents\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "demo") return tvx::tool::run_demo(argc - 1, argv + 1);
  if (command == "verify") return tvx::tool::run_verify(argc - 1, argv + 1);
  if (argc == 3 && command == "inspect") {
    return tvx::tool::inspect(argv[2], stdout, stderr);
  }
  std::fputs(kUsage, stderr);
  return 2;
}
