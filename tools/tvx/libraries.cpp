/*
 * Turns a library option into an opened library in two steps, find then open, and puts the same
 * prefix before an error from either step.
 */
#include "libraries.h"

#include <fmt/format.h>

#include "tool_support.h"

namespace tvx::tool {

Result<host::MiningPack> load_pack(const std::string& option, std::string& path) {
  Result<std::string> found = find_pack(option);
  if (!found) return Error(fmt::format("cannot load the pack: {}", found.error().message()));
  // Set before opening, so the caller has the path even when open fails; when the search fails,
  // path keeps its old value.
  path = *found;
  Result<host::MiningPack> pack = host::MiningPack::open(path);
  if (!pack) return Error(fmt::format("cannot load the pack: {}", pack.error().message()));
  return pack;
}

Result<host::LoadedVerifier> load_verifier(const std::string& option, std::string& path) {
  Result<std::string> found = find_verifier(option);
  if (!found) return Error(fmt::format("cannot load the verifier: {}", found.error().message()));
  path = *found;
  Result<host::LoadedVerifier> verifier = host::LoadedVerifier::open(path);
  if (!verifier) {
    return Error(fmt::format("cannot load the verifier: {}", verifier.error().message()));
  }
  return verifier;
}

}  // namespace tvx::tool
