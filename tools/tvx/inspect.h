#pragma once
// tvx inspect: decodes a proof file with the verifier's decoder and prints what it holds.

#include <cstdio>
#include <string>

namespace tvx::tool {

// Returns the process exit status: 0 when the file decodes, 1 otherwise.
int inspect(const std::string& path, std::FILE* out, std::FILE* err);

// argv[0] is the command word ("inspect"), then FILE. Returns inspect's status, or 2 for bad
// options.
int run_inspect(int argc, char** argv);

}  // namespace tvx::tool
