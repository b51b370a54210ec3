// Records from SAM text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/record.hpp"
#include "input/split_fields.hpp"
#include "io/byte_stream.hpp"
#include "io/line_reader.hpp"

namespace corvane {

// Turns lines of SAM text into records, as the record loop takes them.
class LineRecords {
 public:
  // Fills `record` from `line`; false when the line is no record: a header
  // line (recognised only before the first record) or a line without fields.
  // The line must stay in place, with kPadding readable bytes after it,
  // while the record is used.
  bool take(std::string_view line, Record& record);

  // Whether a line that begins as `start` is a header line, for a reader
  // that knows the start of a record's line without the line; the first one
  // that is not ends the header.
  bool header(std::string_view start) {
    if (first_record_ && !start.empty() && start[0] == '@') {
      saw_header_ = true;
      return true;
    }
    first_record_ = false;
    return false;
  }

  // Whether header lines were skipped.
  bool saw_header() const { return saw_header_; }

 private:
  // The first `count` fields joined by tabs: usually they already stand so
  // in the line.
  std::string_view head(int count) {
    const auto& f = fields_.mandatory;
    for (int i = 1; i < count; ++i) {
      const char* gap = f[i - 1].data() + f[i - 1].size();
      if (gap + 1 != f[i].data() || *gap != '\t') return join(count);
    }
    return {f[0].data(),
            static_cast<std::size_t>(f[count - 1].data() + f[count - 1].size() - f[0].data())};
  }
  // The same, joined in a copy.
  std::string_view join(int count);

  Fields fields_;
  std::string head_;
  bool first_record_ = true;
  bool saw_header_ = false;
};

// The records of a stream of SAM text, read line by line.
class TextReader final : public RecordSource {
 public:
  // `wait`, unless null, is told before every read of the input.
  TextReader(ByteSource& in, InputWait* wait) : source_(in), lines_(in, wait) {}
  // The same, the reader owning its source.
  TextReader(std::unique_ptr<ByteSource> in, InputWait* wait)
      : owned_(std::move(in)), source_(*owned_), lines_(*owned_, wait) {}

  TextReader* text_reader() override { return this; }
  // Its reads that may wait are told to its InputWait.
  bool ready() override { return true; }
  std::unique_ptr<Jobs> jobs(int queue) override { return source_.jobs(queue); }

  // Once next() has given a record, for a caller that reads the lines that
  // follow itself: the bytes read but not handed out (LineReader::rest()),
  // then the source. Past the first record, a line is a record exactly when
  // LineRecords::take() takes it, with a LineRecords past the header
  // (LineRecords::header({})).
  std::string_view rest(bool& at_end, std::optional<InputError>& failed) {
    return lines_.rest(at_end, failed);
  }
  ByteSource& source() { return source_; }

  bool next(Record& record) override {
    std::string_view line;
    while (lines_.next(line)) {
      if (records_.take(line, record)) {
        if (!checked_) [[unlikely]]
          return first(line, record);
        return true;
      }
    }
    return false;
  }

 private:
  // The first record, made from `line`, unless it shows the input to be
  // FASTA or FASTQ, which ends the run (InputError).
  bool first(std::string_view line, Record& record);

  std::unique_ptr<ByteSource> owned_;  // before the reader, which reads it
  ByteSource& source_;
  LineReader lines_;
  LineRecords records_;
  bool checked_ = false;
  // A first record that may begin a FASTQ read, with its padding, while the
  // first byte of the next line is read.
  std::string held_;
};

}  // namespace corvane
