#pragma once
// The mining pack as a host loads it: libtvx_pack_sm120tc_mining.so opened by path and every
// export of tvx/pack_exports.def looked up by name.

#include <string>

#include "core/error.h"
#include "host/shared_library.h"
#include "tvx/pack.h"

namespace tvx::host {

// The pack's exports by their short names.
struct PackExports {
#define TVX_PACK_EXPORT(symbol, name) decltype(&symbol) name = nullptr;
#include "tvx/pack_exports.def"
#undef TVX_PACK_EXPORT
};

// Finds each export in `library`; an error names the first one missing.
Result<PackExports> pack_exports(const SharedLibrary& library);

// Opens the pack at `path` and finds each export; the library stays loaded for the rest of
// the process. Nothing of the pack is called. Errors carry dlerror()'s text.
Result<PackExports> open_pack(const std::string& path);

}  // namespace tvx::host
