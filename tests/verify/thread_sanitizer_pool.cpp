// The worker pool's own synchronisation is invisible to ThreadSanitizer (the pool library is
// not instrumented), so it would report every hand-over of a task. Under it the pool runs each
// call's loops on the calling thread; the threads the tests start themselves are what is checked.
#if defined(__SANITIZE_THREAD__)
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <memory>

namespace {

class SerialPool : public testing::Environment {
 public:
  void SetUp() override {
    limit_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  }
  void TearDown() override { limit_.reset(); }

 private:
  std::unique_ptr<tbb::global_control> limit_;
};

const testing::Environment* const kSerialPool = testing::AddGlobalTestEnvironment(new SerialPool);

}  // namespace
#endif
