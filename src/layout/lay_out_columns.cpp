/*
 * Runs the column steps until every base is placed; the first step that fails ends the walk with
 * its outcome.
 */
#include "layout/walk.hpp"
#include "layout/walks.hpp"

namespace corvane {

Outcome lay_out_columns(const Record& record, Lines lines) {
  Walk w(record, lines);
  while (!w.all_placed()) {
    if (!w.settle_operation() || !w.advance_md() || !w.column()) return w.outcome;
  }
  return Outcome::completed;
}

}  // namespace corvane
