#pragma once
// tvx bench: tiles per second of each kernel path on each device, mined through the pack.

namespace tvx::tool {

// argv[0] is the command word ("bench"); options: --pack, --verifier, --device N,N... (all by
// default), --seconds S per shape (at least a round of jobs on each device). Returns 0 when
// every run ended well, 1 when a device failed, 2 for bad options and what is refused before
// mining.
int run_bench(int argc, char** argv);

}  // namespace tvx::tool
