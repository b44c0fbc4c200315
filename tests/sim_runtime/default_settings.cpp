// The runtime tests expect the CPU device's defaults (one 12.0 device of 48 multiprocessors and
// 8 GiB): settings the caller's environment holds are dropped before the runtime's first use,
// and the tests that read settings set exactly theirs (in a child process).

#include "runtime_fixture.h"

namespace tvx::test {
namespace {

const bool cleared = (clear_sim_settings(), true);

}  // namespace
}  // namespace tvx::test
