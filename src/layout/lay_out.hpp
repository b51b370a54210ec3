// Lays one record out as its read, match and reference lines.
//
// Two walks give the same lines, the same end and the same state at every
// step: lay_out_columns() takes one column at a time through the column
// steps, as plainly as they can be written; lay_out_runs() takes at each step
// the longest stretch of columns over which neither the CIGAR operation nor
// the MD token changes, and hands what is left over to the column steps.
// The first is the reference the second is tested against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "corvane/outcome.hpp"
#include "layout/line.hpp"
#include "text/bytes.hpp"

namespace corvane {

// The lines a record is laid out into, empty when the layout starts.
struct Lines {
  Line& read;
  Line& match;
  Line& ref;
};

// An upper bound on the columns the walk can lay out for a SEQ of `bases`
// bases: exact for a CIGAR text that is a plain run of counts and operation
// characters, only a guess for any other. Which is all it needs to be: the
// lines are built in room of this size, and a line that outgrows its room
// moves to storage of its own.
std::size_t column_bound(std::string_view cigar, std::size_t bases);

// `sequence` is SEQ, `cigar` the CIGAR text, `md` the MD value (empty when
// the record has none). The lines hold what was laid out when the walk
// ended, however it ended. lay_out_runs() writes straight into the lines'
// room while they have room for `columns` columns (column_bound()) and
// appends otherwise. `spare` tells it that kPadding readable bytes follow
// `sequence` and `md` in memory and that the lines can give that much room
// beyond `columns`, which lets it copy in fixed-size blocks.
Outcome lay_out_columns(std::string_view sequence, std::string_view cigar, std::string_view md,
                        Lines lines);
Outcome lay_out_runs(std::string_view sequence, std::string_view cigar, std::string_view md,
                     Lines lines, std::size_t columns, bool spare = false);

// A CIGAR operation as BAM stores it: the count shifted left by four, and
// in the low four bits the operation's place in "MIDNSHP=X".
using CigarOp = std::uint32_t;

// The layout of a record as aligners write it: no operation of length 0, H
// only before the others, and an MD text (if any) whose numbers and
// mismatches stand in the aligned stretches and whose "^" and deleted bases
// stand at the deletions, and that reaches as far as the columns go. For
// such a record it lays out what lay_out_columns() lays out, an operation
// at a time, and returns true; for any other it returns false with nothing
// laid out. The operations are `ops` when the reader had them as numbers,
// else those of the CIGAR text `cigar`. Lines with room for `columns`
// columns (and kPadding more when `spare`) are needed.
bool lay_out_plain(std::string_view sequence, std::string_view cigar, std::span<const CigarOp> ops,
                   std::string_view md, Lines lines, std::size_t columns, bool spare);

// Whether lay_out_plain() is the faster walk for a record: where the reader
// had the operations as numbers, or where they come thick (an operation
// every few bases, as in noisy long reads). Over long runs of few
// operations (short reads, accurate long reads) the run walk is as fast or
// faster, measured on the benchmark's files.
inline bool plain_pays(std::string_view sequence, std::string_view cigar,
                       std::span<const CigarOp> ops) {
  return !ops.empty() || cigar.size() * 16 > sequence.size();
}

// lay_out_plain() where it takes the record, lay_out_runs() where not.
Outcome lay_out_record(std::string_view sequence, std::string_view cigar,
                       std::span<const CigarOp> ops, std::string_view md, Lines lines,
                       std::size_t columns, bool spare);

}  // namespace corvane
