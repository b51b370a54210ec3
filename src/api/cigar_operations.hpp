// The operations of a CIGAR text as the walk reads them, one at a time, for
// the library's counts and arrays, which follow the walk without laying the
// record out.
#pragma once

#include <cstdint>
#include <string_view>

#include "layout/char_stream.hpp"
#include "layout/operation.hpp"

namespace corvane {

// Calls visit(count, character) for each operation that shift_cigar() would
// read from `cigar`, in order, until it would fail or visit() returns false.
template <class Visit>
void for_each_operation(std::string_view cigar, Visit visit) {
  CharStream stream(cigar);
  for (;;) {
    std::int32_t count = 0;
    char op = 0;
    stream >> count >> op;
    if (stream.fail() || !visit(count, op)) return;
  }
}

// Whether the columns of an operation have a reference coordinate.
constexpr bool takes_reference(OpCode code) {
  return code == kOpM || code == kOpD || code == kOpN || code == kOpEq || code == kOpX;
}

}  // namespace corvane
