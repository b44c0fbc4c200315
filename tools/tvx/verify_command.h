#pragma once
// tvx verify: one proof file against one header file, through libtvx_proof_verify.so.

namespace tvx::tool {

// argv[0] is the command word ("verify"); the options follow:
//   --proof FILE     the serialized PlainProof
//   --header FILE    the 76-byte header record (default FILE.header beside the proof)
//   --cert N         certificate version the block requires (default: the one in FILE.cert
//                    beside the proof, else 1)
//   --bits HEX       replacement difficulty (default 0: the header's own)
//   --verifier PATH  the verifier library (default: found as find_verifier says)
// Prints the status and message. Returns the status (0 accepted, 1 rejected, 2 error), or 2
// for bad options and unreadable files.
int run_verify(int argc, char** argv);

}  // namespace tvx::tool
