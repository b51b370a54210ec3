#include "layout/walk.hpp"

#include "layout/shift_md.hpp"
#include "layout/translate_cigar.hpp"
#include "layout/translate_md.hpp"

namespace corvane {

// MD advance, when the column's operation is settled: the next MD token
// when the current one is spent. False when the walk ends here.
bool Walk::advance_md() {
  if (md_advances()) {
    try {
      shift_md(md_stream, md_is_char, md_len, md_char);
    } catch (char) {
      return stop(Outcome::md_read_failure);
    }
  }
  return true;
}

// The rest of a column through the column steps, after MD advance: the
// read character, the reference character, the match character, end of
// operation, MD reset and advance. False when the walk ends in this column.
bool Walk::column() {
  std::int32_t no_match = 0;
  std::int32_t ref_gap = 0;
  std::int32_t ref_skip = 0;
  std::int32_t ref_pad = 0;

  if (cigar_done < cigar_len) {
    try {
      translate_cigar(lines.read, sequence, cigar_op, read_pos, cigar_done, no_match, ref_gap,
                      ref_skip, ref_pad);
    } catch (int) {
      return stop(Outcome::unsupported_cigar);
    }
  }

  if (has_md) {
    try {
      translate_md(md_stream, sequence, lines.ref, read_pos, md_done, md_len, md_char, md_is_char,
                   ref_gap, no_match, ref_skip, ref_pad);
    } catch (int) {
      return stop(Outcome::md_deletion_failure);
    }
  } else if (ref_gap) {
    lines.ref.push_back('-');
  } else if (ref_pad) {
    lines.ref.push_back('*');
  } else if (ref_skip) {
    lines.ref.push_back('N');
  } else if (cigar_op == 'D') {
    return stop(Outcome::deletion_without_md);
  } else {
    lines.ref.push_back(sequence[read_pos]);
  }

  lines.match.push_back(no_match ? ' ' : '|');
  if (cigar_done == cigar_len) cigar_done = 0;
  md_reset();
  if (advances_read()) ++read_pos;
  return true;
}

}  // namespace corvane
