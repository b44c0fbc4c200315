/*
 * Adapts CLI11 to the tools' number rules and exit statuses.
 */
#include "command_line.h"

#include "tool_support.h"

namespace tvx::tool {

CLI::Option* add_u32_option(CLI::App& app, const std::string& name, uint32_t& value, int base,
                            const std::string& description) {
  const std::string kind = base == 16 ? "HEX" : "N";
  // Runs before the option's callback, so a bad number ends the parse with a message and the
  // callback may dereference parse_u32's result.
  const CLI::Validator number(
      [base](std::string& text) -> std::string {
        if (parse_u32(text, base)) return {};
        return base == 16 ? "not a hexadecimal number of 32 bits" : "not a number of 32 bits";
      },
      "");
  // value is captured by reference, so it must outlive the parse.
  return app
      .add_option_function<std::string>(
          name, [&value, base](const std::string& text) { value = *parse_u32(text, base); },
          description)
      ->check(number)
      ->type_name(kind);
}

std::optional<int> parse_command(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    // Help also arrives as an exception, with exit code 0; CLI11's own error codes are folded into
    // 2.
    return e.get_exit_code() == 0 ? 0 : 2;
  }
  return std::nullopt;
}

}  // namespace tvx::tool
