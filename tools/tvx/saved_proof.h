#pragma once
// A saved proof and what tvx verify needs to judge it alone: FILE holds the serialized
// PlainProof, FILE.header the 76-byte header record it was mined under and FILE.cert the
// certificate version it was mined with (one decimal line). Each is written under a temporary
// name and renamed into place, the proof last, so an interrupted save never leaves a proof
// without its header or a file cut short.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "tvx/proof_verify.h"

namespace tvx::tool {

Status save_proof(const std::string& path, std::span<const uint8_t> proof,
                  const BlockHeaderParams& header, uint32_t cert_version);

// The certificate version of FILE.cert beside a saved proof: nothing when there is no such
// file, an error when it does not hold a version.
Result<std::optional<uint32_t>> saved_cert_version(const std::string& proof_path);

}  // namespace tvx::tool
