// The state of one record's walk and the column steps, shared by the two
// walks of lay_out.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/outcome.hpp"
#include "layout/char_stream.hpp"
#include "layout/lay_out.hpp"
#include "layout/shift_cigar.hpp"

namespace corvane {

// The state of one record's walk. Everything starts afresh with every record,
// the carried CIGAR and MD values included, so no record can see another.
struct Walk {
  Walk(std::string_view seq, std::string_view cigar, std::string_view md, Lines l)
      : sequence(seq), has_md(!md.empty()), cigar_stream(cigar), md_stream(md), lines(l) {}

  std::string_view sequence;
  bool has_md;
  CharStream cigar_stream;
  CharStream md_stream;
  Lines lines;
  std::int32_t read_pos = 0;
  std::int32_t cigar_len = 0;
  char cigar_op = 0;
  std::int32_t cigar_done = 0;
  std::int32_t md_len = 0;
  char md_char = 'N';
  std::int32_t md_is_char = 1;
  std::int32_t md_done = 0;
  Outcome outcome = Outcome::completed;

  bool all_placed() const { return static_cast<std::size_t>(read_pos) >= sequence.size(); }
  bool md_left() const { return md_stream.in_avail() != 0; }

  // MD advance may read only in columns that align to the reference: soft
  // clips and insertions have no reference base, and intron skips and
  // padding have no place in the MD text.
  bool md_advances() const {
    return md_left() && md_done == 0 && cigar_op != 'S' && cigar_op != 'I' && cigar_op != 'N' &&
           cigar_op != 'P';
  }

  // MD reset: marks the current token spent once it has served its columns.
  void md_reset() {
    if (md_is_char == 0) {
      if (cigar_op != 'S' && md_done == md_len) md_done = 0;
    } else {
      md_done = 0;
    }
  }

  bool advances_read() const { return cigar_op != 'D' && cigar_op != 'N' && cigar_op != 'P'; }

  // Ends the walk with `o`; false, for the callers to pass on.
  bool stop(Outcome o) {
    outcome = o;
    return false;
  }

  bool shift_operation() {
    try {
      shift_cigar(cigar_stream, cigar_len, cigar_op);
    } catch (int) {
      return stop(Outcome::cigar_read_failure);
    }
    return true;
  }

  // The next CIGAR operation when the current one is used up, hard clips
  // skipped while MD text is left; `read` reads one operation.
  template <class Read>
  bool settle_operation(Read read) {
    if (cigar_done != 0) return true;
    if (!read()) return false;
    while (cigar_op == 'H') {
      if (!md_left()) return stop(Outcome::dropped);
      if (!read()) return false;
    }
    return true;
  }

  bool advance_md();
  bool column();
};

}  // namespace corvane
