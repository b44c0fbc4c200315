/*
 * Takes a mining run from its options to its exit status, for both tvx mine and tvx demo, which
 * differ in how they fill Options. mine makes its checks first, each refusal ending with 2, then
 * starts a host::MiningRun and polls it until it has finished. Proved hits come in through a
 * callback that saves and reports them and shares the first hit and a few atomics with the polling
 * code. Afterwards the device results, a sticky fault and a signal are folded into one status.
 * catch_interrupts has to come before mine, or a signal would end the process without a summary.
 */
#include "mine.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "command_line.h"
#include "host/mining_admission.h"
#include "host/mining_host.h"
#include "interrupt.h"
#include "libraries.h"
#include "mine_report.h"
#include "mining_devices.h"
#include "mining_options.h"
#include "mining_rules.h"
#include "saved_proof.h"
#include "shapes.h"
#include "tool_support.h"

namespace tvx::tool {

namespace {

using Clock = std::chrono::steady_clock;
// Also the longest sleep before a deadline or a signal is noticed.
constexpr auto kTick = std::chrono::milliseconds(200);
// One past the last 32-bit work index, held in 64 bits because it would wrap to 0 in 32.
constexpr uint64_t kWorkIndices = uint64_t(UINT32_MAX) + 1;
// Exit status of a run stopped by a fault the device's runtime keeps: a supervisor restarts it.
constexpr int kStickyFaultStatus = 3;

// Zero stands for "not given" in the sizes, bits, count and seconds, so mine can tell a default
// from a choice. That is why the size and count options refuse an explicit 0.
struct Options {
  std::string command = "tvx mine";  // the name errors go under
  std::string pack, verifier, out;
  std::vector<uint32_t> devices;
  std::string shape = "small";
  uint32_t m = 0, n = 0, k = 0, rank = 0;  // 0: the shape's
  std::string matrices = "generated";
  uint32_t bits = 0, config_id = 0, cert = 3;
  uint32_t first = 0, count = 0;
  double seconds = 0;
  bool json = false;
  std::string log_file;
  bool first_hit = false;  // stop at the first hit and end with its verdict (tvx demo)
  std::string first_out;   // with first_hit: the file for its proof (and its sidecars)
};

// Gives either the options to run with or the exit status to end with, as after --help or a bad
// option.
std::variant<Options, int> parse_options(int argc, char** argv) {
  Options o;
  CLI::App app("Mines through the pack on each device, proves every hit on the host and has "
               "the verifier judge it.",
               "tvx mine");
  app.set_config("--config", "", "read options from this TOML file; the command line wins")
      ->type_name("FILE");
  add_library_options(app, o.pack, o.verifier);
  app.add_option("--device", o.devices, "devices to mine on: --device 0,1 or --device 0 --device 1")
      ->type_name("N")
      ->delimiter(',')
      ->default_str("all");
  app.add_option("--shape", o.shape, "small (8x4 tile), 16x16 or gemm (2x64 tile, caller matrices)")
      ->check(CLI::IsMember({"small", "16x16", "gemm"}))
      ->default_str("small");
  add_u32_option(app, "--m", o.m, 10, "rows of A (overrides the shape's)", Zero::kRefused);
  add_u32_option(app, "--n", o.n, 10, "columns of B (overrides the shape's)", Zero::kRefused);
  add_u32_option(app, "--k", o.k, 10, "row length (overrides the shape's)", Zero::kRefused);
  add_u32_option(app, "--rank", o.rank, 10, "noise rank (overrides the shape's)", Zero::kRefused);
  app.add_option("--matrices", o.matrices,
                 "generated: a pair per work index; caller: one pair, a tile per work index, "
                 "the header changed when its tiles are used")
      ->check(CLI::IsMember({"generated", "caller"}))
      ->default_str("generated; caller for the gemm shape");
  add_bits_option(app, o.bits, "an easy one for the shape");
  add_u32_option(app, "--config-id", o.config_id, 10, "configuration id")->default_str("0");
  add_cert_option(app, o.cert, "certificate version, 1 to 3", "3");
  add_u32_option(app, "--first", o.first, 10, "first work index")->default_str("0");
  add_u32_option(app, "--count", o.count, 10, "work indices to mine", Zero::kRefused)
      ->default_str("4 generated pairs, or every tile of one header with caller matrices");
  add_seconds_option(app, "--seconds", o.seconds, "mine for this long instead of a work count");
  app.add_option("--out", o.out, "save each proof with its header record and certificate version")
      ->type_name("DIR");
  app.add_flag("--json", o.json,
               "events as JSON lines on standard output, the human lines on standard error");
  app.add_option("--log-file", o.log_file, "also write the human lines to this file")
      ->type_name("FILE");
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  // The gemm default applies only when --matrices was not given; an explicit "generated" is kept.
  if (o.shape == "gemm" && app.count("--matrices") == 0) o.matrices = "caller";
  // The sum is taken in 64 bits so that it cannot wrap. --first 4294967295 with --count 1 reaches
  // exactly the limit and passes, with --count 2 it is refused. A count not given is 0 and is
  // taken as 1 here, which fits after any 32-bit first.
  if (uint64_t(o.first) + std::max<uint64_t>(o.count, 1) > kWorkIndices) {
    fmt::print(stderr, "--first {} --count {}: the range passes the last work index, {}\n",
               o.first, o.count, UINT32_MAX);
    return 2;
  }
  return o;
}

// What stops the tool before anything is mined: its options, a library, a device or a
// configuration it refuses. Exit status 2.
int refuse(const Options& o, const std::string& what) {
  fmt::print(stderr, "{}: {}\n", o.command, what);
  return 2;
}

// Each size the user gave wins over the shape's, while the tile's row and column offsets come from
// the shape in any case. The rank is narrowed to 16 bits here, so the caller must have checked its
// range.
host::MiningWork work_of(const Options& o, const Shape& shape) {
  const bool caller = o.matrices == "caller";
  return {.header = example_header(o.bits ? o.bits : shape.bits), .m = o.m ? o.m : shape.m,
          .n = o.n ? o.n : shape.n, .k = o.k ? o.k : shape.k,
          .noise_rank = uint16_t(o.rank ? o.rank : shape.rank), .row_offsets = shape.rows,
          .col_offsets = shape.cols,
          .mode = caller ? host::MatrixMode::kCaller : host::MatrixMode::kGenerated,
          .config_id = o.config_id, .cert_version = o.cert, .first = o.first, .count = o.count};
}

// Where a proof is saved: unique by header and tile (and pair).
std::string proof_file(const std::string& dir, const host::ProvedHit& hit) {
  return fmt::format("{}/device{}-header{}-work{}-tile{}-{}.proof", dir, hit.device,
                     hit.header_number, hit.work_index, hit.tile.t_rows, hit.tile.t_cols);
}

int mine(Options o) {
  const Shape& shape = presets().at(o.shape);
  // Has to precede work_of, whose cast would turn 65537 into a rank of 1.
  if (o.rank > UINT16_MAX) return refuse(o, fmt::format("--rank {}: too large", o.rank));
  host::MiningWork work = work_of(o, shape);
  // With a time limit or first_hit the count stays 0 and the stop conditions of the loop below
  // take its place.
  if (work.count == 0 && o.seconds == 0 && !o.first_hit) {
    // Every tile of one header once with caller matrices, four pairs otherwise.
    const uint64_t tiles = uint64_t(work.m / shape.rows.size()) * (work.n / shape.cols.size());
    // With 8 row offsets and 4 column offsets, m = n = 64 gives 8 * 16 = 128 tiles. A matrix
    // smaller than the tile gives 0, which is raised to 1 because 0 means that no count was given.
    work.count = work.mode == host::MatrixMode::kCaller ? std::max<uint64_t>(tiles, 1) : 4;
  }
  // Needs neither library nor device, so a configuration the rules refuse is reported before
  // anything is loaded.
  if (Status s = check_mining_rules(work); !s) {
    return refuse(o, fmt::format("the verifier's rules refuse the configuration: {}",
                                 s.error().message()));
  }

  std::string pack_path, verifier_path;
  // The pack and the verifier are declared before the run that is started on them, so they are
  // destroyed after it.
  Result<host::MiningPack> pack = load_pack(o.pack, pack_path);
  if (!pack) return refuse(o, pack.error().message());
  Result<host::LoadedVerifier> verifier = load_verifier(o.verifier, verifier_path);
  if (!verifier) return refuse(o, verifier.error().message());
  Result<std::vector<uint32_t>> devices = mining_devices(*pack, o.devices);
  if (!devices) return refuse(o, devices.error().message());
  if (Status s = host::check_host_memory(work, uint32_t(devices->size())); !s) {
    return refuse(o, s.error().message());
  }
  // Made before mining starts, so an unusable directory is refused now and not found out at the
  // first hit. A directory that exists already is no error.
  if (!o.out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.out, ec);
    if (ec) return refuse(o, fmt::format("--out {}: {}", o.out, ec.message()));
  }
  // Unlike the directory of --out in tvx mine, this one is not created. An empty parent path means
  // the current directory and needs no check.
  if (!o.first_out.empty()) {
    const std::filesystem::path dir = std::filesystem::path(o.first_out).parent_path();
    std::error_code ec;
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
      return refuse(o, fmt::format("--out {}: the directory {} does not exist", o.first_out,
                                   dir.string()));
    }
  }
  // Closes the log on each way out of the function; the deleter is not called while the pointer is
  // null. Opening with "a" keeps the lines of earlier runs.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(nullptr, std::fclose);
  if (!o.log_file.empty()) {
    log.reset(std::fopen(o.log_file.c_str(), "a"));
    if (!log) return refuse(o, fmt::format("--log-file {}: cannot open it", o.log_file));
  }
  if (Status s = host::check_sessions(*pack, work, *devices); !s) {
    return refuse(o, s.error().message());
  }

  const Clock::time_point start = Clock::now();
  // The report borrows the log pointer, so log must be declared first and so outlive it.
  MineReport report(o.json, log.get(), start);
  report.line(fmt::format("pack      {}", pack_path));
  report.line(fmt::format("verifier  {}", verifier_path));
  report.line(fmt::format("shape     {}: m={} n={} k={} noise_rank={} tile {}x{}, {} matrices",
                          o.shape, work.m, work.n, work.k, work.noise_rank,
                          shape.rows.size(), shape.cols.size(), o.matrices));
  report.line(fmt::format("target    bits 0x{:08x}, certificate version {}, config_id {}",
                          work.header.bits, o.cert, o.config_id));

  // State shared between the hit callback and this function: the mutex guards first, the others
  // are atomics. The callback captures them by reference, so they must live until the run has
  // ended.
  std::mutex first_lock;
  std::optional<host::ProvedHit> first;
  std::atomic<bool> any_hit{false};
  std::atomic<int> failed_saves{0};
  std::atomic<host::MiningRun*> running{nullptr};
  // A failed save does not stop the run. It is counted, which makes the status 1, and file is
  // emptied so that the report names no file.
  host::HitSink on_hit = [&](const host::ProvedHit& hit) {
    std::string file, note;
    if (!o.out.empty()) {
      file = proof_file(o.out, hit);
      if (Status saved = save_proof(file, hit.proof, hit.header, o.cert); !saved) {
        failed_saves.fetch_add(1);
        note = fmt::format(", not saved: {}", saved.error().message());
        file.clear();
      } else {
        note = fmt::format(", saved {}", file);
      }
    }
    report.hit(hit, file, note);
    const std::lock_guard lock(first_lock);
    // Later hits are still saved and reported, but only the first one kept here decides the demo's
    // verdict.
    if (!first) first = hit;
    any_hit.store(true);
    // The demo stops at its first hit, not at the main loop's next look.
    if (host::MiningRun* r = running.load(); r != nullptr && o.first_hit) r->stop();
  };

  Result<std::unique_ptr<host::MiningRun>> run =
      host::MiningRun::start(*pack, *verifier, work, *devices, on_hit);
  if (!run) return refuse(o, run.error().message());
  // Until this store the callback finds a null pointer and cannot stop the run. A hit that comes
  // that early still sets any_hit, which the loop below checks.
  running.store(run->get());
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  for (;;) {
    // Read before the counters are reported, so the pass that sees the end also prints the final
    // numbers. Read afterwards, the last tiles and hits could go unreported.
    const bool done = (*run)->finished();
    // Once one of these holds it holds on each later pass, so stop is called again every tick
    // until the run has finished. Stopping does not leave the loop: progress goes on while the run
    // winds down.
    if ((o.seconds > 0 && seconds() >= o.seconds) || (o.first_hit && any_hit.load()) ||
        interrupt_signal() != 0) {
      (*run)->stop();
    }
    report.progress(**run, done);
    if (done) break;
    std::this_thread::sleep_for(kTick);
  }
  (*run)->wait();

  // Read after wait. A device with 5 hits of which 4 were accepted fails the run, even if the
  // device itself reported no error.
  bool failed = failed_saves.load() != 0;
  for (const auto& p : (*run)->progress()) {
    failed = failed || p->failed() || p->hits.load() != p->accepted.load();
  }
  const std::optional<std::string> sticky = (*run)->sticky_fault();
  const int signal = interrupt_signal();
  // Later lines override earlier ones: a failed device gives 1, a sticky fault turns that into 3,
  // and a SIGINT turns either into 130.
  int status = failed ? 1 : 0;
  if (o.first_hit && (!first || !first->verdict.accepted())) status = 1;
  if (sticky) status = kStickyFaultStatus;
  if (signal != 0) status = interrupted_status(signal);
  report.summary(**run, {.seconds = seconds(), .exit_status = status, .sticky_fault = sticky,
                         .interrupted_by = signal != 0 ? signal_name(signal) : nullptr});
  for (const auto& p : (*run)->progress()) {
    if (p->failed()) fmt::print(stderr, "{}: device {}: {}\n", o.command, p->device, p->error());
  }
  if (o.first_hit) {
    // After a signal its status is returned without the message, since the search was cut short
    // and not exhausted.
    if (!first) {
      if (signal == 0) fmt::print(stderr, "{}: no tile met the target\n", o.command);
      return status == 0 ? 1 : status;
    }
    // A proof that cannot be saved ends with 1, whatever status was worked out above.
    if (!o.first_out.empty()) {
      if (Status saved = save_proof(o.first_out, first->proof, first->header, o.cert); !saved) {
        fmt::print(stderr, "{}: {}\n", o.command, saved.error().message());
        return 1;
      }
      report.line(fmt::format("saved     {} with {}.header and {}.cert", o.first_out,
                              o.first_out, o.first_out));
    }
    report.line(fmt::format("verdict   status {} ({}), message \"{}\"", first->verdict.status,
                            status_name(first->verdict.status), first->verdict.message));
  }
  return status;
}

}  // namespace

int run_demo_mining(const DemoMining& demo) {
  // What is not set here keeps its default: the small shape, generated matrices, no count and no
  // time limit. first_hit is therefore what ends the run early.
  Options o;
  o.command = "tvx demo";
  o.pack = demo.pack;
  o.verifier = demo.verifier;
  o.devices = {0};
  o.bits = demo.bits;
  o.config_id = demo.config_id;
  o.cert = demo.cert;
  o.first_hit = true;
  o.first_out = demo.out;
  catch_interrupts();
  return mine(o);
}

int run_mine(int argc, char** argv) {
  std::variant<Options, int> parsed = parse_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  // Installed after parsing, so a signal during option handling still ends the process in the
  // usual way.
  catch_interrupts();
  return mine(std::get<Options>(std::move(parsed)));
}

}  // namespace tvx::tool
