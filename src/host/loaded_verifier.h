#pragma once
// The verifier as a host uses it: libtvx_proof_verify.so opened by path and its one export
// looked up by name.

#include <cstdint>
#include <span>
#include <string>

#include "core/error.h"
#include "tvx/proof_verify.h"

namespace tvx::host {

struct Verdict {
  uint32_t status = VERIFY_ERROR;  // a VerifyStatus value
  std::string message;             // the NUL-terminated text the export delivered

  bool accepted() const { return status == VERIFY_ACCEPTED; }
};

class LoadedVerifier {
 public:
  using VerifyFn = decltype(&verify_plain_proof_ffi);

  // Opens the library at `path`. The library stays loaded for the rest of the process, as a
  // host keeps it. Errors carry dlerror()'s text.
  static Result<LoadedVerifier> open(const std::string& path);
  // The same, throwing std::runtime_error with that text: for tests and benchmarks, which
  // cannot go on without the library.
  static LoadedVerifier must_open(const std::string& path);

  Verdict verify(const BlockHeaderParams& header, std::span<const uint8_t> proof,
                 uint32_t cert_version, uint32_t bits_override = 0) const;

  // The export itself, for callers that hand it their own message buffer.
  VerifyFn function() const { return fn_; }

 private:
  explicit LoadedVerifier(VerifyFn fn) : fn_(fn) {}

  VerifyFn fn_;
};

}  // namespace tvx::host
