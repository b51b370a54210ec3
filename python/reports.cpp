/*
 * Counts skipped-record reports by kind, in the order kinds are first met, and decides how each
 * reaches Python: skipped() counts it, then either calls on_report with a decoded view or warns
 * once per kind, while ReportFilter passes every report or only the first of each kind.
 */
#include "reports.hpp"

#include <algorithm>

namespace corvane::python {

void Reports::skipped(const Report& report, PyObject* on_report) {
  Kind& kind = of(report.kind);
  ++kind.count;
  if (on_report != nullptr) {
    const ReportView view{decode(report.kind), decode(report.head), decode(report.message),
                          decode(report.text())};
    const py::handle call(on_report);
    call(view);
    // With on_report there is never a warning, not even for the first of a kind.
    return;
  }
  if (kind.warned) return;
  // Marked before warning, so a warning that throws is not raised again for this kind.
  kind.warned = true;
  module->warn(with_report(module->record_warning, report));
}

py::dict Reports::counts() const {
  py::dict counts;
  for (const Kind& kind : kinds_) counts[decode(kind.name)] = kind.count;
  return counts;
}

Reports::Kind& Reports::of(std::string_view kind) {
  for (Kind& known : kinds_) {
    if (known.name == kind) return known;
  }
  // An unmet kind is appended with a count of 0.
  return kinds_.emplace_back(Kind{kind});
}

bool ReportFilter::passes(std::string_view kind) {
  if (every_) return true;
  if (std::find(seen_.begin(), seen_.end(), kind) != seen_.end()) return false;
  seen_.push_back(kind);
  return true;
}

}  // namespace corvane::python
