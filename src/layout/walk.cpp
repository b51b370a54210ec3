/*
 * Carries out Walk's column steps. settle_operation picks the CIGAR operation, advance_md picks
 * the MD token, and column appends one character to each line and moves the counters on. Each step
 * turns a thrown value into an Outcome through stop(), so the caller sees only false.
 */
#include "layout/walk.hpp"

#include "layout/shift_cigar.hpp"
#include "layout/shift_md.hpp"
#include "layout/translate_cigar.hpp"
#include "layout/translate_md.hpp"

namespace corvane {

bool Walk::shift_operation() {
  try {
    shift_cigar(cigar_stream, cigar_len, cigar_op);
  } catch (int) {
    return stop(Outcome::cigar_read_failure);
  }
  return true;
}

bool Walk::settle_operation() {
  // A nonzero cigar_done means the current operation still has columns left. column() sets it back
  // to 0 when it reaches cigar_len.
  if (cigar_done != 0) return true;
  if (!shift_operation()) return false;
  while (cigar_op == 'H') {
    // Hard clips lay down no column. If the MD text runs out while clips are still being skipped,
    // the record is dropped.
    if (!md_left()) return stop(Outcome::dropped);
    if (!shift_operation()) return false;
  }
  return true;
}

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
  // Zeroing cigar_done here makes the next settle_operation read a new operation.
  if (cigar_done == cigar_len) cigar_done = 0;
  md_reset();
  if (operation(cigar_op).advances) ++read_pos;
  return true;
}

}  // namespace corvane
