#pragma once
// tvx mine: mines through the pack on every device, proves each hit on the host and has the
// verifier judge it, with a progress line per device and a summary table at the end.

#include <cstdint>
#include <string>

namespace tvx::tool {

// argv[0] is the command word ("mine"); tvx mine --help lists the options.
// Returns the exit status: 0 when every device ended well and every hit was accepted, 1 when
// a device failed, a proof was rejected or could not be saved, 2 for bad options and what is
// refused before mining, 3 when a fault the runtime keeps stopped the run, 130 or 143 when
// SIGINT or SIGTERM did.
int run_mine(int argc, char** argv);

// tvx demo through the pack: the small preset on device 0 with generated matrices until the
// first hit, whose proof goes to `out` (with out.header and out.cert) when given; the output
// ends with that hit's verdict. Returns 0 only when it is Accepted.
struct DemoMining {
  std::string pack, verifier, out;
  uint32_t bits = 0;  // 0: the small preset's easy target
  uint32_t config_id = 0;
  uint32_t cert = 1;
};
int run_demo_mining(const DemoMining& demo);

}  // namespace tvx::tool
