// White space as the default POSIX locale has it: space, \t, \n, \v, \f, \r.
// Fields are split at it, and the character stream skips it.
#pragma once

namespace corvane {

inline bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') <= 4;
}

}  // namespace corvane
