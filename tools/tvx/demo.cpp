/*
 * Runs the demo from options to verdict. By default the work is handed to run_demo_mining; with
 * --reference or --moe it is done here in sequence: generate the matrices and any routing, search
 * the tiles on the CPU, build and serialize a proof for the hit, save it if asked, and verify the
 * bytes. The one job object passes through search, proof and verification, so its header and
 * configuration must be complete before the miner is prepared. Progress goes to stderr, results to
 * stdout.
 */
#include "demo.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.h"
#include "host/cpu_miner.h"
#include "host/generated_job.h"
#include "host/loaded_verifier.h"
#include "host/proof_builder.h"
#include "host/proof_writer.h"
#include "interrupt.h"
#include "libraries.h"
#include "mine.h"
#include "mining_options.h"
#include "saved_proof.h"
#include "tool_support.h"

namespace tvx::tool {

namespace {

using host::CpuMiner;
using Clock = std::chrono::steady_clock;

// The embedded shape: 64 x 128 tile positions of 8 x 4 cells over 1024 positions each.
constexpr uint32_t kM = 512;
constexpr uint32_t kN = 512;
constexpr uint32_t kK = 1024;
// Divides kK without a remainder, so all 1024 bytes of a row take part in the dot product.
constexpr uint16_t kNoiseRank = 32;
constexpr uint32_t kTileRows = 8;
// 8 rows * 4 columns * 1024 is 32768, the W that the odds of the default targets are given for.
constexpr uint32_t kTileCols = 4;
// The mixture-of-experts shape: 256 tokens, each routed to 2 of 4 experts of 128 B^T rows; the
// worked expert's segment holds about 128 tokens, so about 16 x 32 tile positions.
constexpr uint32_t kMoeM = 256;
constexpr uint32_t kMoeN = 128;
constexpr uint16_t kMoeExperts = 4;
// 256 tokens * 2 choices / 4 experts is the average of 128 tokens an expert; 128 / 8 tile rows and
// 128 / 4 tile columns give the 16 x 32 positions.
constexpr uint16_t kMoeTopK = 2;
constexpr uint16_t kMoeExpert = 1;
// About one tile in 2^11 meets it at W = 32768.
constexpr uint32_t kDefaultBits = 0x1d3fffff;
// About one in 32, for the few hundred tiles of one expert.
constexpr uint32_t kMoeDefaultBits = 0x1e0fffff;
constexpr uint64_t kBatchTiles = 256;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The initial values are those without --moe; parse_options settles bits and cert once all flags
// are known.
struct Options {
  uint32_t bits = kDefaultBits;  // kMoeDefaultBits by default with --moe
  uint32_t seed = 0;
  uint32_t cert = 1;  // 2 by default with --moe
  std::string out;
  std::string verifier;
  std::string pack;
  bool moe = false;
  bool reference = false;
  // Tells a default target from the same value given on the command line, which the pack path
  // treats differently.
  bool bits_given = false;
};

// Options, or the exit status after printing help or what is wrong.
std::variant<Options, int> parse_options(int argc, char** argv) {
  Options o;
  CLI::App app(
      "Mines generated matrices through the mining pack on the CPU device until a tile meets an "
      "easy target, proves it on the host and verifies it through libtvx_proof_verify.so. "
      "--reference (implied by --moe) searches with the host's CPU reference miner instead.",
      "tvx demo");
  // The option pointers are kept to ask after parsing whether the user gave a value. The defaults
  // depend on --moe, which may stand anywhere on the command line.
  CLI::Option* bits = add_bits_option(
      app, o.bits,
      fmt::format("through the pack the small preset's; {:#x} with --reference, {:#x} with --moe",
                  kDefaultBits, kMoeDefaultBits));
  add_u32_option(app, "--seed", o.seed, 10, "configuration id of the generated matrices")
      ->default_str("0");
  CLI::Option* cert =
      add_cert_option(app, o.cert, "certificate version, 1 to 3", "1, 2 with --moe");
  app.add_option("--out", o.out, "also save the proof in FILE, its header record in "
                                 "FILE.header and its certificate version in FILE.cert")
      ->type_name("FILE");
  add_library_options(app, o.pack, o.verifier);
  app.add_flag("--reference", o.reference, "search with the CPU reference miner, not the pack");
  app.add_flag("--moe", o.moe,
               "mixture-of-experts work: 4 experts, each token routed to 2, a tile of expert 1");
  if (const std::optional<int> done = parse_command(app, argc, argv)) return *done;
  // Only an explicit 1 is refused. Without --cert the field still holds its initial 1 here and
  // becomes 2 further down.
  if (o.moe && cert->count() != 0 && o.cert == 1) {
    fmt::print(stderr,
               "--cert 1 --moe: mixture-of-experts proofs need certificate version 2 or 3\n");
    return 2;
  }
  // The reference search is the one that handles mixture-of-experts work, so --moe switches it on.
  o.reference = o.reference || o.moe;
  o.bits_given = bits->count() != 0;
  // The plain shape has 64 * 128 = 8192 tiles, so one hit in 2^11 leaves about 4 to find. With
  // --moe, about 16 * 32 = 512 tiles at one in 32 leave about 16.
  if (bits->count() == 0) o.bits = o.moe ? kMoeDefaultBits : kDefaultBits;
  if (cert->count() == 0) o.cert = o.moe ? 2 : 1;
  if (!o.out.empty()) {
    const std::filesystem::path dir = std::filesystem::path(o.out).parent_path();
    std::error_code ec;
    // Checked before the search, so a mistyped directory does not cost a mined proof. A bare file
    // name has an empty parent and passes; for runs/p.bin the directory runs must exist. The
    // error_code overload reports a failed lookup as false instead of throwing.
    if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
      fmt::print(stderr, "tvx demo: --out {}: the directory {} does not exist\n", o.out,
                 dir.string());
      return 2;
    }
  }
  return o;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// For failures after the options were accepted, which give 1 where bad options give 2.
int fail(const Error& error) {
  fmt::print(stderr, "tvx demo: {}\n", error.message());
  return 1;
}

// Prints "searching: N of T tiles, R tiles/s" on stderr: over itself on a terminal, otherwise
// once at the end.
class ProgressLine {
 public:
  ProgressLine(uint64_t total, Clock::time_point start)
      : total_(total), start_(start), terminal_(isatty(STDERR_FILENO) != 0) {}

  void update(uint64_t searched) {
    const Clock::time_point now = Clock::now();
    // The first update is shown at once and later ones at most every kProgressInterval. When
    // stderr is not a terminal nothing is printed here, which leaves the single line from
    // finish().
    if (!terminal_ || (shown_ && now - last_ < kProgressInterval)) return;
    last_ = now;
    show(searched);
    // The blank wipes the character left over when the line gets one digit shorter, as when the
    // rate drops from 1000 to 999.
    fmt::print(stderr, " ");
    std::fflush(stderr);
  }

  void finish(uint64_t searched) {
    show(searched);
    fmt::print(stderr, "\n");
  }

 private:
  void show(uint64_t searched) {
    shown_ = true;
    // The floor of 1e-9 s keeps the division defined when no measurable time has passed.
    const double rate = searched / std::max(seconds_since(start_), 1e-9);
    fmt::print(stderr, "{}searching: {} of {} tiles, {:.0f} tiles/s", terminal_ ? "\r" : "",
               searched, total_, rate);
  }

  uint64_t total_;
  Clock::time_point start_;
  bool terminal_;
  Clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace

int run_demo(int argc, char** argv) {
  const std::variant<Options, int> parsed = parse_options(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Options* options = &std::get<Options>(parsed);
  // A target of 0 stands for "not given" and leaves the choice to run_demo_mining. Everything
  // below this branch is the reference path.
  if (!options->reference) {
    return run_demo_mining({.pack = options->pack, .verifier = options->verifier,
                            .out = options->out, .bits = options->bits_given ? options->bits : 0,
                            .config_id = options->seed, .cert = options->cert});
  }

  // Installed before the search, whose stop callback asks for the signal.
  catch_interrupts();
  const uint32_t m = options->moe ? kMoeM : kM;
  const uint32_t n = options->moe ? kMoeN : kN;
  // Counts the blocks of n rows that B^T needs: 1 * 512 rows for the plain shape and 4 * 128 = 512
  // with --moe.
  const uint16_t experts = options->moe ? kMoeExperts : 1;
  const MiningConfig config{.rows_pattern = host::contiguous_pattern(kTileRows),
                            .cols_pattern = host::contiguous_pattern(kTileCols),
                            .k = kK,
                            .noise_rank = kNoiseRank,
                            .moe = std::nullopt};
  host::GeneratedJob generated = host::generated_job(
      example_header(options->bits), config, m, n, n * experts, options->seed, 0);
  host::Job& job = generated.job;
  // Declared outside the branch so that the tables given to job.moe stay in place until the
  // function returns.
  host::GeneratedRouting routing;
  if (options->moe) {
    Result<host::GeneratedRouting> generated =
        host::generated_routing(options->seed, m, kMoeExperts, kMoeTopK);
    if (!generated) return fail(generated.error());
    routing = std::move(*generated);
    // The configuration was passed to the generator without experts, so they are added to the
    // job's own copy, before the miner is prepared from it.
    job.config.moe = MoEConfig{.e = kMoeExperts, .top_k = kMoeTopK};
    job.moe = host::MoeRouting{
        .table = routing.table, .end_offsets = routing.end_offsets, .expert = kMoeExpert};
    fmt::print("shape     m={} n={} e={} top_k={} k={} noise_rank={} tile {}x{}\n", m, n,
               kMoeExperts, kMoeTopK, kK, kNoiseRank, kTileRows, kTileCols);
    fmt::print("routing   generated: seed {}, expert {} holds {} tokens\n", options->seed,
               kMoeExpert, host::tile_row_space(job));
  } else {
    fmt::print("shape     m={} n={} k={} noise_rank={} tile {}x{}\n", m, n, kK, kNoiseRank,
               kTileRows, kTileCols);
  }
  fmt::print("matrices  generated: config_id {}, work index 0\n", options->seed);
  fmt::print("target    bits 0x{:08x}, certificate version {}\n", options->bits, options->cert);

  Result<CpuMiner> miner = CpuMiner::prepare(job, options->cert);
  if (!miner) return fail(miner.error());

  const Clock::time_point start = Clock::now();
  ProgressLine progress(miner->tile_count(), start);
  const host::SearchResult result =
      miner->search({.batch_tiles = kBatchTiles,
                     .progress = [&](uint64_t n) { progress.update(n); },
                     .stop = [] { return interrupt_signal() != 0; }});
  const double search_seconds = seconds_since(start);
  // Ends the progress line with a newline before the results are printed, so the two do not run
  // together on a terminal.
  progress.finish(result.tiles_searched);
  const double rate = result.tiles_searched / std::max(search_seconds, 1e-9);
  if (const int signal = interrupt_signal(); signal != 0) {
    fmt::print("search    {} tiles searched, none met the target ({:.0f} tiles/s)\n",
               result.tiles_searched, rate);
    fmt::print("stopped   by {}\n", signal_name(signal));
    return interrupted_status(signal);
  }
  // The search went through the tiles without a hit. Another --seed gives other matrices, and an
  // easier --bits raises the odds.
  if (!result.found) {
    fmt::print("search    no tile of {} meets the target ({:.0f} tiles/s)\n", result.tiles_searched,
               rate);
    return 1;
  }
  const host::MinedTile& hit = *result.found;
  fmt::print("found     tile t_rows={} t_cols={} after {} tiles in {:.3f} s ({:.0f} tiles/s)\n",
             hit.tile.t_rows, hit.tile.t_cols, result.tiles_searched, search_seconds, rate);
  fmt::print("jackpot   {}\n", hex(hit.jackpot_value));

  // Built from the same job that was searched, since the tile's origins mean nothing for other
  // matrices or routing.
  Result<PlainProof> proof = host::build_plain_proof(job, hit.tile);
  if (!proof) return fail(proof.error());
  Result<std::vector<uint8_t>> bytes =
      host::write_plain_proof(*proof, host::ProofLayout::kCurrent);
  if (!bytes) return fail(bytes.error());
  fmt::print("proof     {} bytes ({} A chunks, {} B^T chunks", bytes->size(),
             proof->a_proof.merkle_proof.leaves.size(), proof->bt_proof.merkle_proof.leaves.size());
  if (proof->moe) fmt::print(", {} routing chunks", proof->moe->routing_proof.leaves.size());
  fmt::print(")\n");
  if (!options->out.empty()) {
    // Saved before verification, so a proof that the verifier rejects is still on disk to look at.
    // The header and certificate version go along because verify() takes them too.
    if (Status saved = save_proof(options->out, *bytes, job.header, options->cert); !saved) {
      return fail(saved.error());
    }
    fmt::print("saved     {} with {}.header and {}.cert\n", options->out, options->out,
               options->out);
  }

  std::string library;
  // Loaded only now, so searching and saving do not depend on the library being found.
  Result<host::LoadedVerifier> verifier = load_verifier(options->verifier, library);
  if (!verifier) return fail(verifier.error());
  const Clock::time_point verify_start = Clock::now();
  // Checks the serialized bytes, not the PlainProof, so the writer is exercised as well. The
  // certificate version must be the one the miner was prepared with.
  const host::Verdict verdict = verifier->verify(job.header, *bytes, options->cert);
  // Covers the verify call alone; loading the library comes before the clock starts.
  const double verify_ms = 1e3 * seconds_since(verify_start);
  fmt::print("verifier  {}\n", library);
  fmt::print("verdict   status {} ({}), message \"{}\", {:.3f} ms\n", verdict.status,
             status_name(verdict.status), verdict.message, verify_ms);
  // A rejected proof gives 1, the same status as a failed step or a search without a hit.
  return verdict.accepted() ? 0 : 1;
}

}  // namespace tvx::tool
