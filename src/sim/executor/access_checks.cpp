/*
 * Turns a bad address given to a device operation into a fault of the running block, its text
 * built from the operation, the lane that supplied the address, if one did, and the address
 * itself. Block::fault throws, so a check that returns has passed.
 */
#include "sim/executor/access_checks.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/executor/block.h"
#include "sim/runtime/errors.h"

namespace tvx::sim {
namespace {

// Addresses in shared memory read best as a GPU shows them: as offsets in the shared window.
std::string address_text(const void* address) {
  const SharedMemory& shared = Block::current().shared();
  char text[48];
  // One byte decides the form, so a range that starts in shared memory but runs past its end is
  // still shown by its offset.
  if (shared.contains(address, 1)) {
    std::snprintf(text, sizeof text, "shared address 0x%llx",
                  static_cast<unsigned long long>(shared.offset(address)));
  } else {
    std::snprintf(text, sizeof text, "address %p", address);
  }
  return text;
}

// Who supplied the address: nothing for the running thread itself, else its lane.
std::string supplier(int lane) {
  std::string text;
  if (lane >= 0) text.append("lane ").append(std::to_string(lane)).append("'s ");
  return text;
}

}  // namespace

void require_aligned(const void* address, std::size_t alignment, const char* operation,
                     int lane) {
  // Zero is a multiple of every alignment, so null would slip through the remainder test below.
  if (address == nullptr) {
    Block::current().fault(error_illegal_address,
                           std::string(operation) + ": " + supplier(lane) + "address is null");
  }
  if (reinterpret_cast<std::uintptr_t>(address) % alignment != 0) {
    Block::current().fault(error_misaligned_address,
                           std::string(operation) + ": " + supplier(lane) +
                               address_text(address) + " is not " + std::to_string(alignment) +
                               "-byte aligned");
  }
}

void require_shared(const void* address, std::size_t bytes, const char* operation, int lane) {
  Block& block = Block::current();
  if (!block.shared().contains(address, bytes)) {
    block.fault(error_illegal_address, std::string(operation) + ": " + supplier(lane) +
                                           std::to_string(bytes) + " bytes at " +
                                           address_text(address) +
                                           " are not in the block's shared memory");
  }
}

}  // namespace tvx::sim
