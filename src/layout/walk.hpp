// The state of one record's walk and the column steps, which the column
// walk takes for every column and the run walk for the columns it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/outcome.hpp"
#include "input/record.hpp"
#include "layout/char_stream.hpp"
#include "layout/line.hpp"
#include "layout/operation.hpp"

namespace corvane {

// The state of one record's walk. Everything starts afresh with every record,
// the carried CIGAR and MD values included, so no record can see another.
struct Walk {
  Walk(const Record& record, Lines l)
      : sequence(record.seq),
        has_md(!record.md.empty()),
        cigar_stream(record.cigar),
        md_stream(record.md),
        lines(l) {}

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

  // The condition of MD advance.
  bool md_advances() const { return md_left() && md_done == 0 && operation(cigar_op).reads_md; }

  // MD reset: marks the current token spent once it has served its columns.
  void md_reset() {
    if (md_is_char == 0) {
      if (operation(cigar_op).spends_number && md_done == md_len) md_done = 0;
    } else {
      md_done = 0;
    }
  }

  // The column steps, in their order. Each is false when the walk ends in
  // it, with `outcome` set.

  // The next CIGAR operation when the current one is used up, hard clips
  // skipped while MD text is left.
  bool settle_operation();
  // MD advance: the next MD token when the current one is spent.
  bool advance_md();
  // The rest of the column: the read character, the reference character,
  // the match character, end of operation, MD reset and advance.
  bool column();

 private:
  bool shift_operation();
  bool stop(Outcome o) {
    outcome = o;
    return false;
  }
};

}  // namespace corvane
