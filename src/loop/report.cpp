/*
 * Chooses why a record is refused, names a report's kind from its message, and builds the report
 * text that standard error gets.
 */
#include "loop/report.hpp"

#include <cstdint>

namespace corvane {

std::string_view refusal(const Record& record) {
  if (!record.complete) return kTooFewFields;
  if (record.seq.size() > static_cast<std::size_t>(INT32_MAX)) return kSeqTooLong;
  return {};
}

std::string_view report_kind(std::string_view message) {
  if (message == kTooFewFields) return "too_few_fields";
  if (message == kSeqTooLong) return "seq_too_long";
  for (const OutcomeInfo& outcome : detail::kOutcomes) {
    // Outcomes without a message are skipped, so an empty message never matches one.
    if (!outcome.message.empty() && outcome.message == message) return outcome.name;
  }
  return {};
}

std::string report_text(std::string_view head, std::string_view message, bool ends_run) {
  std::string text;
  text.reserve(head.size() + message.size() + 4);
  // For example, head "r1" and message "m" give "r1\nm\n\n\n" for a skipped record, but "r1\nm\n"
  // when the run ends.
  text.append(head).append("\n").append(message).append(ends_run ? "\n" : "\n\n\n");
  return text;
}

}  // namespace corvane
