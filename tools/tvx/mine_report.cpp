/*
 * Writes the output of a mining run: human lines, JSON events on standard output when asked for,
 * and a copy of the human lines in the log. line, hit, progress and summary each take mutex_ once
 * and call helpers that expect it to be held, so a hit cannot land in the middle of a progress
 * block. On a terminal that block is redrawn in place, with shown_lines_ holding its height.
 * Counts come from the devices' counters, rates from one RateMeter per device and a last one for
 * the total.
 */
#include "mine_report.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "tool_support.h"

namespace tvx::tool {

namespace {

using nlohmann::json;

// progress may be called far more often; the log, JSON stats and a standard error that is no
// terminal get lines only this often.
constexpr auto kPlainInterval = std::chrono::seconds(2);
constexpr std::chrono::seconds kShortWindow(10), kLongWindow(60);

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  // gmtime_r fills this local buffer, where gmtime would use a static one shared between threads.
  std::tm utc{};
  gmtime_r(&now, &utc);
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utc);
}

void emit(const json& event) {
  // An indent of -1 keeps the event on one line. The replace handler swaps invalid UTF-8, say in
  // an error message, for U+FFFD, where the default would throw. The flush lets a reader on a pipe
  // see each event at once.
  fmt::print(stdout, "{}\n", event.dump(-1, ' ', false, json::error_handler_t::replace));
  std::fflush(stdout);
}

struct Counts {
  uint64_t work = 0, tiles = 0, hits = 0, accepted = 0, recovered = 0;
  int restarts = 0;
};

// The counters are loaded one after another, so a copy taken while the device works can mix
// slightly different moments.
Counts counts(const host::DeviceProgress& p) {
  return {p.work_done.load(), p.tiles_done.load(), p.hits.load(), p.accepted.load(),
          p.recovered.load(), p.restarts.load()};
}

Counts total(const host::MiningRun& run) {
  Counts t;
  for (const auto& p : run.progress()) {
    const Counts c = counts(*p);
    t.work += c.work;
    t.tiles += c.tiles;
    t.hits += c.hits;
    t.accepted += c.accepted;
    t.recovered += c.recovered;
    t.restarts += c.restarts;
  }
  return t;
}

std::string rates_text(const RateMeter& m) {
  return fmt::format("{:.0f} tiles/s (10 s), {:.0f} (60 s), {:.0f} (all)", m.over(kShortWindow),
                     m.over(kLongWindow), m.since_start());
}

json rates_json(const RateMeter& m) {
  return {{"rate_10s", m.over(kShortWindow)},
          {"rate_60s", m.over(kLongWindow)},
          {"rate_all", m.since_start()}};
}

json counts_json(const Counts& c) {
  return {{"work_indices", c.work}, {"tiles", c.tiles},         {"hits", c.hits},
          {"accepted", c.accepted}, {"recovered", c.recovered}, {"restarts", c.restarts}};
}

}  // namespace

MineReport::MineReport(bool json, std::FILE* log, Clock::time_point start)
    : json_(json),
      log_(log),
      human_out_(json ? stderr : stdout),
      terminal_(isatty(STDERR_FILENO) != 0),
      start_(start),
      last_plain_(start) {}

void MineReport::erase_progress() {
  // With 3 lines shown, the first code moves the cursor up 3 lines to column one and the second
  // clears from there to the end of the screen.
  if (terminal_ && shown_lines_ != 0) fmt::print(stderr, "\x1b[{}F\x1b[J", shown_lines_);
  shown_lines_ = 0;
}

// Expects mutex_ to be held. The progress block is erased first, so the text takes its place and
// the next progress call draws a new block below it.
void MineReport::human(const std::string& text) {
  erase_progress();
  fmt::print(human_out_, "{}\n", text);
  std::fflush(human_out_);
  if (log_ != nullptr) {
    fmt::print(log_, "{}\n", text);
    std::fflush(log_);
  }
}

void MineReport::line(const std::string& text) {
  const std::lock_guard lock(mutex_);
  human(text);
}

void MineReport::hit(const host::ProvedHit& hit, const std::string& file,
                     const std::string& note) {
  const std::lock_guard lock(mutex_);
  human(fmt::format("hit       device {} header {} work index {} tile ({}, {}): {} bytes, {} "
                    "\"{}\"{}{}",
                    hit.device, hit.header_number, hit.work_index, hit.tile.t_rows,
                    hit.tile.t_cols, hit.proof.size(), status_name(hit.verdict.status),
                    hit.verdict.message, hit.recovered ? ", recovered" : "", note));
  if (!json_) return;
  // In these braces a list of pairs that start with a string becomes an object, while the two
  // numbers of "tile" become an array.
  emit({{"event", "hit"},
        {"time", utc_now()},
        {"device", hit.device},
        {"header", hit.header_number},
        {"header_record", hex(header_file_bytes(hit.header))},
        {"work_index", hit.work_index},
        {"tile", {hit.tile.t_rows, hit.tile.t_cols}},
        {"bytes", hit.proof.size()},
        {"verdict", status_name(hit.verdict.status)},
        {"status", hit.verdict.status},
        {"message", hit.verdict.message},
        {"recovered", hit.recovered},
        {"file", file.empty() ? json(nullptr) : json(file)}});
}

std::string MineReport::device_status(const host::DeviceProgress& p) const {
  const std::string error = p.error();
  const int restarts = p.restarts.load();
  // A failed device shows just its error, ahead of the other states. One that recovered shows
  // "mining after 1 restart (last failure: ...)" while it runs and "ok after 1 restart" once
  // finished.
  if (p.failed()) return error;
  const std::string after =
      restarts == 0 ? "" : fmt::format(" after {} restart{}", restarts, restarts == 1 ? "" : "s");
  if (p.finished.load()) return "ok" + after;
  if (!error.empty()) return fmt::format("mining{} (last failure: {})", after, error);
  return "mining";
}

void MineReport::progress(const host::MiningRun& run, bool final) {
  const std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  const auto& devices = run.progress();
  // Made on the first call, when the number of devices is known: 2 devices give 3 meters, the last
  // for the total. The list of devices must keep its size and order from then on.
  if (meters_.empty()) meters_.assign(devices.size() + 1, RateMeter(start_));
  // Sampled on each call, also when nothing is printed, so that the 10 and 60 second windows have
  // recent points.
  for (std::size_t i = 0; i < devices.size(); ++i) meters_[i].sample(now, devices[i]->tiles_done);
  const Counts sum = total(run);
  meters_.back().sample(now, sum.tiles);

  std::vector<std::string> lines;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const host::DeviceProgress& p = *devices[i];
    const Counts c = counts(p);
    lines.push_back(fmt::format("device {}: {}; {} work indices, {} hits, {} accepted; {}",
                                p.device, rates_text(meters_[i]), c.work, c.hits, c.accepted,
                                device_status(p)));
  }
  lines.push_back(fmt::format("total: {}; {} hits, {} accepted", rates_text(meters_.back()),
                              sum.hits, sum.accepted));

  // The final call prints even inside the interval, so the log and the JSON stats end with the
  // last numbers.
  const bool interval = final || now - last_plain_ >= kPlainInterval;
  if (terminal_) {
    // Goes back to the top of the block, then clears and rewrites line by line. The block has one
    // line per device and one for the total each time, so no old line is left below it.
    if (shown_lines_ != 0) fmt::print(stderr, "\x1b[{}F", shown_lines_);
    for (const std::string& l : lines) fmt::print(stderr, "\x1b[2K{}\n", l);
    shown_lines_ = int(lines.size());
    std::fflush(stderr);
  }
  if (!interval) return;
  last_plain_ = now;
  const std::string stamp = utc_now();
  for (const std::string& l : lines) {
    if (!terminal_) fmt::print(stderr, "{} {}\n", stamp, l);
    if (log_ != nullptr) fmt::print(log_, "{} {}\n", stamp, l);
  }
  if (log_ != nullptr) std::fflush(log_);
  if (!json_) return;
  json rows = json::array();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Loaded again, so these counts can be a little ahead of the lines printed above and of the
    // total.
    json row = counts_json(counts(*devices[i]));
    row.update(rates_json(meters_[i]));
    row["device"] = devices[i]->device;
    row["status"] = device_status(*devices[i]);
    rows.push_back(row);
  }
  json all = counts_json(sum);
  all.update(rates_json(meters_.back()));
  emit({{"event", "stats"}, {"time", stamp}, {"devices", rows}, {"total", all}});
}

void MineReport::summary(const host::MiningRun& run, const Summary& s) {
  const std::lock_guard lock(mutex_);
  // The empty line also erases the live progress block, so the table starts on a clean screen
  // area.
  human("");
  human(fmt::format("{:>6}  {:>12}  {:>10}  {:>10}  {:>5}  {:>8}  {:>9}  {}", "device",
                    "work indices", "tiles", "tiles/s", "hits", "accepted", "recovered",
                    "status"));
  json rows = json::array();
  for (const auto& p : run.progress()) {
    const Counts c = counts(*p);
    // The lower bound avoids a division by zero in a run with no measurable time; 500 tiles in 2
    // seconds give 250.
    const double rate = c.tiles / std::max(s.seconds, 1e-9);
    human(fmt::format("{:>6}  {:>12}  {:>10}  {:>10.0f}  {:>5}  {:>8}  {:>9}  {}", p->device,
                      c.work, c.tiles, rate, c.hits, c.accepted, c.recovered, device_status(*p)));
    json row = counts_json(c);
    row["device"] = p->device;
    row["rate_all"] = rate;
    row["status"] = device_status(*p);
    // A separate flag, because status is free text and can be any error message.
    row["failed"] = p->failed();
    rows.push_back(row);
  }
  const Counts sum = total(run);
  human(fmt::format("total     {} hits, {} accepted, {} recovered in {:.2f} s", sum.hits,
                    sum.accepted, sum.recovered, s.seconds));
  if (s.sticky_fault) {
    human(fmt::format("stopped   {}: the device's runtime is lost until the process ends",
                      *s.sticky_fault));
  }
  if (s.interrupted_by != nullptr) human(fmt::format("stopped   by {}", s.interrupted_by));
  if (!json_) return;
  // interrupted_by is a null pointer when no signal came, and a string cannot be built from that,
  // so it is turned into a JSON null explicitly.
  emit({{"event", "summary"},
        {"time", utc_now()},
        {"seconds", s.seconds},
        {"hits", sum.hits},
        {"accepted", sum.accepted},
        {"recovered", sum.recovered},
        {"devices", rows},
        {"sticky_fault", s.sticky_fault ? json(*s.sticky_fault) : json(nullptr)},
        {"interrupted_by", s.interrupted_by ? json(s.interrupted_by) : json(nullptr)},
        {"exit_status", s.exit_status}});
}

}  // namespace tvx::tool
