/*
 * Runs the verifier through its shared-library entry point and turns the result into an Answer of
 * status and text. The library is opened on first use and the function pointer is reused after
 * that. The span overload pairs a proof with the fixed sample header and forwards to the pointer
 * overload, which checks the message buffer; the variant without a message goes straight to the
 * export.
 */
#include "exported_verifier.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "host/loaded_verifier.h"

namespace tvx::test {

namespace {

host::LoadedVerifier::VerifyFn exported_verify() {
  static const host::LoadedVerifier::VerifyFn fn =
      host::LoadedVerifier::must_open(TVX_PROOF_VERIFY_LIBRARY).function();
  return fn;
}

}  // namespace

BlockHeaderParams sample_header() {
  BlockHeaderParams h;
  h.version = 0x20000000;
  for (int i = 0; i < 32; ++i) {
    h.prev_block_hash[i] = uint8_t(i);
    h.merkle_root[i] = uint8_t(0x80 + i);
  }
  h.time = 1700000000;
  h.bits = 0x1d00ffff;
  return h;
}

Answer call_export(const BlockHeaderParams* header, const uint8_t* proof, std::size_t proof_len,
                   uint32_t cert_version, uint32_t bits_override) {
  // Sixteen guard bytes follow the 128 the export may fill, so a short overrun lands here and is
  // seen.
  std::array<char, TVX_VERIFY_MESSAGE_LEN + 16> buffer;
  buffer.fill('\xAA');
  const uint32_t status =
      exported_verify()(header, proof, proof_len, cert_version, bits_override, buffer.data());
  // A length of 128 means that no NUL lies in the permitted range.
  const std::size_t len = strnlen(buffer.data(), TVX_VERIFY_MESSAGE_LEN);
  EXPECT_LT(len, TVX_VERIFY_MESSAGE_LEN) << "message not NUL-terminated";
  for (std::size_t i = len + 1; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '\xAA') << "byte " << i << " past the NUL was written";
  }
  return {status, std::string(buffer.data(), len)};
}

Answer call_export(std::span<const uint8_t> proof, uint32_t cert_version, uint32_t bits_override) {
  const BlockHeaderParams header = sample_header();
  return call_export(&header, proof.data(), proof.size(), cert_version, bits_override);
}

uint32_t call_export_without_message(std::span<const uint8_t> proof, uint32_t cert_version) {
  const BlockHeaderParams header = sample_header();
  return exported_verify()(&header, proof.data(), proof.size(), cert_version, 0, nullptr);
}

}  // namespace tvx::test
