// How the layout of one record ends, and what corvane says of each end.
#pragma once

#include <string_view>

namespace corvane {

enum class Outcome {
  completed,            // every base of SEQ placed: the block is written
  dropped,              // a hard clip met with no MD text left: dropped without a word
  unsupported_cigar,    // an operation other than MIDNSP=X (or H): reported, the run goes on
  deletion_without_md,  // a D column in a record without MD: reported, the run goes on
  cigar_read_failure,   // the CIGAR ran out before SEQ, or is no CIGAR: the run ends
  md_read_failure,      // the MD tag ends in a lone sign or an overlong number: the run ends
  md_deletion_failure,  // the MD tag ends in "^": the run ends
};

struct OutcomeInfo {
  std::string_view name;     // the enumerator's name
  std::string_view message;  // the report's message; empty when nothing is said
  bool ends_run;             // a fatal failure: no record after it is read
};

namespace detail {

// In the order of the enumeration.
inline constexpr OutcomeInfo kOutcomes[] = {
    {"completed", "", false},
    {"dropped", "", false},
    {"unsupported_cigar", "Unsupported CIGAR character encountered", false},
    {"deletion_without_md", "D encountered in CIGAR without MD tag", false},
    {"cigar_read_failure", "shift_cigar failed. Exiting.", true},
    {"md_read_failure", "shift_md failed; didn't grab character. Exiting.", true},
    {"md_deletion_failure", "Character not detected after ^ in MD tag. Exiting", true},
};

}  // namespace detail

// The name and message of an outcome.
constexpr const OutcomeInfo& info(Outcome outcome) {
  return detail::kOutcomes[static_cast<int>(outcome)];
}

}  // namespace corvane
