#pragma once
// The proof writer: the membership proof of some rows of a matrix, as a "TVXP" record. The
// tree's levels are hashed on the device (default stream, blocking copies, buffers of its own
// released before it returns) and copied to the host, where the shared algorithms pick the
// siblings in canonical order.
//
// "TVXP" record, little-endian: magic, u32 version 1, u32 chunks N of the stream, u32 opened
// chunks L, u32 siblings S, u32 0, the 32-byte root, L u32 chunk numbers (increasing), the L
// chunks of the zero-padded stream (1024 bytes each), S siblings (32 bytes each):
// 56 + 1028 L + 32 S bytes.

#include <cstdint>

#include "core/blake3.h"
#include "pack/provisioning/host_hash.h"
#include "tvx/pack.h"

namespace tvx::pack {

inline constexpr std::uint64_t proof_record_header = 56;

// The record of the chunks holding rows[0 .. row_count) of the matrix at `data` (host; m rows
// of k bytes, length = m * k) under `key` (keyed mode), on device `device`.
// Returns TVX_OK with the record in `out`; TVX_E_SPACE when out is null or capacity is below
// the record's size (the size query); TVX_E_INVALID for a null data, rows, key or size_out, a
// row count, k or length of 0, length other than m * k, a row at or beyond m, a stream of more
// than 2^31 - 1 chunks or an unknown mode; TVX_E_NOMEM when a device allocation fails;
// TVX_E_GPU when the device cannot be selected, or a copy or launch fails. The size goes to
// *size_out whenever the tree was built; nothing is written to `out` unless TVX_OK.
tvx_status write_proof(std::uint32_t device, HashMode mode, const std::uint8_t* key,
                       const std::uint8_t* data, std::uint64_t length, std::uint32_t m,
                       std::uint32_t k, const std::uint32_t* rows, std::uint32_t row_count,
                       std::uint8_t* out, std::uint64_t capacity, std::uint64_t* size_out);

}  // namespace tvx::pack
