#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "layout/lay_out.hpp"
#include "text/char_class.hpp"

namespace corvane {

// Every column places a base or belongs to a D, N or P operation, and an
// operation of length 0 or less makes one column: so the bases, plus the
// counts of those operations (at least 1 each). Only D, N and P are looked
// for, 16 characters at a time, and the digits before each read backwards:
// a long read's CIGAR has hundreds of operations, and a loop that branched
// on every character would mispredict at each of them.
std::size_t column_bound(std::string_view cigar, std::size_t bases) {
  constexpr std::size_t kMaxDigits = 12;  // no overflow, whatever the text
  const char* const p = cigar.data();
  const std::size_t n = cigar.size();
  std::size_t columns = bases;
  const auto add = [&](std::size_t at) {
    std::size_t count = 0;
    std::size_t scale = 1;
    for (std::size_t i = at; i > 0 && at - i < kMaxDigits && is_digit(p[i - 1]); --i) {
      count += static_cast<std::size_t>(p[i - 1] - '0') * scale;
      scale *= 10;
    }
    columns += std::max<std::size_t>(count, 1);
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi8('D');
  const __m128i skip = _mm_set1_epi8('N');
  const __m128i pad = _mm_set1_epi8('P');
  for (; i + 16 <= n; i += 16) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chars, d), _mm_cmpeq_epi8(chars, skip)),
                     _mm_cmpeq_epi8(chars, pad));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0;
         mask &= mask - 1)
      add(i + static_cast<std::size_t>(__builtin_ctz(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == 'D' || p[i] == 'N' || p[i] == 'P') add(i);
  }
  return columns;
}

}  // namespace corvane
