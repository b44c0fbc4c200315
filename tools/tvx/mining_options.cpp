#include "mining_options.h"

#include "command_line.h"

namespace tvx::tool {

void add_library_options(CLI::App& app, std::string& pack, std::string& verifier) {
  app.add_option("--pack", pack, "the mining pack library")
      ->type_name("PATH")
      ->default_str("$TVX_PACK, or the one installed or built beside this program");
  app.add_option("--verifier", verifier, "the verifier library")
      ->type_name("PATH")
      ->default_str("$TVX_VERIFIER, or the one installed or built beside this program");
}

CLI::Option* add_cert_option(CLI::App& app, uint32_t& cert, const std::string& description,
                             const std::string& default_text) {
  return add_u32_option(app, "--cert", cert, 10, description)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text == "1" || text == "2" || text == "3"
                       ? std::string()
                       : "the certificate versions are 1, 2 and 3";
          },
          ""))
      ->default_str(default_text);
}

CLI::Option* add_bits_option(CLI::App& app, uint32_t& bits, const std::string& default_text) {
  return add_u32_option(app, "--bits", bits, 16, "compact target of the header", Zero::kRefused)
      ->default_str(default_text);
}

}  // namespace tvx::tool
