// The three walks behind lay_out() (lay_out.hpp), each on its own: for
// lay_out(), and for the tests and the fuzzer, which hold the fast walks to
// the column walk. Each takes what lay_out() takes and leaves the lines as
// it leaves them.
#pragma once

#include <cstddef>

#include "corvane/outcome.hpp"
#include "input/record.hpp"
#include "layout/line.hpp"

namespace corvane {

// One column at a time, appending to the lines.
Outcome lay_out_columns(const Record& record, Lines lines);

// A run of like columns at a time, in the lines' room where they have it.
Outcome lay_out_runs(const Record& record, Lines lines, std::size_t columns);

// An operation at a time, for a record as aligners write it: no operation
// of length 0, H only before the others, and an MD text (if any) whose
// numbers and mismatches stand in the aligned stretches, whose "^" and
// deleted bases stand at the deletions, and that reaches as far as the
// columns go. The operations are `record.ops` where the reader had them as
// numbers. True when it laid the record out, which then completed; false,
// with nothing laid out, for any other record, or when the lines have no
// room for `columns` columns.
bool lay_out_operations(const Record& record, Lines lines, std::size_t columns);

}  // namespace corvane
