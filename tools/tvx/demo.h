#pragma once
// tvx demo: mines generated matrices (with --moe also a generated routing table) on the CPU
// until a tile meets an easy target, builds the tile's PlainProof and verifies it through
// libtvx_proof_verify.so, loaded as a host loads it.

namespace tvx::tool {

// argv[0] is the command word ("demo"); the options follow:
//   --bits HEX       compact target of the header (default 0x1d3fffff; with --moe 0x1e0fffff)
//   --seed N         configuration id of the generated matrices (work index 0)
//   --cert N         certificate version, 1 to 3 (default 1; with --moe 2, and 1 is refused)
//   --out FILE       also save the proof in FILE and its header record in FILE.header
//   --verifier PATH  the verifier library (default: the build tree's, next to this program)
//   --moe            mixture-of-experts work: 4 experts, each token routed to 2, a tile of
//                    expert 1
// Returns the exit status: 0 only when the verifier accepts the proof, 1 when a step fails or
// the verdict is not Accepted, 2 for bad options.
int run_demo(int argc, char** argv);

}  // namespace tvx::tool
