/*
 * Looks up the verifier's export in a library opened by path and wraps calls to it, turning its
 * status and character buffer into a Verdict.
 */
#include "host/loaded_verifier.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "host/shared_library.h"

namespace tvx::host {

Result<LoadedVerifier> LoadedVerifier::open(const std::string& path) {
  const SharedLibrary library = TVX_TRY(SharedLibrary::open(path));
#define TVX_PROOF_VERIFY_EXPORT(symbol, name) \
  const auto name = TVX_TRY(library.function<decltype(&symbol)>(#symbol));
#include "tvx/proof_verify_exports.def"
#undef TVX_PROOF_VERIFY_EXPORT
  // The name verify is the local the macro above declares from the .def entry; the pointer stays
  // usable after library goes out of scope because the library remains loaded.
  return LoadedVerifier(verify);
}

LoadedVerifier LoadedVerifier::must_open(const std::string& path) {
  Result<LoadedVerifier> opened = open(path);
  if (!opened) throw std::runtime_error(opened.error().message());
  return *opened;
}

Verdict LoadedVerifier::verify(const BlockHeaderParams& header, std::span<const uint8_t> proof,
                               uint32_t cert_version, uint32_t bits_override) const {
  std::array<char, TVX_VERIFY_MESSAGE_LEN> buffer{};
  Verdict v;
  v.status = fn_(&header, proof.data(), proof.size(), cert_version, bits_override, buffer.data());
  // strnlen stops at the buffer's end, so a text without a NUL is not read past it.
  v.message.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return v;
}

}  // namespace tvx::host
