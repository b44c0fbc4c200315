#include "saved_proof.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "tool_support.h"

namespace tvx::tool {

namespace {

Status write_atomically(const std::string& path, std::span<const uint8_t> bytes) {
  const std::string temporary = path + ".partial";
  TVX_TRY(write_file(temporary, bytes));
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(temporary.c_str());
    return Error(fmt::format("cannot rename {} to {}: {}", temporary, path, why));
  }
  return {};
}

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Status save_proof(const std::string& path, std::span<const uint8_t> proof,
                  const BlockHeaderParams& header, uint32_t cert_version) {
  TVX_TRY(write_atomically(path + ".cert", bytes_of(fmt::format("{}\n", cert_version))));
  TVX_TRY(write_atomically(path + ".header", header_file_bytes(header)));
  return write_atomically(path, proof);
}

Result<std::optional<uint32_t>> saved_cert_version(const std::string& proof_path) {
  const std::string path = proof_path + ".cert";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<uint32_t>();
  const std::vector<uint8_t> bytes = TVX_TRY(read_file(path));
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.ends_with('\n')) text.remove_suffix(1);
  const std::optional<uint32_t> version = parse_u32(text, 10);
  if (!version) return Error(fmt::format("{} does not hold a certificate version", path));
  return std::optional<uint32_t>(*version);
}

}  // namespace tvx::tool
