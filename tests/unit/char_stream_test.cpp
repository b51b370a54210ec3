// The character stream must read exactly as std::istringstream does.
#include "layout/char_stream.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace {

// One step of a script run on both streams.
enum class Op { read_int, read_char, clear };

// Runs `ops` on both streams over `text` and compares every observable after
// every step: the value stored, the three indicators, the unread count.
void expect_same(const std::string& text, const std::vector<Op>& ops) {
  // Both streams read the same text, so any difference in values, flags or position comes from the
  // CharStream itself.
  std::istringstream ref(text);
  CharStream ours(text);
  // The starting values are equal and not 0. A read that stores nothing can then be told apart
  // from one that stores 0, which std::istringstream does when an integer fails to parse.
  std::int32_t ref_int = 12345, our_int = 12345;
  char ref_char = '?', our_char = '?';
  for (std::size_t i = 0; i < ops.size(); ++i) {
    switch (ops[i]) {
      case Op::read_int:
        ref >> ref_int;
        ours >> our_int;
        break;
      case Op::read_char:
        // Extracting a char skips white space first. At the end of the text it sets eofbit and
        // failbit and leaves the char as it was.
        ref >> ref_char;
        ours >> our_char;
        break;
      // Without a clear, a stream that has failed turns every later read into a no-op. The scripts
      // use clear to go on reading after a failure.
      case Op::clear:
        ref.clear();
        ours.clear();
        break;
    }
    const std::string where = "text '" + text + "' step " + std::to_string(i);
    ASSERT_EQ(our_int, ref_int) << where;
    ASSERT_EQ(our_char, ref_char) << where;
    ASSERT_EQ(ours.eof(), ref.eof()) << where;
    ASSERT_EQ(ours.fail(), ref.fail()) << where;
    ASSERT_FALSE(ref.bad()) << where;  // which ours has no way to say
    ASSERT_EQ(ours.good(), ref.good()) << where;
    // The unread count checks that ours consumes as many characters as the string stream, even on
    // a read that fails after taking a sign.
    ASSERT_EQ(ours.in_avail(), ref.rdbuf()->in_avail()) << where;
  }
}

// Worked example: on "M5", the second script's int read fails at 'M' and stores 0. After the
// clear, the char read gets 'M' and the next int read gets 5. After the second clear, the char
// read hits the end, keeps 'M' and sets eof and fail.
const std::vector<std::vector<Op>> kScripts = {
    {Op::read_int, Op::read_char, Op::read_int, Op::read_char, Op::read_int},
    {Op::read_int, Op::clear, Op::read_char, Op::read_int, Op::clear, Op::read_char},
    {Op::read_char, Op::read_char, Op::read_int, Op::read_int, Op::clear, Op::read_int},
    {Op::read_int, Op::read_int, Op::clear, Op::read_char, Op::read_char, Op::read_char},
};

// An int32 value one past either limit, such as 2147483648, is stored as the nearest limit and
// sets failbit. Longer overflows, signs without digits, leading zeros, NUL and bytes above 0x7F
// must all end as the string stream ends them.
TEST(CharStream, MatchesStringStreamOnEdgeTexts) {
  const std::vector<std::string> texts = {"",
                                          " ",
                                          "\t\n\v\f\r",
                                          "0",
                                          "7",
                                          "007M",
                                          "+4M",
                                          "-4M",
                                          "+",
                                          "-",
                                          "+-5",
                                          "-+5",
                                          "--",
                                          "++1",
                                          "10",
                                          "10M",
                                          "10M5",
                                          "10 M",
                                          " 10M",
                                          "10M ",
                                          "M5",
                                          "*",
                                          "x",
                                          "0x1A",
                                          "1.5",
                                          "1,000",
                                          "2147483647M",
                                          "2147483648M",
                                          "-2147483648M",
                                          "-2147483649M",
                                          "99999999999A",
                                          "-99999999999A",
                                          "999999999999999999999999999999",
                                          "00000000000000000000000000001",
                                          "2A0C2",
                                          "5A0",
                                          "^AC3",
                                          "3+",
                                          "3-",
                                          "12A3",
                                          "A5",
                                          "0A5",
                                          "\x80\xff",
                                          std::string("1\0M", 3),
                                          "4294967296",
                                          "9223372036854775807",
                                          "9223372036854775808",
                                          "-9223372036854775809",
                                          "18446744073709551616",
                                          "2147483650",
                                          "-0",
                                          "+0",
                                          "0000"};
  // Every text is run through every script.
  for (const auto& text : texts)
    for (const auto& script : kScripts) expect_same(text, script);
}

TEST(CharStream, MatchesStringStreamOnRandomTexts) {
  // The seed is fixed, so a failing text comes back on every run.
  std::mt19937 rng(20261210);
  // The alphabet mixes CIGAR and MD characters with signs, white space, an unknown letter and a
  // byte above 0x7F.
  const std::string alphabet = "0123456789+-MIDNSHP=X^ACGTN*\t x\x80";
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 16);
    for (int i = 0; i < len; ++i) {
      // Long digit runs now and then, to reach the range limits.
      if (rng() % 8 == 0) {
        // These numbers run up to 2999999999, so some pass 2147483647 and reach the overflow path.
        text += std::to_string(rng() % 3000000000u);
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    std::vector<Op> script;
    const int steps = 1 + static_cast<int>(rng() % 10);
    // The modulus 3 picks among the three Op values in their declared order, so a new Op needs a
    // new modulus here.
    for (int i = 0; i < steps; ++i) script.push_back(static_cast<Op>(rng() % 3));
    expect_same(text, script);
    // A failed ASSERT leaves only expect_same. This check stops the loop at the first mismatch
    // instead of running the remaining rounds.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace corvane
