#include "api/record_layout.hpp"

#include <cstdint>

#include "api/count_columns.hpp"
#include "api/missing_ref_columns.hpp"
#include "layout/lay_out.hpp"
#include "loop/report.hpp"

namespace corvane::detail {
namespace {

// Whether `record` would be laid out in more columns than `cap`: the bound
// first, which is quick and exact for plain CIGAR texts, then the count. A
// record whose CIGAR runs out before its bases is laid out all the same, as
// the command line lays it out: it ends in a failure, which is reported as
// the command line reports it, and its lines are held only up to the
// writer's cap.
bool over_cap(const Record& record, std::size_t cap, std::string& message) {
  if (!record.complete || record.seq.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  if (column_bound(record.cigar, record.seq.size()) <= cap) return false;
  const ColumnCount count = count_columns(record.cigar, record.seq.size(), !record.md.empty());
  if (count.columns <= cap || !count.places_all) return false;
  message = too_many_columns(count.columns, cap);
  return true;
}

}  // namespace

RecordLayout::Made RecordLayout::lay_out(const Record& record, std::size_t max_columns,
                                         Block& block, Report& report) {
  if (over_cap(record, max_columns, over_cap_)) {
    report.head.assign(record.head);
    report.message.assign(over_cap_);
    report.ends_run = false;
    report.kind = "too_many_columns";
    return Made::report;
  }
  out_.data.clear();
  const Verdict verdict = writer_.write(record);
  if (verdict.written) {
    output_.flush();
    block.text_.swap(out_.data);
    block.assign_ends();
    block.columns_ = nullptr;
    block.seq_absent_ = record.seq == "*";
    block.ref_missing_.clear();
    if (block.ref().size() < block.match().size()) missing_ref_columns(record, block.ref_missing_);
    return Made::block;
  }
  if (verdict.message.empty()) return Made::nothing;
  report.head.assign(record.head);
  report.message.assign(verdict.message);
  report.ends_run = verdict.ends_run;
  report.kind = report_kind(verdict.message);
  if (verdict.ends_run) throw LayoutError(report);
  return Made::report;
}

}  // namespace corvane::detail
