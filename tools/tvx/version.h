#pragma once
// tvx --version: the tool's version, and the pack and the verifier it would load: where they
// were found, their library versions, and the pack's id and ABI version.

namespace tvx::tool {

// Prints it all on standard output; returns 0, or 1 when a library cannot be loaded (its line
// says why).
int print_versions();

}  // namespace tvx::tool
