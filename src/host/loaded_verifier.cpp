#include "host/loaded_verifier.h"

#include <dlfcn.h>

#include <array>
#include <cstring>

namespace tvx::builder {

Result<LoadedVerifier> LoadedVerifier::open(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Error(dlerror());
  void* symbol = dlsym(library, "verify_plain_proof_ffi");
  if (symbol == nullptr) {
    Error error(dlerror());
    dlclose(library);
    return error;
  }
  return LoadedVerifier(reinterpret_cast<VerifyFn>(symbol));
}

Verdict LoadedVerifier::verify(const BlockHeaderParams& header, std::span<const uint8_t> proof,
                               uint32_t cert_version, uint32_t bits_override) const {
  std::array<char, TVX_VERIFY_MESSAGE_LEN> buffer{};
  Verdict v;
  v.status = fn_(&header, proof.data(), proof.size(), cert_version, bits_override, buffer.data());
  v.message.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return v;
}

}  // namespace tvx::builder
