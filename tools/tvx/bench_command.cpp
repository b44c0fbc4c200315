/*
 * Mines the preset shapes one after another on the chosen devices and prints a line of throughput
 * for each shape and device. Options are parsed first, then the pack and the verifier are loaded
 * and the devices are picked from the pack, so a failure in any of these ends the command before
 * mining. Each shape gets its own MiningRun, which is started, polled, stopped and waited for
 * before its counters become a rate. A device that fails is counted and the next shape still runs.
 */
#include "bench_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "host/mining_host.h"
#include "libraries.h"
#include "mining_devices.h"
#include "mining_options.h"
#include "shapes.h"

namespace tvx::tool {

namespace {

// A target no jackpot value meets: the run measures mining alone.
constexpr uint32_t kNoHitBits = 0x03000001;

// Returns the status it stands for, so a caller can report and leave in one statement.
int refuse(const std::string& what) {
  fmt::print(stderr, "tvx bench: {}\n", what);
  return 2;
}

}  // namespace

int run_bench(int argc, char** argv) {
  std::string pack_option, verifier_option;
  std::vector<uint32_t> devices;
  double seconds = 2;
  CLI::App app("Mines each shape with caller matrices and a target nothing meets, on each "
               "device, and prints tiles per second by kernel path and device.",
               "tvx bench");
  add_library_options(app, pack_option, verifier_option);
  app.add_option("--device", devices, "devices to mine on: --device 0,1 or --device 0 --device 1")
      ->type_name("N")
      ->delimiter(',')
      ->default_str("all");
  add_seconds_option(app, "--seconds", seconds,
                     "how long each shape mines, at least until each device has mined a round")
      ->default_str("2");
  // Help and bad options end here, before a library is looked for, so --help works without a pack
  // or a verifier.
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  std::string pack_path, verifier_path;
  Result<host::MiningPack> pack = load_pack(pack_option, pack_path);
  if (!pack) return refuse(pack.error().message());
  Result<host::LoadedVerifier> verifier = load_verifier(verifier_option, verifier_path);
  if (!verifier) return refuse(verifier.error().message());
  Result<std::vector<uint32_t>> chosen = mining_devices(*pack, std::move(devices));
  if (!chosen) return refuse(chosen.error().message());

  fmt::print("pack      {}\n\n", pack_path);
  fmt::print("{:>6}  {:>12}  {:>6}  {:>10}  {:>10}  {}\n", "shape", "path", "device", "tiles",
             "tiles/s", "status");
  int failed = 0;
  for (const auto& [name, shape] : presets()) {
    BlockHeaderParams header{};
    header.version = 0x20000000;
    header.bits = kNoHitBits;
    host::MiningWork work{.header = header, .m = shape.m, .n = shape.n, .k = shape.k,
                          .noise_rank = uint16_t(shape.rank), .row_offsets = shape.rows,
                          .col_offsets = shape.cols, .mode = host::MatrixMode::kCaller,
                          .fresh_headers = false};
    // Taken before the run is started, so the time that start() takes counts in the rate.
    const auto start = std::chrono::steady_clock::now();
    Result<std::unique_ptr<host::MiningRun>> run =
        host::MiningRun::start(*pack, *verifier, work, *chosen, [](const host::ProvedHit&) {});
    // This also ends the whole command when an earlier shape has already printed its results.
    if (!run) return refuse(fmt::format("{}: {}", name, run.error().message()));
    // A rate needs mined tiles: a short run goes on until each device has submitted a round,
    // which it finishes after the stop.
    auto running = [&] {
      if (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        return true;
      }
      // Past the time limit, only a device that has neither finished nor submitted work keeps the
      // run going. Without the finished test, a device that ended before its first submission
      // would hold the loop for as long as another one mines.
      return std::any_of((*run)->progress().begin(), (*run)->progress().end(), [](const auto& p) {
        return !p->finished.load() && p->work_submitted.load() == 0;
      });
    };
    while (!(*run)->finished() && running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (*run)->stop();
    (*run)->wait();
    // Measured after wait(), because tiles completed after the stop are in tiles_done too.
    // Dividing by the requested seconds would overstate the rate: 1000 tiles over 2.5 s are 400
    // tiles/s, not 500.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& p : (*run)->progress()) {
      const uint64_t tiles = p->tiles_done.load();
      if (p->failed()) ++failed;
      fmt::print("{:>6}  {:>12}  {:>6}  {:>10}  {:>10.0f}  {}\n", name, shape.path, p->device,
                 tiles, tiles / elapsed, p->failed() ? p->error() : "ok");
    }
  }
  // The count grows by one for each failed device of each shape; a single one makes the status 1.
  return failed == 0 ? 0 : 1;
}

}  // namespace tvx::tool
