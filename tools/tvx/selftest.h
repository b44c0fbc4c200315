#pragma once
// tvx selftest: the pack's self-test on each device, its record printed.

namespace tvx::tool {

// argv[0] is the command word ("selftest"); options: --pack PATH, --device N,N... (all by
// default). Returns 0 when every device's verdict is 2 (every golden vector passed), 1
// otherwise or when a step fails, 2 for bad options, a pack that cannot be loaded and devices
// it does not see.
int run_selftest(int argc, char** argv);

}  // namespace tvx::tool
