// The classes of characters that corvane reads texts by: ASCII only,
// whatever the locale, and without a table. Bytes 0x80 to 0xFF are in none.
#pragma once

namespace corvane {

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') <= 9;
}

inline bool is_letter(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

// White space as the default POSIX locale has it: space, \t, \n, \v, \f, \r.
// Fields are split at it, and the character stream skips it.
inline bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= 4;
}

}  // namespace corvane
