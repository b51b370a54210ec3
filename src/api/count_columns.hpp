#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

struct ColumnCount {
  std::uint64_t columns;
  // Whether the operations place every base; if not, the walk ends in a
  // failure, at the latest where the CIGAR runs out.
  bool places_all;
};

// The columns the walk lays out for a SEQ of `bases` bases and this CIGAR,
// from the CIGAR's lengths alone: exact for a record that completes, and
// for any record without MD text; never fewer for one with MD text that
// does not complete (its hard clips taken as skipped).
ColumnCount count_columns(std::string_view cigar, std::size_t bases, bool has_md);

// What is said of a layout over the cap: the words of the report and of
// lay_out()'s error alike.
inline std::string too_many_columns(std::uint64_t columns, std::size_t cap) {
  return "the layout has " + std::to_string(columns) + " columns, more than the cap of " +
         std::to_string(cap) + " (max_columns)";
}

}  // namespace corvane
