#include "tool_support.h"

#include <fmt/ranges.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/little_endian.h"

namespace tvx::tool {

Result<std::vector<uint8_t>> read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Error(fmt::format("cannot open {}", path));
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
  // to be asked before fclose.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Error(fmt::format("cannot read {}", path));
  return bytes;
}

Status write_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Error(fmt::format("cannot open {} for writing", path));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show up only here. It stands
  // first in the condition so that the file is closed after a short write too.
  if (std::fclose(f) != 0 || !written) return Error(fmt::format("cannot write {}", path));
  return {};
}

std::optional<uint32_t> parse_u32(std::string_view text, int base) {
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  // The whole text has to be used up: in base 10, 12a stops early and 4294967296 is out of range,
  // and in base 16 a lone 0x leaves nothing, so each gives no value.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Writes field by field at fixed offsets, 4 + 32 + 32 + 4 + 4 = 76 bytes, so the file does not
// depend on the struct's padding.
std::array<uint8_t, 76> header_file_bytes(const BlockHeaderParams& header) {
  std::array<uint8_t, 76> bytes{};
  store_le<uint32_t>(bytes.data(), header.version);
  std::copy(header.prev_block_hash, header.prev_block_hash + 32, bytes.begin() + 4);
  std::copy(header.merkle_root, header.merkle_root + 32, bytes.begin() + 36);
  store_le<uint32_t>(bytes.data() + 68, header.time);
  store_le<uint32_t>(bytes.data() + 72, header.bits);
  return bytes;
}

Result<BlockHeaderParams> header_from_file_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 76) {
    return Error(fmt::format("a header file holds 76 bytes, not {}", bytes.size()));
  }
  BlockHeaderParams header{};
  header.version = load_le<uint32_t>(bytes.data());
  std::copy(bytes.begin() + 4, bytes.begin() + 36, header.prev_block_hash);
  std::copy(bytes.begin() + 36, bytes.begin() + 68, header.merkle_root);
  header.time = load_le<uint32_t>(bytes.data() + 68);
  header.bits = load_le<uint32_t>(bytes.data() + 72);
  return header;
}

namespace {

std::filesystem::path this_program() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

// The option, the variable, the prefix's library folder beside the program, and the build
// tree's library for the program the build tree holds.
Result<std::string> find_library(const std::string& option, const char* option_name,
                                 const char* variable, const char* installed_from_bin,
                                 const char* built, const char* what) {
  if (!option.empty()) return option;
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
    return std::string(value);
  }
  std::vector<std::string> tried = {fmt::format("{} (not given)", option_name),
                                    fmt::format("${} (not set)", variable)};
  std::error_code ec;
  const std::filesystem::path exe = this_program();
  if (!exe.empty()) {
    const std::filesystem::path installed =
        (exe.parent_path() / installed_from_bin).lexically_normal();
    if (std::filesystem::exists(installed, ec)) return installed.string();
    tried.push_back(installed.string());
    if (std::filesystem::equivalent(exe.parent_path(), TVX_BUILD_PROGRAM_DIR, ec)) {
      if (std::filesystem::exists(built, ec)) return std::string(built);
      tried.push_back(built);
    }
  }
  return Error(fmt::format("no {} found; tried {}", what, fmt::join(tried, ", ")));
}

}  // namespace

Result<std::string> find_verifier(const std::string& option) {
  return find_library(option, "--verifier", "TVX_VERIFIER", TVX_INSTALLED_VERIFIER,
                      TVX_BUILT_VERIFIER, "verifier library");
}

Result<std::string> find_pack(const std::string& option) {
  return find_library(option, "--pack", "TVX_PACK", TVX_INSTALLED_PACK, TVX_BUILT_PACK,
                      "mining pack library");
}

BlockHeaderParams example_header(uint32_t bits) {
  BlockHeaderParams h{};
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    // The largest product is 0x11 * 15 = 255 and the smallest merkle_root byte 255 - 7 * 31 = 38,
    // so neither cast loses anything.
    h.prev_block_hash[i] = uint8_t(0x11 * (i % 16));
    h.merkle_root[i] = uint8_t(255 - 7 * i);
  }
  h.time = 1700000000;
  h.bits = bits;
  return h;
}

std::string hex(std::span<const uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

const char* status_name(uint32_t status) {
  switch (status) {
    case VERIFY_ACCEPTED: return "Accepted";
    case VERIFY_REJECTED: return "Rejected";
    case VERIFY_ERROR: return "Error";
  }
  return "unknown";
}

}  // namespace tvx::tool
