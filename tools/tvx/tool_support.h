#pragma once
// What the tvx commands share: files, numbers on the command line, the header record file and
// where the verifier library lives.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "tvx/proof_verify.h"

namespace tvx::tool {

Result<std::vector<uint8_t>> read_file(const std::string& path);
Status write_file(const std::string& path, std::span<const uint8_t> bytes);

// Digits only (hex ones may start with 0x), no sign, no blanks, within 32 bits.
std::optional<uint32_t> parse_u32(std::string_view text, int base);

// A header file holds the 76-byte BlockHeaderParams record, integers little-endian.
std::array<uint8_t, 76> header_file_bytes(const BlockHeaderParams& header);
Result<BlockHeaderParams> header_from_file_bytes(std::span<const uint8_t> bytes);

// Where a command finds the verifier: `option` (--verifier) when given, else $TVX_VERIFIER,
// else the one installed in the prefix's library folder beside this program, else, when this
// is the program of the build tree, the build tree's. The error names every place tried.
Result<std::string> find_verifier(const std::string& option);
// The mining pack, found the same way (--pack, $TVX_PACK).
Result<std::string> find_pack(const std::string& option);

// The header the tool mines and proves against: fixed fields, the given compact target.
BlockHeaderParams example_header(uint32_t bits);

// Lowercase hex digits, two a byte.
std::string hex(std::span<const uint8_t> bytes);

// "Accepted", "Rejected" or "Error".
const char* status_name(uint32_t status);

}  // namespace tvx::tool
