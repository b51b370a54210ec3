// A record laid out as the library hands it out: a block, the command
// line's report, or the library's own report of a layout over its cap. The
// reader lays out with one; so does each thread that lays out records read
// ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvane/corvane.hpp"
#include "input/record.hpp"
#include "io/byte_stream.hpp"
#include "io/output.hpp"
#include "loop/block_writer.hpp"

namespace corvane::detail {

class RecordLayout {
 public:
  enum class Made { block, report, nothing };

  // `record` into `block`, or reported into `report`, or nothing for a
  // record the command line passes over without a word. Throws LayoutError
  // for a record that ends the command line's run, and std::length_error
  // for a block of more than kMostColumns columns.
  Made lay_out(const Record& record, std::size_t max_columns, Block& block, Report& report);
  // The same with the block added to the end of `batch`, for a record
  // whose column_bound() is `bound`.
  Made lay_out(const Record& record, std::size_t bound, std::size_t max_columns, Batch& batch,
               Report& report);

 private:
  // Standard output, into the text of the block at hand.
  class TextSink : public ByteSink {
   public:
    void write(const char* p, std::size_t n) override { text->append(p, n); }
    std::string* text = nullptr;
  };
  // Nothing goes to standard error: reports go to the caller.
  class NoSink : public ByteSink {
   public:
    void write(const char*, std::size_t) override {}
  };

  // The writer's verdict on `record`, its block appended to `text`.
  Verdict write(const Record& record, std::size_t bound, std::string& text);
  // `report` for a record that is not written, or nothing.
  static Made refused(const Record& record, const Verdict& verdict, Report& report);

  TextSink out_;
  NoSink err_;
  Output output_{out_, err_};
  // The command line writes a block of billions of columns one line at a
  // time; a block here is held whole.
  corvane::Options options_{.most_columns = kMostColumns};
  BlockWriter writer_{output_, options_};
  std::string text_;  // a block's text, until it is known to be one
  std::vector<std::uint32_t> ref_missing_;
};

}  // namespace corvane::detail
