#pragma once
// The options tvx mine and tvx demo share, declared in one place.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace tvx::tool {

// --pack PATH and --verifier PATH.
void add_library_options(CLI::App& app, std::string& pack, std::string& verifier);

// --cert N, 1 to 3.
CLI::Option* add_cert_option(CLI::App& app, uint32_t& cert, const std::string& description,
                             const std::string& default_text);

// --bits HEX, a compact target above 0.
CLI::Option* add_bits_option(CLI::App& app, uint32_t& bits, const std::string& default_text);

}  // namespace tvx::tool
