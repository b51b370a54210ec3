// Records read on one thread and laid out on another.
#include <utility>

#include "api/record_layout.hpp"
#include "api/records_data.hpp"

namespace corvane {

Records::Records() : data_(std::make_unique<Data>()) {}
Records::~Records() = default;
Records::Records(Records&&) noexcept = default;
Records& Records::operator=(Records&&) noexcept = default;

std::size_t Records::size() const {
  return data_ == nullptr ? 0 : data_->copies.size();
}

std::size_t Records::columns() const {
  return data_ == nullptr ? 0 : data_->columns;
}

void lay_out(const Records& records, Batch& batch, std::vector<Report>& reports) {
  detail::lay_out(records, batch, reports, true);
}

void detail::lay_out(const Records& records, Batch& batch, std::vector<Report>& reports,
                     bool ref_pos) {
  batch.clear();
  batch.ref_pos_later_ = !ref_pos;
  reports.clear();
  if (records.data_ == nullptr) return;
  const Records::Data& d = *records.data_;
  // The blocks of the records' bounds: four lines, three of them as long
  // as the columns.
  batch.reserve(d.copies.size(), d.columns, d.head_bytes + 3 * d.columns + 4 * d.copies.size());
  detail::RecordLayout layout;
  Report report;
  for (std::size_t i = 0; i < d.copies.size(); ++i) {
    if (layout.lay_out(d.copies.record(i), d.copies.bound(i), d.max_columns, batch, report) ==
        detail::RecordLayout::Made::report) {
      reports.push_back(std::move(report));
      report = Report();
    }
  }
}

}  // namespace corvane
