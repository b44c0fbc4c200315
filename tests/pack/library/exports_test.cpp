// The exports by name, through the shared library.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "library/loaded_pack.h"

namespace tvx::pack_test {
namespace {

// Reads the copy that load() took before any other call. Asking pack().last_error() here would
// depend on which tests had already run in this process and changed the text.
TEST(PackExports, LastErrorTextIsInitUntilTheFirstFailure) {
  EXPECT_EQ(loaded_pack().text_at_load, "init");
}

// The copies made right after loading, of the text known then: "init".
TEST(PackExports, DebugCopiesTheTextTruncatedAndTerminated) {
  using Copy = std::array<char, 6>;
  // A capacity of c leaves room for c - 1 characters and the terminator: 3 gives "in", 5 gives all
  // of "init". Each buffer has six bytes, one more than the largest capacity, so the remaining 'x'
  // bytes show that nothing was written past the limit.
  const Copy expected[] = {
      {'x', 'x', 'x', 'x', 'x', 'x'},   // capacity 0: nothing written
      {'\0', 'x', 'x', 'x', 'x', 'x'},  // room for the terminator only
      {'i', 'n', '\0', 'x', 'x', 'x'},
      {'i', 'n', 'i', 't', '\0', 'x'},  // the whole text
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(loaded_pack().copies_at_load[i], expected[i])
        << "capacity " << LoadedPack::capacity_at_load[i];
  }
  // A null destination must be harmless even with a nonzero capacity; the check is simply that the
  // call returns.
  pack().debug(nullptr, 16);
  // Later copies truncate whatever the text has become the same way.
  char text[3] = {'x', 'x', 'x'};
  pack().debug(text, sizeof text);
  EXPECT_EQ(text[2], '\0');
  // Three bytes hold two characters and the terminator, hence the first two characters of the
  // current text.
  EXPECT_EQ(std::string(text), pack().last_error().substr(0, 2));
}

TEST(PackExports, AbiVersionIsOne) { EXPECT_EQ(pack().abi_version(), 1); }

// The id has 21 characters, so 22 bytes are the least that will do. A null buffer and one a byte
// short get the same refusal, and the short one is not even partly filled. On success the return
// value is the length without the terminator.
TEST(PackExports, IdNeedsRoomForTheTextAndItsTerminator) {
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(pack().id(nullptr, 64), TVX_E_SPACE);
  EXPECT_EQ(pack().id(buffer, 21), TVX_E_SPACE);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(pack().id(buffer, 22), 21);
  EXPECT_STREQ(buffer, "tvx-sm120tc-mining-v1");
  // The terminator sits at index 21, so this is the first byte the call must leave alone.
  EXPECT_EQ(buffer[22], 'x');
}

// The table takes 192 bytes. The refused calls try a null pointer with the right size and a real
// buffer one byte short.
TEST(PackExports, VtableNeedsAllOfItsBytesAndWritesNoMore) {
  std::array<unsigned char, 256> bytes;
  bytes.fill(0xAB);
  auto* table = reinterpret_cast<tvx_pack_vtable*>(bytes.data());
  EXPECT_EQ(pack().get_vtable(nullptr, 192), TVX_E_SPACE);
  EXPECT_EQ(pack().get_vtable(table, 191), TVX_E_SPACE);
  EXPECT_EQ(bytes[0], 0xAB);
  // The full 256 bytes are offered here, so the 0xAB left at byte 192 shows that the pack writes
  // its own table size and not the size it was told.
  ASSERT_EQ(pack().get_vtable(table, bytes.size()), TVX_OK);
  EXPECT_EQ(bytes[192], 0xAB);
  EXPECT_EQ(table->size, 192u);
  EXPECT_EQ(table->abi_version, 1u);
  EXPECT_EQ(table->reserved0, 0u);
  for (unsigned char b : table->reserved1) EXPECT_EQ(b, 0);
  // Slots 0 to 3 are the exports themselves.
  EXPECT_EQ(table->pack_abi_version, pack().abi_version);
  EXPECT_EQ(table->pack_id, pack().id);
  EXPECT_EQ(table->pack_supports_cc, pack().supports_cc);
  EXPECT_EQ(table->pack_selftest, pack().selftest);
  // The session functions are only checked to be present. The casts bring their different function
  // types into one array.
  const void* slots[] = {reinterpret_cast<const void*>(table->session_create),
                         reinterpret_cast<const void*>(table->session_destroy),
                         reinterpret_cast<const void*>(table->session_configure),
                         reinterpret_cast<const void*>(table->session_create_job),
                         reinterpret_cast<const void*>(table->session_submit),
                         reinterpret_cast<const void*>(table->session_poll),
                         reinterpret_cast<const void*>(table->session_pop_trigger),
                         reinterpret_cast<const void*>(table->session_rebuild_a),
                         reinterpret_cast<const void*>(table->session_export),
                         reinterpret_cast<const void*>(table->session_device_info)};
  for (const void* slot : slots) EXPECT_NE(slot, nullptr);
}

// Major and minor must both match: 12.1 is refused although its major number fits, and -12 catches
// a test that ignores the sign.
TEST(PackExports, SupportsComputeCapability12Point0Only) {
  struct Case {
    int major, minor, supported;
  };
  for (const Case c : {Case{12, 0, 1}, Case{12, 1, 0}, Case{11, 0, 0}, Case{13, 0, 0},
                       Case{0, 0, 0}, Case{-12, 0, 0}}) {
    EXPECT_EQ(pack().supports_cc(c.major, c.minor), c.supported) << c.major << "." << c.minor;
  }
}

// The goldens are null here too, so the refusal also shows that the result buffer is checked
// before the goldens are reported missing. With 247 of 248 bytes, not even the fields that would
// fit are written.
TEST(PackExports, SelftestRefusesASmallResultAndWritesNothing) {
  std::array<unsigned char, 248> bytes;
  bytes.fill(0xAB);
  auto* result = reinterpret_cast<tvx_selftest_result*>(bytes.data());
  EXPECT_EQ(pack().selftest(0, nullptr, 0, nullptr, 248), TVX_E_SPACE);
  EXPECT_EQ(pack().selftest(0, nullptr, 0, result, 247), TVX_E_SPACE);
  for (unsigned char b : bytes) ASSERT_EQ(b, 0xAB);
}

// Missing goldens are an outcome and not an error of the call: the status is TVX_OK, and the
// verdict and message tell the rest. The 0xAB fill makes sure that the zeros were written by the
// call.
TEST(PackExports, SelftestWithoutGoldensSaysSo) {
  tvx_selftest_result result;
  std::memset(&result, 0xAB, sizeof result);
  ASSERT_EQ(pack().selftest(0, nullptr, 0, &result, sizeof result), TVX_OK);
  EXPECT_EQ(result.size, 248u);
  EXPECT_EQ(result.version, 1u);
  EXPECT_EQ(result.verdict, 0u);
  EXPECT_EQ(result.passed, 0u);
  EXPECT_EQ(result.failed, 0u);
  EXPECT_EQ(result.fixed, 7u);
  EXPECT_STREQ(result.message, "goldens missing");
  for (unsigned char b : result.reserved) EXPECT_EQ(b, 0);
}

TEST(PackExports, PerformanceCountersAreOneEntryPointAnsweringMinusOne) {
  EXPECT_EQ(pack().perf_read(), -1);
  // These compare addresses and not answers, so the single call above stands for all four names.
  EXPECT_EQ(pack().perf_read, pack().perf_reset);
  EXPECT_EQ(pack().perf_read, pack().profile_read);
  EXPECT_EQ(pack().perf_read, pack().profile_reset);
}

}  // namespace
}  // namespace tvx::pack_test
