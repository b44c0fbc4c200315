/*
 * Adds checked number options to a CLI11 command and turns the outcome of parsing into an exit
 * status. The checks run inside parse_command, so a bad number arrives there as a parse error like
 * any other.
 */
#include "command_line.h"

#include "tool_support.h"

namespace tvx::tool {

namespace {

constexpr const char* kNotPositive = "must be greater than 0";

}  // namespace

CLI::Option* add_u32_option(CLI::App& app, const std::string& name, uint32_t& value, int base,
                            const std::string& description, Zero zero) {
  const std::string kind = base == 16 ? "HEX" : "N";
  const CLI::Validator number(
      [base, zero](std::string& text) -> std::string {
        const std::optional<uint32_t> v = parse_u32(text, base);
        if (!v) return base == 16 ? "not a hexadecimal number of 32 bits" : "not a number of 32 bits";
        if (*v == 0 && zero == Zero::kRefused) return kNotPositive;
        return {};
      },
      "");
  // CLI11 runs the check before this function, so the text is known to parse when the result is
  // dereferenced. The reference to value is kept until parsing, so the variable must outlive the
  // app's parse.
  return app
      .add_option_function<std::string>(
          name, [&value, base](const std::string& text) { value = *parse_u32(text, base); },
          description)
      ->check(number)
      ->type_name(kind);
}

CLI::Option* add_seconds_option(CLI::App& app, const std::string& name, double& value,
                                const std::string& description) {
  const CLI::Validator positive(
      [](std::string& text) -> std::string {
        double v = 0;
        if (!CLI::detail::lexical_cast(text, v)) return "not a number";
        // Written as v > 0 so that NaN is refused along with 0 and negative numbers.
        return v > 0 ? std::string() : kNotPositive;
      },
      "");
  return app.add_option(name, value, description)->check(positive)->type_name("S");
}

std::optional<int> parse_command(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    // CLI11 signals help as a parse error with exit code 0; its various error codes all become 2.
    return e.get_exit_code() == 0 ? 0 : 2;
  }
  return std::nullopt;
}

}  // namespace tvx::tool
