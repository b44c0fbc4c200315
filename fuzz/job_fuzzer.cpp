// Whole jobs built by the host-side proof builder (job_inputs.h) and verified through the
// export. Every proof is genuine, so its answer is decided by the stages that edits of a
// committed proof cannot get past the commitments to reach: the mining rules, the value range,
// the circuit size, the tile message and the target. Beyond the checks every answer gets: an
// accepted tile's strips hold only values in [-64, 64], and a job that passes every rule, with
// values in range and a target every tile meets, is accepted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "answer_checks.h"
#include "job_inputs.h"
#include "seed_proofs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::optional<tvx::fuzz::JobCall> call = tvx::fuzz::job_call(std::span(data, size));
  if (!call) return 0;
  const tvx::fuzz::Answer answer =
      tvx::fuzz::verify_checked(call->header, call->bytes, call->cert_version, call->bits_override);
  if (answer.status == VERIFY_ACCEPTED && !call->strips_in_range) {
    tvx::fuzz::property_failed("accepted with a strip value outside [-64, 64]");
  }
  if (answer.status != VERIFY_ACCEPTED && call->admissible && call->strips_in_range &&
      call->bits_override == tvx::fuzz::kEasyBits) {
    tvx::fuzz::property_failed("a genuine admissible job is not accepted", answer.message);
  }
  return 0;
}
