// One record in, its alignment block out: the record loop's work on each
// record, shared by the command line and the library's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/outcome.hpp"
#include "input/record.hpp"
#include "io/output.hpp"
#include "layout/lay_out.hpp"
#include "layout/line.hpp"

namespace corvane {

struct Options {
  // Lay out a run of like columns at a time; off, every column goes through
  // the column steps one by one (the reference the others are tested
  // against).
  bool runs = true;
  // With runs, which records are laid out one operation at a time when
  // aligners wrote them (see plain_pays()); the run walk lays out the rest.
  enum class Plain { never, where_it_pays, always } plain = Plain::where_it_pays;
  // Bytes a line of a block keeps in memory (at least the record line's
  // length, unless exact_line_cap); a longer block is laid out in one pass
  // per line.
  std::size_t line_cap = std::size_t{16} << 20;
  // The cap as given even below the record line's length, so that tests can
  // make long records spill.
  bool exact_line_cap = false;
  // A block whose lines have more columns than this is refused with
  // std::length_error, before it is written: for writers that hold blocks.
  std::size_t most_columns = SIZE_MAX;
};

// What became of a record.
struct Verdict {
  bool written;              // its block went to standard output
  std::string_view message;  // what to report of it, or "" for nothing
  bool ends_run;             // a fatal failure: no record after it is read
};

class BlockWriter {
 public:
  BlockWriter(Output& out, const Options& options) : out_(out), options_(options) {}

  // Lays `record` out and, when every base was placed, writes its block to
  // standard output; reports are the caller's to write. Throws
  // std::length_error for a block of more than `most_columns` columns.
  Verdict write(const Record& record);

 private:
  // Inlined: it stands between the loop and the walk for every record.
  [[gnu::always_inline]] inline Outcome lay_out(const Record& record);
  // The block of a layout that did not fit in place: from the lines, or by
  // walking the record once more per line.
  void write_lines(const Record& record, std::size_t cap);

  Output& out_;
  const Options& options_;
  std::size_t columns_ = 0;  // the record's column bound
  Line read_line_, match_line_, ref_line_;
};

}  // namespace corvane
