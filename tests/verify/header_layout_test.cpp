// The public header's record layout, as a C++ compiler sees it.
#include <cstddef>
#include <type_traits>

#include "tvx/proof_verify.h"

static_assert(sizeof(BlockHeaderParams) == 76);
static_assert(alignof(BlockHeaderParams) == 4);
// Standard layout makes offsetof unconditionally supported for the record and lets C and C++ code
// share it.
static_assert(std::is_standard_layout_v<BlockHeaderParams>);
static_assert(offsetof(BlockHeaderParams, version) == 0);
static_assert(offsetof(BlockHeaderParams, prev_block_hash) == 4);
static_assert(offsetof(BlockHeaderParams, merkle_root) == 36);
static_assert(offsetof(BlockHeaderParams, time) == 68);
static_assert(offsetof(BlockHeaderParams, bits) == 72);
static_assert(VERIFY_ACCEPTED == 0 && VERIFY_REJECTED == 1 && VERIFY_ERROR == 2);
static_assert(CERTIFICATE_V1 == 1 && CERTIFICATE_V2 == 2 && CERTIFICATE_V3 == 3);
static_assert(TVX_VERIFY_MESSAGE_LEN == 128);
static_assert(TVX_VERIFY_MAX_PROOF_LEN == 67108864u);
// Compares the whole function type, so a changed parameter type, parameter count or return type
// stops the build. Since C++17 noexcept belongs to that type too, so adding it to the declaration
// would fail this check.
static_assert(std::is_same_v<decltype(&verify_plain_proof_ffi),
                             uint32_t (*)(const BlockHeaderParams*, const uint8_t*, size_t,
                                          uint32_t, uint32_t, char*)>);
