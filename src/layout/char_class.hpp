// The classes of characters the walks read CIGAR and MD texts by: ASCII
// only, whatever the locale, and without a table.
#pragma once

namespace corvane {

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') <= 9;
}
inline bool is_letter(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

}  // namespace corvane
