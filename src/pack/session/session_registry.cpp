#include "pack/session/session_registry.h"

#include <mutex>
#include <unordered_map>

namespace tvx::pack {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<Session>> sessions;
  std::uint64_t next_handle = 1;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: sessions may outlive static teardown
  return *r;
}

}  // namespace

std::uint64_t register_session(std::shared_ptr<Session> session) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const std::uint64_t handle = r.next_handle;
  r.sessions.emplace(handle, std::move(session));
  ++r.next_handle;
  return handle;
}

std::shared_ptr<Session> find_session(std::uint64_t handle) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto it = r.sessions.find(handle);
  return it == r.sessions.end() ? nullptr : it->second;
}

std::shared_ptr<Session> unregister_session(std::uint64_t handle) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto it = r.sessions.find(handle);
  if (it == r.sessions.end()) return nullptr;
  std::shared_ptr<Session> session = std::move(it->second);
  r.sessions.erase(it);
  return session;
}

}  // namespace tvx::pack
