// Which failures of a device the mining host retries on a new session, which stop the run
// because the runtime keeps them, and how long it pauses before each restart.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/device_failure.h"

namespace tvx::host {
namespace {

TEST(DeviceFailure, KindsByStatusAndThePacksText) {
  struct Case {
    tvx_status status;
    std::string text;
    FailureKind kind;
  };
  const Case cases[] = {
      {TVX_E_NOMEM, "submit: out of memory", FailureKind::kTransient},
      {TVX_E_GPU, "gemm: launch: too many resources requested for launch", FailureKind::kTransient},
      {TVX_E_SPACE, "init", FailureKind::kTransient},
      {TVX_E_GPU, "poll: an illegal memory access was encountered", FailureKind::kSticky},
      {TVX_E_GPU, "gemm: launch: misaligned address", FailureKind::kSticky},
      {TVX_E_GPU, "wait: invalid program counter", FailureKind::kSticky},
      {TVX_E_GPU, "wait: unspecified launch failure", FailureKind::kSticky},
      {TVX_E_GPU, "wait: device-side assert triggered", FailureKind::kSticky},
      // A sticky text decides whatever the status says.
      {TVX_E_INVALID, "an illegal instruction was encountered", FailureKind::kSticky},
      {TVX_E_INVALID, "init", FailureKind::kPermanent},
      {TVX_E_STATE, "init", FailureKind::kPermanent},
      {TVX_E_UNSUPPORTED, "device does not match pack arch", FailureKind::kPermanent},
      {TVX_E_INTERNAL, "proof writer", FailureKind::kPermanent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_kind(c.status, c.text), c.kind) << c.status << " " << c.text;
  }
}

TEST(DeviceFailure, ThePauseBeforeEachRestartDoubles) {
  using std::chrono::milliseconds;
  EXPECT_EQ(restart_pause(milliseconds(500), 1), milliseconds(500));
  EXPECT_EQ(restart_pause(milliseconds(500), 2), milliseconds(1000));
  EXPECT_EQ(restart_pause(milliseconds(500), 3), milliseconds(2000));
}

}  // namespace
}  // namespace tvx::host
