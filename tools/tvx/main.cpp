// tvx: the command-line face of the verifier and the mining pack.
#include <cstdio>
#include <string_view>

#include "inspect.h"

namespace {

constexpr const char* kUsage =
    "usage: tvx <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  inspect FILE   decode a serialized PlainProof and print its contents\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "inspect") {
    return tvx::tool::inspect(argv[2], stdout, stderr);
  }
  std::fputs(kUsage, stderr);
  return 2;
}
