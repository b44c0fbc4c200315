#include "selftest.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "libraries.h"
#include "mining_devices.h"
#include "tool_support.h"

namespace tvx::tool {

int run_selftest(int argc, char** argv) {
  std::string pack_option;
  std::vector<uint32_t> requested;
  CLI::App app("Runs the pack's self-test (its golden vectors) on each device and prints the "
               "record.",
               "tvx selftest");
  app.add_option("--pack", pack_option, "the mining pack library")
      ->type_name("PATH")
      ->default_str("$TVX_PACK, or the one installed or built beside this program");
  app.add_option("--device", requested, "devices to test: --device 0,1 or --device 0 --device 1")
      ->type_name("N")
      ->delimiter(',')
      ->default_str("all");
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  std::string pack_path;
  Result<host::MiningPack> pack = load_pack(pack_option, pack_path);
  if (!pack) {
    fmt::print(stderr, "tvx selftest: {}\n", pack.error().message());
    return 2;
  }
  // A device the pack does not support fails its own self-test below.
  Result<std::vector<uint32_t>> devices = listed_devices(*pack, requested);
  if (!devices) {
    fmt::print(stderr, "tvx selftest: {}\n", devices.error().message());
    return 2;
  }
  fmt::print("pack      {}\n", pack_path);
  bool all_passed = true;
  for (const uint32_t device : *devices) {
    tvx_selftest_result r{};
    const tvx_status s = pack->table().pack_selftest(device, pack->exports().goldens_data(),
                                                     pack->exports().goldens_len(), &r, sizeof r);
    if (s != TVX_OK) {
      fmt::print(stderr, "tvx selftest: device {}: {}\n", device,
                 pack->failure("pack_selftest", s).message());
      return 1;
    }
    fmt::print("device {}  verdict {} passed {} failed {} message \"{}\" (fixed {}: a constant "
               "of the record, not a count)\n",
               device, r.verdict, r.passed, r.failed, r.message, r.fixed);
    all_passed = all_passed && r.verdict == 2;
  }
  return all_passed ? 0 : 1;
}

}  // namespace tvx::tool
