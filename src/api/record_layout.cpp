#include "api/record_layout.hpp"

#include <cstdint>

#include "api/block_text.hpp"
#include "api/count_columns.hpp"
#include "api/missing_ref_columns.hpp"
#include "layout/lay_out.hpp"
#include "loop/report.hpp"

namespace corvane::detail {
namespace {

// Whether `record`, of column_bound() `bound`, would be laid out in more
// columns than `cap`, and if so its report: the bound first, which is quick
// and exact for plain CIGAR texts, then the count. A record whose CIGAR runs
// out before its bases is laid out all the same, as the command line lays
// it out: it ends in a failure, which is reported as the command line
// reports it, and its lines are held only up to the writer's cap.
bool over_cap(const Record& record, std::size_t bound, std::size_t cap, Report& report) {
  if (!record.complete || record.seq.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  if (bound <= cap) return false;
  const ColumnCount count = count_columns(record.cigar, record.seq.size(), !record.md.empty());
  if (count.columns <= cap || !count.places_all) return false;
  report.head.assign(record.head);
  report.message = too_many_columns(count.columns, cap);
  report.ends_run = false;
  report.kind = "too_many_columns";
  return true;
}

}  // namespace

Verdict RecordLayout::write(const Record& record, std::size_t bound, std::string& text) {
  out_.text = &text;
  const Verdict verdict = writer_.write(record, bound);
  output_.flush();
  return verdict;
}

RecordLayout::Made RecordLayout::refused(const Record& record, const Verdict& verdict,
                                         Report& report) {
  if (verdict.message.empty()) return Made::nothing;
  report.head.assign(record.head);
  report.message.assign(verdict.message);
  report.ends_run = verdict.ends_run;
  report.kind = report_kind(verdict.message);
  if (verdict.ends_run) throw LayoutError(report);
  return Made::report;
}

RecordLayout::Made RecordLayout::lay_out(const Record& record, std::size_t max_columns,
                                         Block& block, Report& report) {
  const std::size_t bound = column_bound(record);
  if (over_cap(record, bound, max_columns, report)) return Made::report;
  // The block keeps its text until there is a new one.
  text_.clear();
  const Verdict verdict = write(record, bound, text_);
  if (!verdict.written) return refused(record, verdict, report);
  block.text_.swap(text_);
  block.assign_ends();
  block.columns_ = nullptr;
  block.seq_absent_ = record.seq == "*";
  block.ref_missing_.clear();
  if (block.ref().size() < block.match().size()) missing_ref_columns(record, block.ref_missing_);
  return Made::block;
}

RecordLayout::Made RecordLayout::lay_out(const Record& record, std::size_t bound,
                                         std::size_t max_columns, Batch& batch, Report& report) {
  if (over_cap(record, bound, max_columns, report)) return Made::report;
  const std::size_t start = batch.text_.size();
  const Verdict verdict = write(record, bound, batch.text_);
  if (!verdict.written) {
    batch.text_.resize(start);
    return refused(record, verdict, report);
  }
  // Straight into the batch: the text is not copied again, and the head's
  // numbers come from the record's own head.
  const auto [read, match, ref] = writer_.line_sizes();
  const std::size_t head = record.head.size();
  const std::array<std::size_t, 4> ends{head, head + 1 + read, head + read + match + 2,
                                        head + read + match + ref + 3};
  if (ref < match) {
    missing_ref_columns(record, ref_missing_);
    batch.ref_missing_.insert(batch.ref_missing_.end(), ref_missing_.begin(), ref_missing_.end());
  }
  batch.take_block(start, ends, head_fields(record.head), record.seq == "*");
  return Made::block;
}

}  // namespace corvane::detail
