#pragma once
// The pack and the verifier as the commands load them: found as find_pack and find_verifier
// say, opened and checked, the error saying which library could not be had.

#include <string>

#include "core/error.h"
#include "host/loaded_verifier.h"
#include "host/mining_pack.h"

namespace tvx::tool {

// `option` is --pack (or --verifier), empty when not given; `path` receives where it was found.
Result<host::MiningPack> load_pack(const std::string& option, std::string& path);
Result<host::LoadedVerifier> load_verifier(const std::string& option, std::string& path);

}  // namespace tvx::tool
