#pragma once
// The process-wide session registry: handles (from 1, never reused) to sessions, behind one
// mutex held only while a handle is looked up, inserted or removed.

#include <cstdint>
#include <memory>

#include "pack/session/session.h"

namespace tvx::pack {

// Registers the session and returns its new handle.
std::uint64_t register_session(std::shared_ptr<Session> session);

// The registered session, or null.
std::shared_ptr<Session> find_session(std::uint64_t handle);

// Removes the session from the registry and returns it (null when absent); the caller
// releases it outside the lock.
std::shared_ptr<Session> unregister_session(std::uint64_t handle);

}  // namespace tvx::pack
