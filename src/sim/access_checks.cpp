/*
 * Reports a null, misaligned or out-of-bounds address given to a device operation as a fault of
 * the current block, with the operation's name at the front of the message.
 */
#include "sim/access_checks.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/block.h"
#include "sim/errors.h"

namespace tvx::sim {
namespace {

std::string address_text(const void* address) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", address);
  return text;
}

}  // namespace

void require_aligned(const void* address, std::size_t alignment, const char* operation) {
  // Null needs its own test because zero leaves no remainder for any alignment and would pass the
  // one below, whereas 0x1004 with alignment 8 leaves 4 and faults.
  if (address == nullptr) {
    Block::current().fault(error_illegal_address, std::string(operation) + ": null address");
  }
  if (reinterpret_cast<std::uintptr_t>(address) % alignment != 0) {
    Block::current().fault(error_misaligned_address,
                           std::string(operation) + ": address " + address_text(address) +
                               " is not " + std::to_string(alignment) + "-byte aligned");
  }
}

void require_shared(const void* address, std::size_t bytes, const char* operation) {
  Block& block = Block::current();
  if (!block.shared().contains(address, bytes)) {
    block.fault(error_illegal_address, std::string(operation) + ": " + std::to_string(bytes) +
                                           " bytes at " + address_text(address) +
                                           " are not in the block's shared memory");
  }
}

}  // namespace tvx::sim
