// The counts of a CIGAR text and the tokens of an MD text, read straight
// from the text by the fast walks.
//
// The fast walks take only what aligners write: counts and numbers of one
// to seven digits, without a sign. Whatever else stands there they leave to
// the column steps, whose character stream reads any number of digits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/char_class.hpp"

namespace corvane {

inline constexpr int kMostDigits = 7;
// The largest count of kMostDigits digits, for counts that come as numbers.
inline constexpr std::uint32_t kMostCount = 9'999'999;

// The decimal digits at the start of [p, end).
struct Count {
  int digits;          // how many: 0 when none, -1 when more than kMostDigits
  std::int32_t value;  // their value, when 1 to kMostDigits
  bool at_end;         // they run to the end of the text
};

// (Reading eight characters at once without a branch, and unrolling the
// loop, measured slower: counts have one to three digits.)
inline Count read_count(const char* p, const char* end) {
  int n = 0;
  std::int32_t value = 0;
  for (; p + n != end && is_digit(p[n]); ++n) {
    if (n == kMostDigits) return {-1, 0, false};
    value = value * 10 + (p[n] - '0');
  }
  return {n, value, p + n == end};
}

// The deleted bases at the start of [p, end): "^" after any zeros (as
// stand between a mismatch and a deletion), then its letters, at most
// `most` of them. `n` is 0 when no "^" stands there or no letter follows it.
struct Deletion {
  const char* bases;
  std::size_t n;
};

inline Deletion read_deletion(const char* p, const char* end, std::size_t most) {
  while (p != end && *p == '0') ++p;
  if (p == end || *p != '^') return {p, 0};
  const char* const bases = ++p;
  while (p != end && static_cast<std::size_t>(p - bases) < most && is_letter(*p)) ++p;
  return {bases, static_cast<std::size_t>(p - bases)};
}

}  // namespace corvane
