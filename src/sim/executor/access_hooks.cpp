// The entry points the compiler's thread-sanitizer instrumentation calls from device code
// (see src/sim/CMakeLists.txt), implemented by the CPU device instead of a sanitizer runtime:
// each plain access goes to the running block's checks, each atomic is performed (sequentially
// consistent, the strongest order any caller may ask for) and checked as an atomic. Outside a
// block (host code of the kernel files) they only perform what they must.
//
// This file is not instrumented itself, but inline library code the checks call may be the
// instrumented copy the linker kept; the guard keeps such calls from checking themselves.

#include <cstddef>
#include <cstdint>

#include "sim/executor/block.h"

using tvx::sim::Access;
using tvx::sim::Block;

namespace {

// The fibers of one host thread share this flag. That works because on_access records a fault and
// returns without switching fibers; a switch while the flag is set would leave the next fiber's
// accesses unchecked.
thread_local bool checking = false;

// The instrumented code performs a plain access itself once its hook returns, so for those this
// only reports the address, size and kind. The atomic hooks call it too, then do the operation
// themselves.
inline void seen(const volatile void* address, std::size_t bytes, Access kind) {
  Block* block = Block::running();
  // The null test has to come first: host code reaches these hooks with no block running, and the
  // next test calls a method of the block.
  if (block == nullptr || block->passes_over(const_cast<const void*>(address)) || checking) return;
  checking = true;
  block->on_access(const_cast<const void*>(address), bytes, kind);
  checking = false;
}

// Stands in for the memory order passed to each atomic hook, which the hooks leave unnamed and
// ignore.
constexpr int order = __ATOMIC_SEQ_CST;

}  // namespace

extern "C" {

// Instrumented code calls these as well, so they must exist for the program to link. They are
// empty because the checks here use neither function entry and exit nor vtable pointer accesses.
void __tsan_init() {}
void __tsan_func_entry(void*) {}
void __tsan_func_exit() {}
void __tsan_vptr_update(void**, void*) {}
void __tsan_vptr_read(void**) {}

// The compiler chooses a hook by size, alignment and volatility, but here the variants differ in
// name only. TVX_PLAIN_ACCESS(4), for example, makes __tsan_read4 and __tsan_unaligned_read4, both
// of which report a 4-byte read. Misalignment is therefore not noticed on this path.
#define TVX_PLAIN_ACCESS(bytes)                                                            \
  void __tsan_read##bytes(void* p) { seen(p, bytes, Access::read); }                       \
  void __tsan_write##bytes(void* p) { seen(p, bytes, Access::write); }                     \
  void __tsan_unaligned_read##bytes(void* p) { seen(p, bytes, Access::read); }             \
  void __tsan_unaligned_write##bytes(void* p) { seen(p, bytes, Access::write); }           \
  void __tsan_volatile_read##bytes(void* p) { seen(p, bytes, Access::read); }              \
  void __tsan_volatile_write##bytes(void* p) { seen(p, bytes, Access::write); }            \
  void __tsan_unaligned_volatile_read##bytes(void* p) { seen(p, bytes, Access::read); }    \
  void __tsan_unaligned_volatile_write##bytes(void* p) { seen(p, bytes, Access::write); }
// The fixed sizes that have hooks of their own; a length given at run time comes through the range
// hooks below.
TVX_PLAIN_ACCESS(1)
TVX_PLAIN_ACCESS(2)
TVX_PLAIN_ACCESS(4)
TVX_PLAIN_ACCESS(8)
TVX_PLAIN_ACCESS(16)
#undef TVX_PLAIN_ACCESS

void __tsan_read_range(void* p, unsigned long bytes) { seen(p, bytes, Access::read); }
// The whole range is passed on as one access, and on_access cuts a shared range off at the end of
// the window.
void __tsan_write_range(void* p, unsigned long bytes) { seen(p, bytes, Access::write); }

// These hooks replace the atomic instruction, so they must perform it even when no block runs, and
// they report it beforehand. The exchange and fetch forms return the old value. A compare-exchange
// is reported as an update even when the comparison fails. The val form returns the old value
// either way: with expected 5 and v 9, a cell holding 5 becomes 9 and 5 is returned, while a cell
// holding 7 stays 7 and the builtin stores 7 in expected, which is returned.
#define TVX_ATOMIC(bits, type)                                                               \
  type __tsan_atomic##bits##_load(const volatile type* a, int) {                             \
    seen(a, sizeof(type), Access::atomic_read);                                              \
    return __atomic_load_n(a, order);                                                        \
  }                                                                                          \
  void __tsan_atomic##bits##_store(volatile type* a, type v, int) {                          \
    seen(a, sizeof(type), Access::atomic_write);                                             \
    __atomic_store_n(a, v, order);                                                           \
  }                                                                                          \
  type __tsan_atomic##bits##_exchange(volatile type* a, type v, int) {                       \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_exchange_n(a, v, order);                                                 \
  }                                                                                          \
  type __tsan_atomic##bits##_fetch_add(volatile type* a, type v, int) {                      \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_fetch_add(a, v, order);                                                  \
  }                                                                                          \
  type __tsan_atomic##bits##_fetch_sub(volatile type* a, type v, int) {                      \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_fetch_sub(a, v, order);                                                  \
  }                                                                                          \
  type __tsan_atomic##bits##_fetch_and(volatile type* a, type v, int) {                      \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_fetch_and(a, v, order);                                                  \
  }                                                                                          \
  type __tsan_atomic##bits##_fetch_or(volatile type* a, type v, int) {                       \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_fetch_or(a, v, order);                                                   \
  }                                                                                          \
  type __tsan_atomic##bits##_fetch_xor(volatile type* a, type v, int) {                      \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_fetch_xor(a, v, order);                                                  \
  }                                                                                          \
  type __tsan_atomic##bits##_fetch_nand(volatile type* a, type v, int) {                     \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_fetch_nand(a, v, order);                                                 \
  }                                                                                          \
  int __tsan_atomic##bits##_compare_exchange_strong(volatile type* a, type* expected,        \
                                                    type v, int, int) {                      \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_compare_exchange_n(a, expected, v, false, order, order);                 \
  }                                                                                          \
  int __tsan_atomic##bits##_compare_exchange_weak(volatile type* a, type* expected, type v,  \
                                                  int, int) {                                \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    return __atomic_compare_exchange_n(a, expected, v, true, order, order);                  \
  }                                                                                          \
  type __tsan_atomic##bits##_compare_exchange_val(volatile type* a, type expected, type v,   \
                                                  int, int) {                                \
    seen(a, sizeof(type), Access::atomic_update);                                            \
    __atomic_compare_exchange_n(a, &expected, v, false, order, order);                       \
    return expected;                                                                         \
  }
// The type sets both the size reported and the width at which arithmetic wraps:
// __tsan_atomic8_fetch_add of 1 on a cell holding 255 returns 255 and leaves 0.
TVX_ATOMIC(8, std::uint8_t)
TVX_ATOMIC(16, std::uint16_t)
TVX_ATOMIC(32, std::uint32_t)
TVX_ATOMIC(64, std::uint64_t)
#undef TVX_ATOMIC

void __tsan_atomic_thread_fence(int) { __atomic_thread_fence(order); }
// Fences name no address, so nothing is reported and the race check does not see them as ordering
// threads. A signal fence restrains only the compiler, not the processor.
void __tsan_atomic_signal_fence(int) { __atomic_signal_fence(order); }

}  // extern "C"
