#pragma once
// tvx mine: mines through the pack on every device, proves each hit on the host and has the
// verifier judge it, with a progress line per device and a summary table at the end.

namespace tvx::tool {

// argv[0] is the command word ("mine"); tvx mine --help lists the options.
// Returns the exit status: 0 when every device ended well and every hit was accepted, 1 when
// a step fails, 2 for bad options.
int run_mine(int argc, char** argv);

}  // namespace tvx::tool
