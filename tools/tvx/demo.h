#pragma once
// tvx demo: tvx mine with the small preset on the CPU device until the first hit, ending with
// its verdict. With --reference (or --moe, which the pack does not mine) the host's CPU
// reference miner searches generated matrices (with --moe also a generated routing table)
// instead, and the tile's PlainProof is verified through libtvx_proof_verify.so.

namespace tvx::tool {

// argv[0] is the command word ("demo"); the options follow:
//   --bits HEX       compact target of the header (default: the small preset's through the
//                    pack; with --reference 0x1d3fffff, with --moe 0x1e0fffff)
//   --seed N         configuration id of the generated matrices (work index 0)
//   --cert N         certificate version, 1 to 3 (default 1; with --moe 2, and 1 is refused)
//   --out FILE       also save the proof in FILE with its header record in FILE.header and
//                    its certificate version in FILE.cert (the directory must exist)
//   --verifier PATH  the verifier library (default: found as find_verifier says)
//   --pack PATH      the mining pack library (found as find_pack says)
//   --reference      search with the CPU reference miner
//   --moe            mixture-of-experts work: 4 experts, each token routed to 2, a tile of
//                    expert 1
// Returns the exit status: 0 only when the verifier accepts the proof, 1 when a step fails or
// the verdict is not Accepted, 2 for bad options and what is refused before mining; through
// the pack also tvx mine's 3, 130 and 143.
int run_demo(int argc, char** argv);

}  // namespace tvx::tool
