#include "input/text_reader.hpp"

#include "input/detect_reads.hpp"
#include "input/isolate_md.hpp"

namespace corvane {

bool LineRecords::take(std::string_view line, Record& record) {
  // Header lines are recognised only before the first record; a blank line
  // counts as one.
  if (header(line)) return false;
  split_fields(line, fields_);
  if (fields_.count == 0) return false;
  record.size = line.size();
  if (fields_.count < Fields::kMandatory) {
    record.complete = false;
    record.head = head(fields_.count);
    return true;
  }
  record.complete = true;
  record.head = head(9);
  record.seq = fields_.mandatory[9];
  record.cigar = fields_.mandatory[5];
  // Text has no operations as numbers; a binary reader's may be left over.
  record.ops = {};
  record.md = isolate_md(fields_);
  record.padded = true;
  return true;
}

std::string_view LineRecords::join(int count) {
  const auto& f = fields_.mandatory;
  head_.clear();
  for (int i = 0; i < count; ++i) {
    if (i != 0) head_.push_back('\t');
    head_.append(f[i]);
  }
  return head_;
}

bool TextReader::first(std::string_view line, Record& record) {
  checked_ = true;
  switch (detect_reads(line, record, records_.saw_header())) {
    case Reads::none:
      return true;
    case Reads::fasta:
      throw InputError{0, std::string(kLooksLikeFasta), true};
    case Reads::fastq_if_plus:
      break;
  }
  // Only the next line tells FASTQ, so a one-field line of letters after a
  // header waits for it before it is reported as the short record it is
  // otherwise. Reading it may move this line: the record is taken again
  // from a copy.
  held_.assign(line).append(kPadding, '\0');
  if (fastq_separator(lines_.peek())) {
    throw InputError{0, std::string(kLooksLikeFastq), true};
  }
  records_.take(std::string_view(held_).substr(0, line.size()), record);
  return true;
}

}  // namespace corvane
