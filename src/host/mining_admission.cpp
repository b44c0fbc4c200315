/*
 * Decides before mining whether the host and the devices can carry the work. The host check
 * compares an estimate built from the matrix sizes and the device count with the memory the system
 * reports. The device check opens a short-lived session on the listed devices in turn, compares
 * the free memory with an estimate of its own, and then tries the configuration; the first failure
 * ends the check, and its message names the device.
 */
#include "host/mining_admission.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <sstream>


namespace tvx::host {

namespace {

constexpr uint64_t kChunk = 1024;

// Rounds up, so 1025 bytes count as 2 chunks and 0 bytes as none.
uint64_t chunks(uint64_t bytes) { return (bytes + kChunk - 1) / kChunk; }

}  // namespace

uint64_t host_bytes_needed(const MiningWork& work, uint32_t devices) {
  const uint64_t m = work.m, n = work.n, k = work.k, r = work.noise_rank;
  const uint64_t h = work.row_offsets.size();
  // Caller matrices are one pair shared by the devices; generated ones count a pair per device and
  // one more.
  const uint64_t pairs = work.mode == MatrixMode::kCaller ? 1 : 1 + uint64_t(devices);
  const uint64_t pair = (m + n) * k;
  // Factor rows of every row, each matrix's column pairs, and the tile origins.
  const uint64_t miner = (m + n) * r + 16 * k + 4 * (m + n);
  // A proof commits both matrices (a chaining value per chunk and per inner node) and opens
  // the rows between the tile's first and last.
  const uint64_t span = h == 0 ? 0 : uint64_t(work.row_offsets.back()) + 1;
  // With row offsets {0, 8} the span is 9 rows. This term is counted once per device below, as
  // each may be building a proof at the same time.
  const uint64_t proof = 64 * (chunks(m * k) + chunks(n * k)) + 2 * span * (k + 4);
  return pairs * pair + miner + uint64_t(devices) * proof;
}

uint64_t host_bytes_available() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    std::istringstream in(line);
    std::string key;
    uint64_t kib = 0;
    if (in >> key >> kib && key == "MemAvailable:") return kib * 1024;
  }
  // Without a MemAvailable line the total physical memory stands in for it; if that is unknown
  // too, UINT64_MAX lets the host check pass.
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : UINT64_MAX;
}

uint64_t buffer_set_bytes(const MiningWork& work) {
  const uint64_t m = work.m, n = work.n, k = work.k, r = work.noise_rank;
  const uint64_t h = work.row_offsets.size(), w = work.col_offsets.size();
  const uint64_t ca = chunks(m * k), cb = chunks(n * k);
  return (m + 3 * n + 2 * h + 8) * k + 4 * (w * h + 8 * (std::max(ca, cb) + ca + cb)) + 1292 +
         (h + n) * r;
}

std::string byte_size(uint64_t bytes) {
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  double v = double(bytes) / 1024;
  int unit = 0;
  // Stopping at unit 5 keeps the index inside kUnits. As an example, 1536 bytes come out as 1.5
  // KiB.
  while (v >= 1024 && unit < 5) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

Status check_host_memory(const MiningWork& work, uint32_t devices) {
  const uint64_t need = host_bytes_needed(work, devices);
  const uint64_t available = host_bytes_available();
  if (need > available) {
    return Error(fmt::format("the host needs about {} for m={} n={} k={} on {} device{}; it "
                             "has {} available",
                             byte_size(need), work.m, work.n, work.k, devices,
                             devices == 1 ? "" : "s", byte_size(available)));
  }
  return {};
}

namespace {

class TrialSession {
 public:
  TrialSession(const MiningPack& pack, uint64_t handle) : pack_(pack), handle_(handle) {}
  TrialSession(const TrialSession&) = delete;
  TrialSession& operator=(const TrialSession&) = delete;
  ~TrialSession() { pack_.table().session_destroy(handle_); }

 private:
  const MiningPack& pack_;
  uint64_t handle_;
};

Status check_session(const MiningPack& pack, const MiningWork& work, uint32_t device,
                     const tvx_session_config& config) {
  uint64_t handle = 0;
  if (const tvx_status s = pack.table().session_create(device, nullptr, &handle); s != TVX_OK) {
    if (s == TVX_E_UNSUPPORTED) {
      return Error("session_create returned TVX_E_UNSUPPORTED (-2): the pack does not support "
                   "the device's compute capability");
    }
    return pack.failure("session_create", s);
  }
  // Made only once session_create has succeeded, so every return below destroys the session and a
  // failed create destroys nothing.
  const TrialSession session(pack, handle);
  tvx_device_info info = pack_record<tvx_device_info>();
  if (const tvx_status s = pack.table().session_device_info(handle, &info); s != TVX_OK) {
    return pack.failure("session_device_info", s);
  }
  const uint64_t set = buffer_set_bytes(work);
  // The multiplication saturates instead of wrapping, so a huge set size cannot turn into a small
  // need that seems to fit.
  const uint64_t need = set > UINT64_MAX / 4 ? UINT64_MAX : 4 * set;
  if (need > info.free_bytes) {
    return Error(fmt::format("needs {} of device memory (two buffer sets and a job's admission, "
                             "4 x {}); it has {} free",
                             byte_size(need), byte_size(set), byte_size(info.free_bytes)));
  }
  if (const tvx_status s = pack.table().session_configure(handle, &config); s != TVX_OK) {
    return pack.failure("session_configure", s);
  }
  return {};
}

}  // namespace

Status check_sessions(const MiningPack& pack, const MiningWork& work,
                      const std::vector<uint32_t>& devices) {
  // One configuration, made for header number 0, serves all the trial sessions.
  const tvx_session_config c = session_config(work, TVX_TRY(mining_config(work)), 0);
  for (const uint32_t device : devices) {
    if (Status s = check_session(pack, work, device, c); !s) {
      return Error(fmt::format("device {}: {}", device, s.error().message()));
    }
  }
  return {};
}

}  // namespace tvx::host
