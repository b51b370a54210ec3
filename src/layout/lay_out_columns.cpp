#include "layout/lay_out.hpp"
#include "layout/walk.hpp"

namespace corvane {

Outcome lay_out_columns(std::string_view sequence, std::string_view cigar, std::string_view md,
                        Lines lines) {
  Walk w(sequence, cigar, md, lines);
  while (!w.all_placed()) {
    if (!w.settle_operation([&w] { return w.shift_operation(); })) return w.outcome;
    if (!w.advance_md() || !w.column()) return w.outcome;
  }
  return Outcome::completed;
}

}  // namespace corvane
