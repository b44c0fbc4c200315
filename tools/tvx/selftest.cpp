/*
 * Runs the pack's self-test on the chosen devices, one after another, through the loaded pack's
 * function table and with the golden vectors the pack itself exports. Options come first, then the
 * pack, then the device list, since counting the devices needs the pack. A bad verdict lets the
 * loop go on to the next device, but a failed call ends it.
 */
#include "selftest.h"

#include <fmt/format.h>

#include <numeric>
#include <string>
#include <vector>

#include "command_line.h"
#include "host/mining_host.h"
#include "tool_support.h"

namespace tvx::tool {

int run_selftest(int argc, char** argv) {
  std::string pack_path;
  std::vector<uint32_t> devices;
  CLI::App app("Runs the pack's self-test (its golden vectors) on each device and prints the "
               "record.",
               "tvx selftest");
  app.add_option("--pack", pack_path, "the mining pack library")
      ->type_name("PATH")
      ->default_str("the one built or installed beside this program");
  app.add_option("--device", devices, "a device to test; repeat for more")
      ->type_name("N")
      ->default_str("all");
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  if (pack_path.empty()) pack_path = default_pack_path();
  Result<host::MiningPack> pack = host::MiningPack::open(pack_path);
  if (!pack) {
    fmt::print(stderr, "tvx selftest: cannot load the pack: {}\n", pack.error().message());
    return 1;
  }
  if (devices.empty()) {
    // The count alone: a device the pack does not support fails its own self-test below.
    int32_t count = 0;
    char text[256] = {};
    pack->exports().cuda_probe(&count, text, sizeof text);
    // A negative count is taken as 0; resize() would otherwise turn it into a huge size. For a
    // count of 2 the list becomes 0, 1.
    devices.resize(std::max(count, 0));
    std::iota(devices.begin(), devices.end(), 0u);
  }
  if (devices.empty()) {
    fmt::print(stderr, "tvx selftest: the pack sees no device\n");
    return 1;
  }
  fmt::print("pack      {}\n", pack_path);
  bool all_passed = true;
  for (const uint32_t device : devices) {
    tvx_selftest_result r{};
    const tvx_status s = pack->table().pack_selftest(device, pack->exports().goldens_data(),
                                                     pack->exports().goldens_len(), &r, sizeof r);
    // s tells whether the test could run, r.verdict how it went. A call that fails ends the
    // command and leaves later devices untested.
    if (s != TVX_OK) {
      fmt::print(stderr, "tvx selftest: device {}: {}\n", device,
                 pack->failure("pack_selftest", s).message());
      return 1;
    }
    fmt::print("device {}  verdict {} passed {} failed {} fixed {} message \"{}\"\n", device,
               r.verdict, r.passed, r.failed, r.fixed, r.message);
    all_passed = all_passed && r.verdict == 2;
  }
  return all_passed ? 0 : 1;
}

}  // namespace tvx::tool
