#pragma once
// How the tvx commands read their options: CLI11, with help on every command, errors that name
// the bad option, and numbers read by the tool's own rules (parse_u32).

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tvx::tool {

enum class Zero { kAllowed, kRefused };

// A 32-bit number option in `base` (10 or 16), stored in `value` when given. With
// Zero::kRefused a 0 is refused: "must be greater than 0".
CLI::Option* add_u32_option(CLI::App& app, const std::string& name, uint32_t& value, int base,
                            const std::string& description, Zero zero = Zero::kAllowed);

// A number of seconds above 0.
CLI::Option* add_seconds_option(CLI::App& app, const std::string& name, double& value,
                                const std::string& description);

// Parses argv (argv[0] is the command word). Returns the exit status when the command is done:
// 0 after printing help, 2 after printing what is wrong; nothing when it should go on.
std::optional<int> parse_command(CLI::App& app, int argc, char** argv);

}  // namespace tvx::tool
