/*
 * Makes repeatable input bytes, writes digests as hex, counts accesses to one word through a
 * hardware breakpoint, and runs the b3sum tool as an outside reference for hashes. The counter
 * owns a perf event descriptor from construction to destruction; when opening it fails the
 * descriptor is negative and the count reads as 0. The b3sum helper passes its data through a
 * temporary file and a shell command, so tests can ask first whether the tool is installed.
 */
#include "test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace tvx::test {

std::vector<uint8_t> pattern_bytes(std::size_t n) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 251);
  return v;
}

std::vector<uint8_t> random_bytes(std::size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

std::string hex(const b3::Bytes32& b) {
  std::string s;
  for (uint8_t x : b) s += fmt::format("{:02x}", x);
  return s;
}

AccessCounter::AccessCounter(const uint32_t* word) {
  perf_event_attr attr{};
  attr.type = PERF_TYPE_BREAKPOINT;
  attr.size = sizeof attr;
  // x86 watches reads only together with writes.
  attr.bp_type = HW_BREAKPOINT_R | HW_BREAKPOINT_W;
  attr.bp_addr = reinterpret_cast<uint64_t>(word);
  attr.bp_len = HW_BREAKPOINT_LEN_4;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  // Pid 0 with CPU -1 follows the calling thread onto whichever CPU it runs; a refused request
  // returns -1, which marks the counter as unavailable.
  fd_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

AccessCounter::~AccessCounter() {
  if (fd_ >= 0) close(fd_);
}

uint64_t AccessCounter::count() const {
  uint64_t n = 0;
  if (fd_ < 0 || read(fd_, &n, sizeof n) != sizeof n) return 0;
  return n;
}

bool have_b3sum() { return std::system("command -v b3sum >/dev/null 2>&1") == 0; }

std::string b3sum(const std::vector<uint8_t>& data, const b3::Bytes32* key) {
  char path[] = "/tmp/tvx_b3sum_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  // Closing flushes the buffered bytes, which b3sum must find in the file when it opens it by
  // name.
  fclose(f);
  std::string cmd;
  if (key) {
    std::string key_bytes;
    // b3sum reads the key from standard input as raw bytes; octal escapes, such as \101 for 0x41,
    // carry bytes that a shell command line could not hold, zero among them.
    for (uint8_t x : *key) key_bytes += fmt::format("\\{:03o}", x);
    cmd = fmt::format("printf '{}' | b3sum --no-names --keyed {}", key_bytes, path);
  } else {
    cmd = fmt::format("b3sum --no-names {}", path);
  }
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[128];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  std::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace tvx::test
