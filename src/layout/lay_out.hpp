// Lays one record out as its read, match and reference lines: the one way
// in, for the record loop and the library alike.
//
// Three walks give the same lines and the same end (walks.hpp):
// - the column walk takes one column at a time through the column steps
//   (walk.hpp), as plainly as they can be written: the reference the others
//   are tested against;
// - the run walk takes at each step the longest stretch of columns over
//   which neither the CIGAR operation nor the MD token changes, and leaves
//   what it does not take to the column steps, which see exactly the state
//   they would have seen;
// - the operation walk takes a record as aligners write it, an operation at
//   a time, and declines any other record before it lays out anything.
// lay_out() runs the operation walk, the faster on every kind of record
// measured (short reads, accurate and noisy long reads), and the run walk
// where the operation walk declines.
#pragma once

#include <cstddef>
#include <string_view>

#include "corvane/outcome.hpp"
#include "input/record.hpp"
#include "layout/line.hpp"
#include "layout/walks.hpp"

namespace corvane {

// An upper bound on the columns the walk can lay out for a SEQ of `bases`
// bases: exact for a CIGAR text that is a plain run of counts and operation
// characters, only a guess for any other. Which is all it needs to be: the
// lines are built in room of this size, and a line that outgrows its room
// moves to storage of its own.
std::size_t column_bound(std::string_view cigar, std::size_t bases);
// The same for a record; 0 for a line of fewer than eleven fields, which is
// never laid out.
inline std::size_t column_bound(const Record& record) {
  return record.complete ? column_bound(record.cigar, record.seq.size()) : 0;
}

// Lays `record` out into `lines`, which start empty; `columns` is
// column_bound() of the record, which the caller needs anyway to make room
// where the lines are to be built. The lines hold what was laid out when
// the walk ended, however it ended. Nothing is kept from call to call.
// Inline: it stands between the caller and a walk for every record.
[[gnu::always_inline]] inline Outcome lay_out(const Record& record, Lines lines,
                                              std::size_t columns) {
  if (lay_out_operations(record, lines, columns)) {
    return Outcome::completed;
  }
  return lay_out_runs(record, lines, columns);
}

}  // namespace corvane
