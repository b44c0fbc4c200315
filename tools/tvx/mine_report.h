#pragma once
// What tvx mine tells: human lines (on standard output, or on standard error with --json, and
// in the --log-file), the progress of each device and their total (rewritten in place on a
// terminal, otherwise a line per interval with a UTC time stamp), and with --json the same
// events as JSON lines on standard output: a "hit" per proof, "stats" per interval and a
// "summary" at the end.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/mining_host.h"
#include "rate_meter.h"

namespace tvx::tool {

class MineReport {
 public:
  using Clock = std::chrono::steady_clock;

  // `log` may be null; it is not closed here.
  MineReport(bool json, std::FILE* log, Clock::time_point start);

  // A human line (no newline).
  void line(const std::string& text);
  // A proved hit; `file` is where it was saved (empty when it was not), `note` what happened
  // to the save.
  void hit(const host::ProvedHit& hit, const std::string& file, const std::string& note);
  // The devices' progress, when an interval has passed (always with `final`).
  void progress(const host::MiningRun& run, bool final);

  struct Summary {
    double seconds = 0;
    int exit_status = 0;
    std::optional<std::string> sticky_fault;
    const char* interrupted_by = nullptr;  // the signal's name
  };
  // The summary table and its totals.
  void summary(const host::MiningRun& run, const Summary& s);

 private:
  std::string device_status(const host::DeviceProgress& p) const;
  void human(const std::string& text);  // under the lock
  void erase_progress();                // under the lock

  const bool json_;
  std::FILE* const log_;
  std::FILE* const human_out_;
  const bool terminal_;
  const Clock::time_point start_;
  std::mutex mutex_;
  std::vector<RateMeter> meters_;  // per device, then the total
  int shown_lines_ = 0;            // progress lines on the terminal under the cursor's line
  Clock::time_point last_plain_;
};

}  // namespace tvx::tool
