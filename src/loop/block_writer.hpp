// One record in, its alignment block out: the record loop's work on each
// record, shared by the command line and the library's reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/outcome.hpp"
#include "input/record.hpp"
#include "io/output.hpp"
#include "layout/line.hpp"

namespace corvane {

// A layout of a record: lay_out() (layout/lay_out.hpp), or one walk alone.
using LayOut = Outcome (*)(const Record& record, Lines lines, std::size_t columns);

struct Options {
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
  // For the tests and the fuzzer, which hold the walks to each other: this
  // in place of lay_out().
  LayOut walk = nullptr;
  // Threads of the record loop: 1 lays every record out on the reading
  // thread; more lay records out on as many threads, in batches, and write
  // them in input order (loop/parallel_loop.hpp).
  int threads = 1;
  // For the tests, so that reordering has every chance to show: batches of
  // about this many bytes (0: the loop's own size), records wider than that
  // laid out by the reading thread and those wider than half of it refused
  // by the other threads; and random pauses in the layout.
  std::size_t batch_bytes = 0;
  bool jitter = false;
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
  // The same for a caller that has the record's column_bound() already.
  Verdict write(const Record& record, std::size_t bound);
  // The bytes of the read, match and reference lines of the last block
  // written.
  std::array<std::size_t, 3> line_sizes() const {
    return {read_line_.size(), match_line_.size(), ref_line_.size()};
  }

 private:
  // Inlined: it stands between the loop and the layout for every record.
  [[gnu::always_inline]] inline Outcome lay_out(const Record& record);
  // write() of a record that is not refused.
  Verdict write_block(const Record& record, std::size_t bound);
  // The block of a layout that did not fit in place: from the lines, or by
  // walking the record once more per line.
  void write_lines(const Record& record, std::size_t cap);

  Output& out_;
  const Options& options_;
  std::size_t columns_ = 0;  // the record's column bound
  Line read_line_, match_line_, ref_line_;
};

}  // namespace corvane
