// Message delivery into the caller's buffer, and the guard that turns whatever a verification
// throws into status 2.
#include "verify/message.h"

#include <gtest/gtest.h>

#include <array>
#include <new>
#include <ostream>
#include <string>

#include "core/fault.h"
#include "verify/guard.h"

namespace {

using tvx::Outcome;

struct Delivered {
  std::string text;    // the bytes before the NUL
  bool untouched_tail; // nothing written past the NUL
};

// The buffer has 32 bytes beyond the 128 that delivery may use, all preset to 0xAA so that a stray
// write shows.
Delivered deliver(std::string_view prefix, std::string_view text) {
  std::array<char, 160> buffer;
  buffer.fill('\xAA');
  tvx::deliver_message(prefix, text, buffer.data());
  const std::size_t len = strnlen(buffer.data(), buffer.size());
  // The NUL must lie within the first 128 bytes. With no NUL at all the length is 160, the loop
  // below does not run and the result stays false.
  bool untouched = len < 128;
  for (std::size_t i = len + 1; i < buffer.size(); ++i) untouched &= buffer[i] == '\xAA';
  return {std::string(buffer.data(), len), untouched};
}

// Byte i depends only on i, so a shorter result is a prefix of a longer one; the expected texts
// below rely on this, as ascii(127) is the cut form of ascii(200).
std::string ascii(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

struct TruncationCase {
  const char* name;
  std::string prefix;
  std::string text;
  std::string expected;
};

void PrintTo(const TruncationCase& c, std::ostream* os) { *os << c.name; }

class Truncation : public testing::TestWithParam<TruncationCase> {};

// The limit is 127 bytes because the NUL takes the last of 128. A character that would cross the
// limit is dropped whole, so the text may end up shorter than 127.
TEST_P(Truncation, KeepsWholeCharactersWithin127Bytes) {
  const TruncationCase& c = GetParam();
  const Delivered d = deliver(c.prefix, c.text);
  EXPECT_EQ(d.text, c.expected);
  EXPECT_TRUE(d.untouched_tail);
}

const std::string kE = "\xC3\xA9";           // a two-byte character
const std::string kEuro = "\xE2\x82\xAC";     // three bytes
const std::string kEmoji = "\xF0\x9F\x98\x80"; // four bytes

// A two-byte character at 125 fills bytes 125 and 126 and fits; at 126 its second byte would be
// byte 127, so the text ends at 126. The seven bytes of "panic: " leave 120 for the text. In the
// last case the character starts in the prefix and ends in the text, so the cut has to judge the
// joined bytes, not each part alone.
INSTANTIATE_TEST_SUITE_P(
    Delivery, Truncation,
    testing::Values(
        TruncationCase{"Ascii200", "", ascii(200), ascii(127)},
        TruncationCase{"TwoByteAt126", "", ascii(126) + kE + ascii(10), ascii(126)},
        TruncationCase{"TwoByteAt125", "", ascii(125) + kE + ascii(10), ascii(125) + kE},
        TruncationCase{"ThreeByteAt125", "", ascii(125) + kEuro + "x", ascii(125)},
        TruncationCase{"FourByteAt124", "", ascii(124) + kEmoji + "x", ascii(124)},
        TruncationCase{"Exactly127", "", ascii(125) + kE, ascii(125) + kE},
        TruncationCase{"Short", "", "rejected: " + kE, "rejected: " + kE},
        TruncationCase{"Empty", "", "", ""},
        TruncationCase{"PrefixAndText", "panic: ", ascii(200), "panic: " + ascii(120)},
        TruncationCase{"CutInsidePrefix", ascii(130), "tail", ascii(127)},
        TruncationCase{"CharacterAcrossPrefixEnd", ascii(126) + "\xC3", "\xA9 more", ascii(126)}),
    [](const auto& info) { return std::string(info.param.name); });

struct GuardAnswer {
  uint32_t status;
  std::string message;
};

template <class Body>
GuardAnswer run_guarded(Body body) {
  std::array<char, 128> buffer;
  buffer.fill('\xAA');
  const uint32_t status = tvx::guarded(body, buffer.data());
  return {status, std::string(buffer.data(), strnlen(buffer.data(), buffer.size()))};
}

TEST(Guard, PassesVerdictsThrough) {
  const GuardAnswer accepted = run_guarded([] { return Outcome{VERIFY_ACCEPTED, ""}; });
  EXPECT_EQ(accepted.status, VERIFY_ACCEPTED);
  EXPECT_EQ(accepted.message, "");

  const GuardAnswer rejected = run_guarded([] { return Outcome{VERIFY_REJECTED, "rejected: x"}; });
  EXPECT_EQ(rejected.status, VERIFY_REJECTED);
  EXPECT_EQ(rejected.message, "rejected: x");
}

// The 0xAA left in the second byte shows that an empty message writes its NUL and does not clear
// the rest of the buffer.
TEST(Guard, AcceptedLeavesASingleNul) {
  std::array<char, 128> buffer;
  buffer.fill('\xAA');
  EXPECT_EQ(tvx::guarded([] { return Outcome{VERIFY_ACCEPTED, ""}; }, buffer.data()),
            VERIFY_ACCEPTED);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '\xAA');
}

// The lambdas name Outcome as their return type because a body that only throws would otherwise be
// deduced as void.
TEST(Guard, TurnsEveryThrowIntoStatus2) {
  const GuardAnswer fault = run_guarded([]() -> Outcome {
    tvx::fault("attempt to calculate the remainder with a divisor of zero");
  });
  EXPECT_EQ(fault.status, VERIFY_ERROR);
  EXPECT_EQ(fault.message, "panic: attempt to calculate the remainder with a divisor of zero");

  // The what() text of bad_alloc is implementation-defined; the expected string is the one
  // libstdc++ and libc++ give.
  const GuardAnswer no_memory = run_guarded([]() -> Outcome { throw std::bad_alloc(); });
  EXPECT_EQ(no_memory.status, VERIFY_ERROR);
  EXPECT_EQ(no_memory.message, "panic: std::bad_alloc");

  // An int is no std::exception and carries no text, so a fixed message stands in for it.
  const GuardAnswer other = run_guarded([]() -> Outcome { throw 42; });
  EXPECT_EQ(other.status, VERIFY_ERROR);
  EXPECT_EQ(other.message, "panic: unknown panic payload");
}

TEST(Guard, LongPanicTextIsCut) {
  const GuardAnswer fault = run_guarded([]() -> Outcome { tvx::fault(ascii(300)); });
  EXPECT_EQ(fault.status, VERIFY_ERROR);
  EXPECT_EQ(fault.message, "panic: " + ascii(120));
}

}  // namespace
