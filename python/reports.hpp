// The reports of records that are not laid out, as Python gets them.
//
// A file may hold millions of records that the command line reports and
// skips. A warning for each would print millions of lines, and keep each
// text (which names the record) in the caller's __warningregistry__. So a
// source counts its reports by kind, hands each to the caller's on_report
// when there is one, and without one warns only of the first of each kind.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "bindings.hpp"

namespace corvane::python {

// A report as on_report is given it: kind, head, reason and text.
struct ReportView {
  py::str kind, head, reason, text;
};

class Reports {
 public:
  // Whether the thread that reads must hand over every report (there is an
  // on_report), or may count all but the first of each kind itself.
  static bool every_report(PyObject* on_report) { return on_report != nullptr; }

  // A report of a skipped record, in input order: counted, then given to
  // `on_report` (a callable, or null: the first of its kind is a
  // RecordWarning). Throws py::error_already_set when on_report raises, or
  // when warnings are errors.
  void skipped(const Report& report, PyObject* on_report);
  // `count` more skipped records of `kind`, counted only.
  void tally(std::string_view kind, std::size_t count) { counted(kind) += count; }
  // The report of the record that ended the run: counted.
  void ended(const Report& report) { ++counted(report.kind); }

  // {kind: count} of every report so far, the one that ended the run too.
  py::dict counts() const;

 private:
  struct Kind {
    std::string_view name;
    std::size_t count = 0;
    bool warned = false;
  };
  Kind& of(std::string_view kind);
  std::size_t& counted(std::string_view kind) { return of(kind).count; }

  std::vector<Kind> kinds_;  // in the order they were first met
};

// For the thread that reads: whether a report of `kind` must reach Python
// one by one. With on_report all must; without, the first of each kind.
class ReportFilter {
 public:
  explicit ReportFilter(bool every) : every_(every) {}
  bool passes(std::string_view kind);

 private:
  bool every_;
  std::vector<std::string_view> seen_;
};

}  // namespace corvane::python
