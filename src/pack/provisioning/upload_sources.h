#pragma once
// Host memory that queued uploads read. An asynchronous copy may read its source only when
// its turn on the stream comes, so whatever a stream still has to upload is kept here until
// that stream has been waited for.

#include <memory>
#include <span>
#include <vector>

namespace tvx::pack {

class UploadSources {
 public:
  // Takes `values` and returns where they now live; they stay until clear().
  template <class T>
  std::span<const T> keep(std::vector<T> values) {
    auto owned = std::make_shared<const std::vector<T>>(std::move(values));
    held_.push_back(owned);
    return *owned;
  }

  // Only once no queued copy can still read what is held.
  void clear() noexcept { held_.clear(); }

 private:
  std::vector<std::shared_ptr<const void>> held_;
};

}  // namespace tvx::pack
