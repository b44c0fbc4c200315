#pragma once
// TVX_SIM_ASAN is defined when AddressSanitizer instruments this build (g++ or clang), so the
// CPU device can annotate its fiber stacks and poison shared memory it does not hand out.

#if defined(__SANITIZE_ADDRESS__)
#define TVX_SIM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_SIM_ASAN 1
#endif
#endif

#if defined(TVX_SIM_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
