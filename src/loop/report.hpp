// The reports of records that are not laid out, as standard error gets them.
//
// The walk's own ends and their messages are in corvane/outcome.hpp; the
// record loop adds two of its own, for records it does not walk at all.
#pragma once

#include <string>
#include <string_view>

#include "corvane/outcome.hpp"
#include "input/record.hpp"

namespace corvane {

// A line of one to ten fields; the dump is then all of its fields.
inline constexpr std::string_view kTooFewFields = "Record has fewer than 11 fields";
// read_pos could not count the bases.
inline constexpr std::string_view kSeqTooLong = "SEQ longer than 2147483647 bases is not supported";

// Why the record loop does not walk `record`, or "" when it walks it. Either
// reason is reported, and the run goes on.
std::string_view refusal(const Record& record);

// The name of the report with `message`, for callers that count or sort
// them: the outcome's name (kOutcomes), or "too_few_fields" and
// "seq_too_long" for the record loop's own; "" for any other message.
std::string_view report_kind(std::string_view message);

// The whole report: the record dump, the message and its line ends, two
// empty lines after a record that is skipped, none after a failure that
// ends the run.
std::string report_text(std::string_view head, std::string_view message, bool ends_run);

}  // namespace corvane
