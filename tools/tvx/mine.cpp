/*
 * Drives a mining run from options to exit status. run_mine parses a command line and
 * run_demo_mining fills the same Options by hand; both end in mine(), which settles the shape,
 * opens the pack and the verifier, checks the devices and starts a host::MiningRun. While it runs,
 * the calling thread polls for the end, requests stops and prints progress, and the on_hit
 * callback saves and prints hits. The two share the terminal, the first hit and the count of shown
 * lines under one mutex. After wait() the per-device counters become a summary table and the exit
 * status.
 */
#include "mine.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "command_line.h"
#include "host/loaded_verifier.h"
#include "host/mining_host.h"
#include "mining_devices.h"
#include "shapes.h"
#include "tool_support.h"

namespace tvx::tool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
constexpr auto kPlainInterval = std::chrono::seconds(2);

// A zero m, n, k, rank or bits means not given, and mine() takes the preset's value; an empty
// library path selects the default one and an empty device list all devices.
struct Options {
  std::string pack, verifier, out;
  std::vector<uint32_t> devices;
  std::string shape = "small";
  uint32_t m = 0, n = 0, k = 0, rank = 0;
  std::string matrices = "generated";
  uint32_t bits = 0, config_id = 0, cert = 3;
  uint32_t first = 0, count = 0;
  double seconds = 0;
  bool first_hit = false;  // stop at the first hit and end with its verdict (tvx demo)
  std::string first_out;   // with first_hit: the file for its proof (and FILE.header)
};

std::variant<Options, int> parse_options(int argc, char** argv) {
  Options o;
  CLI::App app("Mines through the pack on each device, proves every hit on the host and has "
               "the verifier judge it.",
               "tvx mine");
  app.add_option("--pack", o.pack, "the mining pack library")
      ->type_name("PATH")
      ->default_str("the one built or installed beside this program");
  app.add_option("--verifier", o.verifier, "the verifier library")
      ->type_name("PATH")
      ->default_str("the one built or installed beside this program");
  app.add_option("--device", o.devices, "a device to mine on; repeat for more")
      ->type_name("N")
      ->default_str("all");
  app.add_option("--shape", o.shape, "small (8x4 tile), 16x16 or gemm (2x64 tile, caller matrices)")
      ->check(CLI::IsMember({"small", "16x16", "gemm"}))
      ->default_str("small");
  add_u32_option(app, "--m", o.m, 10, "rows of A (overrides the shape's)");
  add_u32_option(app, "--n", o.n, 10, "columns of B (overrides the shape's)");
  add_u32_option(app, "--k", o.k, 10, "row length (overrides the shape's)");
  add_u32_option(app, "--rank", o.rank, 10, "noise rank (overrides the shape's)");
  app.add_option("--matrices", o.matrices,
                 "generated: a pair per work index; caller: one pair, a tile per work index")
      ->check(CLI::IsMember({"generated", "caller"}))
      ->default_str("generated");
  add_u32_option(app, "--bits", o.bits, 16, "compact target of the header")
      ->default_str("an easy one for the shape");
  add_u32_option(app, "--config-id", o.config_id, 10, "configuration id")->default_str("0");
  add_u32_option(app, "--cert", o.cert, 10, "certificate version, 1 to 3")->default_str("3");
  add_u32_option(app, "--first", o.first, 10, "first work index")->default_str("0");
  add_u32_option(app, "--count", o.count, 10, "work indices to mine")
      ->default_str("4 generated pairs, or every tile once with caller matrices");
  app.add_option("--seconds", o.seconds, "mine for this long instead of a work count")
      ->check(CLI::PositiveNumber);
  app.add_option("--out", o.out, "save each proof and its header record in this directory")
      ->type_name("DIR");
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  if (o.cert < 1 || o.cert > 3) {
    fmt::print(stderr, "--cert {}: the certificate versions are 1, 2 and 3\n", o.cert);
    return 2;
  }
  // app.count() tells a typed --matrices from the default, so --shape gemm alone turns to caller
  // matrices while --shape gemm --matrices generated is kept as asked.
  if (o.shape == "gemm" && app.count("--matrices") == 0) o.matrices = "caller";
  return o;
}

int fail(const std::string& what) {
  fmt::print(stderr, "tvx mine: {}\n", what);
  return 1;
}

// The floor avoids a division by zero right after the start: 1000 tiles in 0.5 s give 2000, while
// 0 s counts as 1e-9 s.
double rate(uint64_t tiles, double seconds) { return tiles / std::max(seconds, 1e-9); }

// Loads the counters one by one while the run may still be changing them, so the figures on one
// line can be slightly out of step.
std::string device_line(const host::DeviceProgress& p, double seconds) {
  const uint64_t tiles = p.tiles_done.load();
  return fmt::format("device {}: {:.0f} tiles/s, {} work indices ({} tiles), {} hits, {} "
                     "accepted{}",
                     p.device, rate(tiles, seconds), p.work_done.load(), tiles, p.hits.load(),
                     p.accepted.load(), p.finished.load() ? ", done" : "");
}

int mine(const Options& o) {
  // A copy, as the options below overwrite it. at() throws on an unknown name; the --shape check
  // admits just the three preset names, so a new preset has to be added there too.
  Shape shape = presets().at(o.shape);
  if (o.m) shape.m = o.m;
  if (o.n) shape.n = o.n;
  if (o.k) shape.k = o.k;
  if (o.rank) shape.rank = o.rank;
  // noise_rank is 16 bits wide: without this test the cast below would turn 65536 into 0.
  if (shape.rank > UINT16_MAX) return fail(fmt::format("--rank {}: too large", shape.rank));
  const uint32_t bits = o.bits ? o.bits : shape.bits;
  const bool caller = o.matrices == "caller";

  const std::string pack_path = o.pack.empty() ? default_pack_path() : o.pack;
  Result<host::MiningPack> pack = host::MiningPack::open(pack_path);
  if (!pack) return fail(fmt::format("cannot load the pack: {}", pack.error().message()));
  const std::string verifier_path = o.verifier.empty() ? default_verifier_path() : o.verifier;
  Result<host::LoadedVerifier> verifier = host::LoadedVerifier::open(verifier_path);
  if (!verifier) {
    return fail(fmt::format("cannot load the verifier: {}", verifier.error().message()));
  }
  Result<std::vector<uint32_t>> devices = mining_devices(*pack, o.devices);
  if (!devices) return fail(devices.error().message());
  // Made before mining so that a bad directory ends the command at once instead of failing at the
  // first hit.
  if (!o.out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec) return fail(fmt::format("--out {}: {}", o.out, ec.message()));
  }

  host::MiningWork work{.header = example_header(bits), .m = shape.m, .n = shape.n, .k = shape.k,
                        .noise_rank = uint16_t(shape.rank), .row_offsets = shape.rows,
                        .col_offsets = shape.cols,
                        .mode = caller ? host::MatrixMode::kCaller : host::MatrixMode::kGenerated,
                        .config_id = o.config_id, .cert_version = o.cert, .first = o.first,
                        .count = o.count, .batch = 0};
  fmt::print("pack      {}\nverifier  {}\n", pack_path, verifier_path);
  fmt::print("shape     {}: m={} n={} k={} noise_rank={} tile {}x{}, {} matrices\n", o.shape,
             shape.m, shape.n, shape.k, shape.rank, shape.rows.size(), shape.cols.size(),
             o.matrices);
  fmt::print("target    bits 0x{:08x}, certificate version {}, config_id {}\n", bits, o.cert,
             o.config_id);
  // Progress goes to stderr, so stdout is flushed first to keep these lines ahead of it when both
  // reach one terminal.
  std::fflush(stdout);

  std::mutex print;
  const bool terminal = isatty(STDERR_FILENO);
  int shown_lines = 0;  // progress lines on the terminal under the cursor's line
  std::atomic<bool> any_hit{false};
  std::optional<host::ProvedHit> first;  // under the print lock
  std::atomic<int> failures{0};
  // Files are written before the lock is taken, so a slow disk does not hold up the progress
  // display. A failed save is reported on the hit's line and mining goes on, but the count makes
  // the final status 1.
  host::HitSink on_hit = [&](const host::ProvedHit& hit) {
    std::string saved;
    if (!o.out.empty()) {
      const std::string base = fmt::format("{}/device{}-work{}-tile{}-{}.proof", o.out,
                                           hit.device, hit.work_index, hit.tile.t_rows,
                                           hit.tile.t_cols);
      Status written = write_file(base, hit.proof);
      if (written) written = write_file(base + ".header", header_file_bytes(hit.header));
      if (!written) {
        failures.fetch_add(1);
        saved = fmt::format(", not saved: {}", written.error().message());
      } else {
        saved = fmt::format(", saved {}", base);
      }
    }
    const std::lock_guard lock(print);
    // Moves up over the progress lines and clears to the end of the screen, so the hit takes their
    // place. With shown_lines back at 0 the loop draws a fresh block below the hit instead of
    // overwriting it.
    if (terminal && shown_lines) fmt::print(stderr, "\x1b[{}F\x1b[J", shown_lines);
    shown_lines = 0;
    fmt::print("hit       device {} work index {} tile ({}, {}): {} bytes, {} \"{}\"{}\n",
               hit.device, hit.work_index, hit.tile.t_rows, hit.tile.t_cols, hit.proof.size(),
               status_name(hit.verdict.status), hit.verdict.message, saved);
    std::fflush(stdout);
    if (!first) first = hit;
    // Set after first, so once the loop sees any_hit a hit is already stored.
    any_hit.store(true);
  };

  const Clock::time_point start = Clock::now();
  Result<std::unique_ptr<host::MiningRun>> run =
      host::MiningRun::start(*pack, *verifier, work, *devices, on_hit);
  if (!run) return fail(run.error().message());
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  Clock::time_point last_plain = start;
  for (;;) {
    // Read before the drawing and tested after it, so the last pass shows the counters as they
    // stand once the run has finished.
    const bool done = (*run)->finished();
    // Checked once a pass, about every 200 ms, so a time limit can be overrun by that much and
    // further hits may arrive before the run ends. stop() is called again on each pass until
    // finished() is true.
    if ((o.seconds > 0 && seconds() >= o.seconds) || (o.first_hit && any_hit.load())) {
      (*run)->stop();
    }
    {
      const std::lock_guard lock(print);
      if (terminal) {
        if (shown_lines) fmt::print(stderr, "\x1b[{}F", shown_lines);
        for (const auto& p : (*run)->progress()) {
          fmt::print(stderr, "\x1b[2K{}\n", device_line(*p, seconds()));
        }
        shown_lines = int((*run)->progress().size());
        std::fflush(stderr);
      } else if (Clock::now() - last_plain >= kPlainInterval) {
        // Without a terminal the lines cannot be rewritten, so a new set is added about every 2
        // seconds; a run shorter than that prints none.
        last_plain = Clock::now();
        for (const auto& p : (*run)->progress()) {
          fmt::print(stderr, "{}\n", device_line(*p, seconds()));
        }
      }
    }
    if (done) break;
    std::this_thread::sleep_for(kTerminalInterval);
  }
  (*run)->wait();
  const double elapsed = seconds();

  fmt::print("\n{:>6}  {:>12}  {:>10}  {:>10}  {:>5}  {:>8}  {}\n", "device", "work indices",
             "tiles", "tiles/s", "hits", "accepted", "status");
  uint64_t hits = 0, accepted = 0;
  for (const auto& p : (*run)->progress()) {
    hits += p->hits.load();
    accepted += p->accepted.load();
    if (!p->error.empty()) failures.fetch_add(1);
    fmt::print("{:>6}  {:>12}  {:>10}  {:>10.0f}  {:>5}  {:>8}  {}\n", p->device,
               p->work_done.load(), p->tiles_done.load(), rate(p->tiles_done.load(), elapsed),
               p->hits.load(), p->accepted.load(), p->error.empty() ? "ok" : p->error);
  }
  fmt::print("total     {} hits, {} accepted in {:.2f} s\n", hits, accepted, elapsed);
  for (const auto& p : (*run)->progress()) {
    if (!p->error.empty()) fmt::print(stderr, "tvx mine: device {}: {}\n", p->device, p->error);
  }
  if (o.first_hit) {
    if (!first) return fail("no tile met the target");
    if (!o.first_out.empty()) {
      const std::string header_path = o.first_out + ".header";
      Status saved = write_file(o.first_out, first->proof);
      if (saved) saved = write_file(header_path, header_file_bytes(first->header));
      if (!saved) return fail(saved.error().message());
      fmt::print("saved     {} and {}\n", o.first_out, header_path);
    }
    fmt::print("verdict   status {} ({}), message \"{}\"\n", first->verdict.status,
               status_name(first->verdict.status), first->verdict.message);
    // An accepted first hit does not settle the status: the test below still covers the other hits
    // and the device errors.
    if (!first->verdict.accepted()) return 1;
  }
  // A plain mining run without hits ends with 0, as 0 hits equal 0 accepted, provided no device or
  // save failed.
  return failures.load() == 0 && hits == accepted ? 0 : 1;
}

}  // namespace

// Keeps the small shape and generated matrices that Options starts with. count and seconds stay 0,
// so in mine() it is first_hit that asks for the stop.
int run_demo_mining(const DemoMining& demo) {
  Options o;
  o.pack = demo.pack;
  o.verifier = demo.verifier;
  o.devices = {0};
  o.bits = demo.bits;
  o.config_id = demo.config_id;
  o.cert = demo.cert;
  o.first_hit = true;
  o.first_out = demo.out;
  return mine(o);
}

int run_mine(int argc, char** argv) {
  const std::variant<Options, int> parsed = parse_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  Options o = std::get<Options>(parsed);
  // With --seconds and no count, count stays 0 and the clock asks for the stop. With neither,
  // generated matrices get 4 work indices and caller ones the number of whole tiles, at least 256:
  // gemm has 128 / 2 = 64 tile rows by 256 / 64 = 4 tile columns, so 256.
  if (o.count == 0 && o.seconds == 0) {
    const Shape& s = presets().at(o.shape);
    const uint32_t tiles = ((o.m ? o.m : s.m) / s.rows.size()) * ((o.n ? o.n : s.n) / s.cols.size());
    o.count = o.matrices == "caller" ? std::max<uint32_t>(tiles, 256) : 4;
  }
  return mine(o);
}

}  // namespace tvx::tool
