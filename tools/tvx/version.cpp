#include "version.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "libraries.h"
#include "tool_support.h"

namespace tvx::tool {

namespace {

// The version in the name of the file a library path resolves to ("libx.so.0.1": "0.1").
std::string file_version(const std::string& path) {
  std::error_code ec;
  const std::string name = std::filesystem::canonical(path, ec).filename().string();
  const std::size_t so = name.find(".so.");
  return ec || so == std::string::npos ? "unknown" : name.substr(so + 4);
}

}  // namespace

int print_versions() {
  fmt::print("tvx       {}\n", TVX_VERSION);
  int status = 0;
  std::string pack_path, verifier_path;
  if (Result<host::MiningPack> pack = load_pack("", pack_path)) {
    char id[64] = {};
    pack->exports().id(id, sizeof id);
    fmt::print("pack      {} \"{}\", ABI version {}, library version {}: {}\n", "tvx_pack_id", id,
               pack->exports().abi_version(), file_version(pack_path), pack_path);
  } else {
    fmt::print("pack      {}\n", pack.error().message());
    status = 1;
  }
  if (Result<host::LoadedVerifier> verifier = load_verifier("", verifier_path)) {
    fmt::print("verifier  library version {}: {}\n", file_version(verifier_path), verifier_path);
  } else {
    fmt::print("verifier  {}\n", verifier.error().message());
    status = 1;
  }
  return status;
}

}  // namespace tvx::tool
