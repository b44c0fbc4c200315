// tvx: the command-line face of the verifier and the mining pack.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "bench_command.h"
#include "demo.h"
#include "inspect.h"
#include "mine.h"
#include "selftest.h"
#include "verify_command.h"
#include "version.h"

namespace {

// One row of the command table: the word typed, its line in the help, and the function that gets
// the command's own arguments and returns the exit status.
struct Command {
  const char* name;
  const char* description;
  int (*run)(int argc, char** argv);
};

// Both the registration of subcommands and the dispatch read this table, so a new row is enough to
// add a command.
constexpr Command kCommands[] = {
    {"demo", "mine generated matrices, build the proof and verify it", tvx::tool::run_demo},
    {"mine", "mine through the pack on each device, prove and verify every hit",
     tvx::tool::run_mine},
    {"selftest", "run the pack's self-test on each device", tvx::tool::run_selftest},
    {"bench", "tiles per second of each kernel path on each device", tvx::tool::run_bench},
    {"verify", "verify a proof file against a header file", tvx::tool::run_verify},
    {"inspect", "decode a serialized PlainProof and print its contents", tvx::tool::run_inspect},
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("The proof-of-work engine's tool. tvx COMMAND --help tells each command's "
               "options.",
               "tvx");
  bool version = false;
  app.add_flag("--version", version,
               "print the tool's version and the pack and verifier it would load");
  // Zero commands must parse, or --version alone would be an error; the missing command is handled
  // below.
  app.require_subcommand(0, 1);
  // Each command reads its own options, its help among them.
  for (const Command& c : kCommands) {
    // prefix_command leaves the words after the name unparsed in remaining(). Clearing the help
    // flag lets --help through to the command as well.
    app.add_subcommand(c.name, c.description)->prefix_command()->set_help_flag();
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    // CLI11 also throws for --help, with exit code 0. Its various error codes all become 2.
    return e.get_exit_code() == 0 ? 0 : 2;
  }
  if (app.get_subcommands().empty()) {
    if (version) return tvx::tool::print_versions();
    fmt::print(stderr, "{}\nA command is required\n", app.help());
    return 2;
  }
  const CLI::App* chosen = app.get_subcommands().front();
  // The search cannot miss, because the subcommand names were registered from the same table.
  const Command& command =
      *std::find_if(std::begin(kCommands), std::end(kCommands),
                    [&](const Command& c) { return chosen->get_name() == c.name; });
  std::vector<std::string> words{command.name};
  const std::vector<std::string> rest = chosen->remaining();
  words.insert(words.end(), rest.begin(), rest.end());
  std::vector<char*> args;
  // The pointers lead into the strings of words, so words must not change from here on. No null
  // pointer follows the last one: commands must go by argc.
  for (std::string& w : words) args.push_back(w.data());
  // No exception leaves a command: it is one line and a failed run.
  try {
    return command.run(int(args.size()), args.data());
  } catch (const std::exception& e) {
    fmt::print(stderr, "tvx {}: {}\n", command.name, e.what());
  } catch (...) {
    fmt::print(stderr, "tvx {}: an unknown exception\n", command.name);
  }
  return 1;
}
